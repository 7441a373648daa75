/*
 * Computes each energy by a forward pass and its gradient by the matching backward pass, from the
 * network down to the coordinates. Each level calls the one below through a function pointer,
 * keeps the forward values on its stack, then multiplies the returned gradient by its own
 * derivative. The two- and three-body terms share one template for the invariant level. The
 * one-body term has its own there, as its output is not divided by 1000.
 */
#include "energy_gradients.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "distance_chain.hpp"
#include "fi_SO2.hpp"
#include "geometry.hpp"
#include "invariant_gradients.hpp"
#include "network_gradient.hpp"
#include "pes2b_SO3H2.hpp"
#include "pes3b_SO4H4.hpp"
#include "pes_SO2.hpp"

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
    // raw, p and dp start uninitialised, so the functions called must store each element and not
    // add to it. raw is kept because invariants_adjoint needs it beside p.
    std::array<double, Elements> raw;
    std::array<double, Elements> p;
    invariants(v, raw, p);

    double sum = 0.0;
    std::array<double, Elements> dp;
    energy_grad(p, sum, dp);
    e = sum / 1000.0;
    // The gradient takes the same factor as the energy: an output of 2500 with a derivative of 500
    // becomes 2.5 and 0.5. The adjoint is linear in dp, so scaling here scales dv.
    for (double& d : dp) d = d / 1000.0;
    invariants_adjoint(v, raw, p, dp, dv);
}

// The network sum of an energy set and its gradient, the set loaded first.
template <int Nodes, std::size_t Inputs>
double energy_set_grad(const NetworkSet& set, void (*load)(), void (*evaluate)(int, const double*, double*),
                       std::span<const double, Inputs> p, std::span<double, Inputs> dp)
{
    // load must fill this very set, since evaluate is run on it next; each caller has to pass a
    // matching set, loader and evaluator.
    if (set.init_flag == 0) load();
    return sum_of_outputs_with_gradient<Nodes>(set, evaluate, p.data(), dp.data());
}

// An energy of a geometry and its gradient: the distance variables, the
// term's gradient with respect to them, then the chain to the coordinates.
template <std::size_t Atoms, std::size_t Variables>
double geometry_energy_grad(
    void (*distance_variables)(std::span<const double, 3 * Atoms>, std::span<double, Variables>),
    DistanceTransform transform,
    void (*energy_grad)(std::span<const double, Variables>, double&, std::span<double, Variables>),
    std::span<const double, 3 * Atoms> geometry, std::span<double, 3 * Atoms> gradient)
{
    std::array<double, Variables> v{};
    distance_variables(geometry, v);
    double e = 0.0;
    std::array<double, Variables> dv{};
    energy_grad(v, e, dv);
    // transform must name the function that distance_variables applied. At r = 2, 1/r gives v =
    // 0.5 and dv/dr = -v * v = -0.25, whereas exp(-r) has dv/dr = -v.
    distance_variable_chain<Atoms>(geometry, transform, v, dv, gradient);
    return e;
}

}  // namespace

void energy_so2_grad(std::span<const double, 3> p, double& e, std::span<double, 3> dp)
{
    e = energy_set_grad<net1_limits.max_nodes, 3>(net1, net_read1, forward1, p, dp);
}

// The adjoint takes no raw values here, and e is the network sum as it stands.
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
    // Atoms appears in the parameters only as 3 * Atoms, which cannot be deduced, so the template
    // arguments are written out.
    return geometry_energy_grad<3, 3>(so2_distance_variables, DistanceTransform::exp_minus_r, pes_so2_grad,
                                      geometry, gradient);
}

void energy2b_so3h2_grad(std::span<const double, 58> p, double& e, std::span<double, 58> dp)
{
    e = energy_set_grad<net2_limits.max_nodes, 58>(net2, net2_read, forward, p, dp);
}

void pes2b_so3h2_grad(std::span<const double, 15> v, double& e, std::span<double, 15> dv)
{
    water_energy_from_variables_grad<15, 58>(fi_so3h2_with_raw_sums, energy2b_so3h2_grad, fi_so3h2_adjoint, v, e, dv);
}

double f2b_grad(std::span<const double, 18> geometry, std::span<double, 18> gradient)
{
    // Variables is the number of atom pairs: 6 atoms give 6 * 5 / 2 = 15, and the 9 of the cluster
    // give 36.
    return geometry_energy_grad<6, 15>(so3h2_distance_variables, DistanceTransform::reciprocal, pes2b_so3h2_grad,
                                       geometry, gradient);
}

void energy3b_so4h4_grad(std::span<const double, 727> p, double& e, std::span<double, 727> dp)
{
    e = energy_set_grad<net3_limits.max_nodes, 727>(net3, net3_read, forward3, p, dp);
}

void pes3b_so4h4_grad(std::span<const double, 36> v, double& e, std::span<double, 36> dv)
{
    // With 727 elements, raw, p and dp take 5816 bytes of stack each.
    water_energy_from_variables_grad<36, 727>(fi_so4h4_with_raw_sums, energy3b_so4h4_grad, fi_so4h4_adjoint, v, e,
                                             dv);
}

double f3b_grad(std::span<const double, 27> geometry, std::span<double, 27> gradient)
{
    return geometry_energy_grad<9, 36>(so4h4_distance_variables, DistanceTransform::reciprocal, pes3b_so4h4_grad,
                                       geometry, gradient);
}

}  // namespace so2w
