#include "error_bounds.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "configuration.hpp"
#include "dipole_terms.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "network_sets.hpp"
#include "term_sums.hpp"

namespace so2w::testing {

BoundedValue network_error_bound(const NetworkSet& set, int k, std::span<const double> x,
                                 std::span<const double> input_error)
{
    const Network& net = set.network(k);
    // Node values and their errors by position; bias slots are exact.
    thread_local std::vector<double> y;
    thread_local std::vector<double> error;
    y.resize(static_cast<std::size_t>(set.limits.max_nodes));
    error.assign(y.size(), 0.0);
    forward_network(set, k, x.data(), y.data());
    const double u = unit_roundoff;

    const int inputs = net.nl[0];
    for (int i = 1; i <= inputs; ++i) {
        const double range = net.input_max(i) - net.input_min(i);
        const auto at = static_cast<std::size_t>(i - 1);
        error[at] = 2.0 / std::fabs(range) * input_error[at] + 4.0 * u * (std::fabs(y[at]) + 1.0);
    }

    int p = inputs + 1;
    double output_sum = 0.0;
    double output_sum_error = 0.0;
    for (int l = 1; l <= net.nhid + 1; ++l) {
        const int n = net.nl[l - 1] + 1;
        const double gamma = n * u / (1.0 - n * u);
        for (int node = 0; node < net.nl[l]; ++node) {
            ++p;
            const double* const w = &net.w[static_cast<std::size_t>(net.first_weight(p) - 1)];
            const auto first = static_cast<std::size_t>(net.first_value(p) - 1);
            const double* const value = &y[first];
            const double* const value_error = &error[first];
            double magnitude = 0.0;
            double propagated = 0.0;
            double sum = 0.0;
            for (int t = 0; t < n; ++t) {
                magnitude += std::fabs(w[t] * value[t]);
                propagated += std::fabs(w[t]) * value_error[t];
                sum += w[t] * value[t];
            }
            const double sum_error = gamma * magnitude + propagated;
            const auto at = static_cast<std::size_t>(p - 1);
            if (p < net.ny) {
                error[at] = sum_error + 4.0 * u * std::fabs(y[at]);
            } else {
                output_sum = sum;
                output_sum_error = sum_error;
            }
        }
        ++p;
    }

    // ((1 + s) * 0.5) * (b - a) + a
    const double a = net.input_min(inputs + 1);
    const double b = net.input_max(inputs + 1);
    const double scaled = std::fabs((1.0 + output_sum) * 0.5 * (b - a));
    return {y[static_cast<std::size_t>(net.ny - 1)],
            std::fabs(b - a) * 0.5 * output_sum_error + 4.0 * u * (scaled + std::fabs(a) + std::fabs(b - a))};
}

namespace {

constexpr double u = unit_roundoff;

// Offset of atom (1-based) of a geometry from its atom 1.
std::array<double, 3> offset_of(std::span<const double> geometry, int atom)
{
    const auto i = static_cast<std::size_t>(3 * (atom - 1));
    return {geometry[i] - geometry[0], geometry[i + 1] - geometry[1], geometry[i + 2] - geometry[2]};
}

double length_of(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// How a frame magnifies rounding errors: 1 + 1 / sin of the angle between the
// axis atom's and the plane atom's offsets (the plane atom's distance from the
// axis sets the second turn). Infinite when the geometry fixes no frame.
double frame_condition(std::span<const double> geometry, int axis_atom, int plane_atom)
{
    const std::array<double, 3> a = offset_of(geometry, axis_atom);
    const std::array<double, 3> p = offset_of(geometry, plane_atom);
    const std::array<double, 3> normal = {a[1] * p[2] - a[2] * p[1], a[2] * p[0] - a[0] * p[2], a[0] * p[1] - a[1] * p[0]};
    return 1.0 + length_of(a) * length_of(p) / length_of(normal);
}

// The largest distance of an atom of the geometry from its atom 1.
double extent_of(std::span<const double> geometry)
{
    double extent = 0.0;
    for (int atom = 2; 3 * atom <= static_cast<int>(geometry.size()); ++atom)
        extent = std::max(extent, length_of(offset_of(geometry, atom)));
    return extent;
}

// A bound on the error of each body-frame coordinate of a frame with
// condition c: two rotations of a few units' error each, and two products.
double body_coordinate_error(double condition, double extent) { return 32.0 * u * condition * extent; }

namespace {

// The output of the one network of an energy set on invariants p, which
// both paths form with the same operations (a few units of slack), and twice
// its error bound.
template <std::size_t Inputs>
BoundedValue energy_bound(const NetworkSet& set, const std::array<double, Inputs>& p)
{
    std::array<double, Inputs> input_error{};
    for (std::size_t i = 0; i < Inputs; ++i) input_error[i] = 8.0 * u * std::fabs(p[i]);
    const BoundedValue output = network_error_bound(set, 1, p, input_error);
    return {output.value, 2.0 * output.bound};
}

// The size of a dipole term's dipole (that of its body-frame dipole) and
// twice the error bound of the back-rotated dipole, as a vector: the
// networks on their columns (pair distances, then body-frame coordinates
// with the frame's error), then the two turns back.
template <std::size_t Rows, std::size_t Networks>
BoundedValue dipole_bound(const NetworkSet& set, const std::array<double, Rows * Networks>& input,
                                   std::size_t pairs, double coordinate_error, double condition)
{
    double body_error = 0.0;
    double body_dipole = 0.0;
    for (std::size_t k = 0; k < Networks; ++k) {
        const std::span<const double> column(&input[k * Rows], Rows);
        std::array<double, Rows> input_error{};
        for (std::size_t i = 0; i < Rows; ++i)
            input_error[i] = i < pairs ? 8.0 * u * std::fabs(column[i]) : coordinate_error;
        const BoundedValue output = network_error_bound(set, static_cast<int>(k) + 1, column, input_error);
        body_error += output.bound * output.bound;
        body_dipole += output.value * output.value;
    }
    const double size = std::sqrt(body_dipole);
    return {size, 2.0 * (std::sqrt(body_error) + 32.0 * u * condition * size)};
}

}  // namespace

BoundedRecord per_configuration_with_bounds(std::span<const double, 27> cluster)
{
    const std::array<double, 18> a = dimer_geometry(cluster, dimer_a_atoms);
    const std::array<double, 18> b = dimer_geometry(cluster, dimer_b_atoms);
    BoundedRecord result;
    result.value = evaluate_configuration_term_by_term(cluster, a, b);

    std::array<double, 3> v1{}, p1{};
    so2_distance_variables(cluster.first<9>(), v1);
    fi_so2(v1, p1);
    std::array<double, 15> va{}, vb{};
    std::array<double, 58> pa{}, pb{};
    so3h2_distance_variables(a, va);
    so3h2_distance_variables(b, vb);
    fi_so3h2(va, pa);
    fi_so3h2(vb, pb);
    std::array<double, 36> v3{};
    std::array<double, 727> p3{};
    so4h4_distance_variables(cluster, v3);
    fi_so4h4(v3, p3);
    const BoundedValue energy_a = energy_bound(net2, pa);
    const BoundedValue energy_b = energy_bound(net2, pb);
    result.bound[0] = energy_bound(net1, p1).bound;
    result.bound[1] = (energy_a.bound + energy_b.bound) / 1000.0 +
                      4.0 * u * (std::fabs(energy_a.value) + std::fabs(energy_b.value)) / 1000.0;
    result.bound[2] = energy_bound(net3, p3).bound / 1000.0 + 2.0 * u * std::fabs(result.value[2]);

    std::array<double, 10> so2_input{};
    so2_dipole_inputs(cluster.first<9>(), so2_input);
    const double monomer_condition = frame_condition(cluster.first<9>(), 2, 3);
    const double d1 = dipole_bound<5, 2>(net_dms1, so2_input, 3,
                                         body_coordinate_error(monomer_condition, extent_of(cluster.first<9>())),
                                         monomer_condition)
                          .bound;

    const auto water_bound = [](std::span<const double, 18> dimer) {
        std::array<double, 57> input{};
        so3h2_dipole_inputs(dimer, input);
        const double condition = frame_condition(dimer, 4, 3);
        return dipole_bound<19, 3>(net_dms2, input, 15, body_coordinate_error(condition, extent_of(dimer)), condition);
    };
    const BoundedValue dipole_a = water_bound(a);
    const BoundedValue dipole_b = water_bound(b);
    const double d2 = dipole_a.bound + dipole_b.bound + 2.0 * u * (dipole_a.value + dipole_b.value);

    std::array<double, 129> so4h4_input{};
    so4h4_dipole_inputs(cluster, so4h4_input);
    const double cluster_condition = frame_condition(cluster, 4, 3);
    const double d3 = dipole_bound<43, 3>(net_dms3, so4h4_input, 36,
                                          body_coordinate_error(cluster_condition, extent_of(cluster)),
                                          cluster_condition)
                          .bound;
    for (std::size_t c = 0; c < 3; ++c) {
        result.bound[3 + c] = d1;
        result.bound[6 + c] = d2;
        result.bound[9 + c] = d3;
    }
    return result;
}

bool within_bound(double value, double reference, double bound)
{
    if (std::isnan(reference)) return std::isnan(value);
    if (std::isinf(reference)) return value == reference;
    return std::fabs(value - reference) <= bound;
}

}  // namespace so2w::testing
