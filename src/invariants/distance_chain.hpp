// The last step of every energy gradient: from the adjoints of the distance
// variables of a geometry to its Cartesian gradient.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "geometry.hpp"

namespace so2w {

enum class DistanceTransform { exp_minus_r, reciprocal };

// gradient = the adjoints dv of the distance variables v of every atom pair
// (pair order), carried back to the Cartesian coordinates: v = exp(-r) has
// dv/dr = -v, v = 1/r has dv/dr = -v^2, and dr/dx_i = (x_i - x_j) / r.
template <std::size_t Atoms>
void distance_variable_chain(std::span<const double, 3 * Atoms> geometry, DistanceTransform transform,
                             std::span<const double, pair_count(Atoms)> v,
                             std::span<const double, pair_count(Atoms)> dv, std::span<double, 3 * Atoms> gradient)
{
    std::fill(gradient.begin(), gradient.end(), 0.0);
    std::size_t k = 0;
    for (std::size_t i = 0; i + 1 < Atoms; ++i) {
        for (std::size_t j = i + 1; j < Atoms; ++j, ++k) {
            const double* a = &geometry[3 * i];
            const double* b = &geometry[3 * j];
            const std::array<double, 3> d = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double slope = transform == DistanceTransform::exp_minus_r ? -v[k] : -(v[k] * v[k]);
            const double along = dv[k] * slope / r;
            for (std::size_t c = 0; c < 3; ++c) {
                gradient[3 * i + c] += along * d[c];
                gradient[3 * j + c] -= along * d[c];
            }
        }
    }
}

}  // namespace so2w
