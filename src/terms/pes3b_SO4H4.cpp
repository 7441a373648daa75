/*
 * Follows a cluster geometry through inverse distances and invariants to a scaled network sum,
 * with net3 as the state that stays loaded between calls.
 */
#include "pes3b_SO4H4.hpp"

#include <array>

#include "fi_SO4H4.hpp"
#include "geometry.hpp"
#include "parameter_root.hpp"

namespace so2w {

NetworkSet net3(net3_limits);

void net3_read() { load_from_parameter_root(net3); }

void forward3(int k, const double* x, double* y) { forward_network(net3, k, x, y); }

void so4h4_distance_variables(std::span<const double, 27> geometry, std::span<double, 36> v)
{
    // Nine atoms have 9 * 8 / 2 = 36 pairs, which fixes the length of v.
    inverse_pair_distances<9>(geometry, v);
}

double f3b(std::span<const double, 27> geometry)
{
    std::array<double, 36> v{};
    so4h4_distance_variables(geometry, v);
    double e = 0.0;
    pes3b_so4h4(v, e);
    return e;
}

void pes3b_so4h4(std::span<const double, 36> v, double& e)
{
    std::array<double, 727> p{};
    fi_so4h4(v, p);
    double sum = 0.0;
    energy3b_so4h4(p, sum);
    e = sum / 1000.0;
}

void energy3b_so4h4(std::span<const double, 727> p, double& e)
{
    // The set must be loaded before forward3 may evaluate it; calling net3_read directly loads it
    // again regardless.
    if (net3.init_flag == 0) net3_read();
    e = sum_of_outputs<net3_limits.max_nodes>(net3, forward3, p.data());
}

}  // namespace so2w
