#include "energy_gradients.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "distance_chain.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "geometry.hpp"
#include "invariant_gradients.hpp"
#include "network_gradient.hpp"
#include "parameter_root.hpp"

namespace so2w {

namespace {

// The two- and three-body energy from distance variables, network output /
// 1000, and its gradient: the invariants, the network gradient, then back
// through the division and the invariants.
template <std::size_t Variables, std::size_t Elements>
void water_energy_from_variables_grad(
    void (*invariants)(std::span<const double, Variables>, std::span<double, Elements>, std::span<double, Elements>),
    void (*energy_grad)(std::span<const double, Elements>, double&, std::span<double, Elements>),
    void (*invariants_adjoint)(std::span<const double, Variables>, std::span<const double, Elements>,
                               std::span<const double, Elements>, std::span<const double, Elements>,
                               std::span<double, Variables>),
    std::span<const double, Variables> v, double& e, std::span<double, Variables> dv)
{
    std::array<double, Elements> raw;
    std::array<double, Elements> p;
    invariants(v, raw, p);

    double sum = 0.0;
    std::array<double, Elements> dp;
    energy_grad(p, sum, dp);
    e = sum / 1000.0;
    for (double& d : dp) d = d / 1000.0;
    invariants_adjoint(v, raw, p, dp, dv);
}

}  // namespace

void energy_so2_grad(std::span<const double, 3> p, double& e, std::span<double, 3> dp)
{
    ensure_loaded(net1);
    e = sum_of_outputs_with_gradient<net1_limits.max_nodes>(net1, forward1, p.data(), dp.data());
}

void pes_so2_grad(std::span<const double, 3> v, double& e, std::span<double, 3> dv)
{
    std::array<double, 3> p{};
    fi_so2(v, p);
    std::array<double, 3> dp{};
    energy_so2_grad(p, e, dp);
    fi_so2_adjoint(v, p, dp, dv);
}

double f_grad(std::span<const double, 9> geometry, std::span<double, 9> gradient)
{
    std::array<double, 3> v{};
    so2_distance_variables(geometry, v);
    double e = 0.0;
    std::array<double, 3> dv{};
    pes_so2_grad(v, e, dv);
    distance_variable_chain<3>(geometry, DistanceTransform::exp_minus_r, v, dv, gradient);
    return e;
}

void energy2b_so3h2_grad(std::span<const double, 58> p, double& e, std::span<double, 58> dp)
{
    ensure_loaded(net2);
    e = sum_of_outputs_with_gradient<net2_limits.max_nodes>(net2, forward, p.data(), dp.data());
}

void pes2b_so3h2_grad(std::span<const double, 15> v, double& e, std::span<double, 15> dv)
{
    water_energy_from_variables_grad<15, 58>(fi_so3h2_with_raw_sums, energy2b_so3h2_grad, fi_so3h2_adjoint, v, e, dv);
}

double f2b_grad(std::span<const double, 18> geometry, std::span<double, 18> gradient)
{
    std::array<double, 15> v{};
    so3h2_distance_variables(geometry, v);
    double e = 0.0;
    std::array<double, 15> dv{};
    pes2b_so3h2_grad(v, e, dv);
    distance_variable_chain<6>(geometry, DistanceTransform::reciprocal, v, dv, gradient);
    return e;
}

void energy3b_so4h4_grad(std::span<const double, 727> p, double& e, std::span<double, 727> dp)
{
    ensure_loaded(net3);
    e = sum_of_outputs_with_gradient<net3_limits.max_nodes>(net3, forward3, p.data(), dp.data());
}

void pes3b_so4h4_grad(std::span<const double, 36> v, double& e, std::span<double, 36> dv)
{
    water_energy_from_variables_grad<36, 727>(fi_so4h4_with_raw_sums, energy3b_so4h4_grad, fi_so4h4_adjoint, v, e,
                                             dv);
}

double f3b_grad(std::span<const double, 27> geometry, std::span<double, 27> gradient)
{
    std::array<double, 36> v{};
    so4h4_distance_variables(geometry, v);
    double e = 0.0;
    std::array<double, 36> dv{};
    pes3b_so4h4_grad(v, e, dv);
    distance_variable_chain<9>(geometry, DistanceTransform::reciprocal, v, dv, gradient);
    return e;
}

}  // namespace so2w
