// Interatomic distances of a geometry, shared by the energy and dipole terms.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace so2w {

// Euclidean distance between two atoms: the three squares added in the order
// x, y, z, the differences taken first atom minus second.
inline double distance(const double* a, const double* b)
{
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline constexpr std::size_t pair_count(std::size_t atoms) { return atoms * (atoms - 1) / 2; }

// The distances of all atom pairs (i, j), i < j, i outer and j inner.
template <std::size_t Atoms>
void pair_distances(std::span<const double, 3 * Atoms> geometry, std::span<double, pair_count(Atoms)> distances)
{
    std::size_t k = 0;
    for (std::size_t i = 0; i + 1 < Atoms; ++i)
        for (std::size_t j = i + 1; j < Atoms; ++j) distances[k++] = distance(&geometry[3 * i], &geometry[3 * j]);
}

// The reciprocals 1/r of all pair distances, in the same order.
template <std::size_t Atoms>
void inverse_pair_distances(std::span<const double, 3 * Atoms> geometry, std::span<double, pair_count(Atoms)> v)
{
    pair_distances<Atoms>(geometry, v);
    for (double& value : v) value = 1.0 / value;
}

}  // namespace so2w
