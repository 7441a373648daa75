/*
 * Turns a dimer geometry into an energy in stages, each callable alone: f2b makes 15 inverse
 * distances, pes2b_so3h2 makes 58 invariants and scales the result, and energy2b_so3h2 runs the
 * network.
 */
#include "pes2b_SO3H2.hpp"

#include <array>

#include "fi_SO3H2.hpp"
#include "geometry.hpp"
#include "parameter_root.hpp"

namespace so2w {

NetworkSet net2(net2_limits);

void net2_read() { load_from_parameter_root(net2); }

void forward(int k, const double* x, double* y) { forward_network(net2, k, x, y); }

void so3h2_distance_variables(std::span<const double, 18> geometry, std::span<double, 15> v)
{
    inverse_pair_distances<6>(geometry, v);
}

double f2b(std::span<const double, 18> geometry)
{
    std::array<double, 15> v{};
    so3h2_distance_variables(geometry, v);
    double e = 0.0;
    pes2b_so3h2(v, e);
    return e;
}

void pes2b_so3h2(std::span<const double, 15> v, double& e)
{
    std::array<double, 58> p{};
    fi_so3h2(v, p);
    double sum = 0.0;
    energy2b_so3h2(p, sum);
    // Scaling happens only at this stage, so a network sum of 2500 leaves here and f2b as 2.5.
    e = sum / 1000.0;
}

void energy2b_so3h2(std::span<const double, 58> p, double& e)
{
    if (net2.init_flag == 0) net2_read();
    e = sum_of_outputs<net2_limits.max_nodes>(net2, forward, p.data());
}

}  // namespace so2w
