/*
 * Takes a monomer geometry through exponential distance variables and three invariants to the sum
 * of the net1 outputs, loading that set when first needed.
 */
#include "pes_SO2.hpp"

#include <array>
#include <cmath>

#include "fi_SO2.hpp"
#include "geometry.hpp"
#include "parameter_root.hpp"

namespace so2w {

NetworkSet net1(net1_limits);

void net_read1() { load_from_parameter_root(net1); }

void forward1(int k, const double* x, double* y) { forward_network(net1, k, x, y); }

void so2_distance_variables(std::span<const double, 9> geometry, std::span<double, 3> v)
{
    pair_distances<3>(geometry, v);
    // The distances are overwritten in place: r = 0 gives 1, and a long distance tends to 0.
    for (double& value : v) value = std::exp(-value);
}

double f(std::span<const double, 9> geometry)
{
    std::array<double, 3> v{};
    so2_distance_variables(geometry, v);
    double e = 0.0;
    pes_so2(v, e);
    return e;
}

void pes_so2(std::span<const double, 3> v, double& e)
{
    std::array<double, 3> p{};
    fi_so2(v, p);
    // The network sum passes through unscaled here, with no division by 1000 as in the two- and
    // three-body terms.
    energy_so2(p, e);
}

void energy_so2(std::span<const double, 3> p, double& e)
{
    if (net1.init_flag == 0) net_read1();
    e = sum_of_outputs<net1_limits.max_nodes>(net1, forward1, p.data());
}

}  // namespace so2w
