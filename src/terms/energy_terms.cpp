#include "energy_terms.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "geometry.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"

namespace so2w {

namespace {

// An energy from a geometry: its distance variables, then the energy of those.
template <std::size_t Atoms>
double energy_of_geometry(
    void (*distance_variables)(std::span<const double, 3 * Atoms>, std::span<double, pair_count(Atoms)>),
    void (*energy_of_variables)(std::span<const double, pair_count(Atoms)>, double&),
    std::span<const double, 3 * Atoms> geometry)
{
    std::array<double, pair_count(Atoms)> v{};
    distance_variables(geometry, v);
    double e = 0.0;
    energy_of_variables(v, e);
    return e;
}

// The two- and three-body energy from distance variables: the invariants,
// then the network output divided by 1000.
template <std::size_t Pairs, std::size_t Elements>
double water_energy(void (*invariants)(std::span<const double, Pairs>, std::span<double, Elements>),
                    void (*network_output)(std::span<const double, Elements>, double&),
                    std::span<const double, Pairs> v)
{
    std::array<double, Elements> p{};
    invariants(v, p);
    double sum = 0.0;
    network_output(p, sum);
    return sum / 1000.0;
}

// The sum of the outputs of an energy set on an invariant vector, the set
// loaded first if it is not.
template <int Nodes, std::size_t Elements>
double network_energy(NetworkSet& set, void (*evaluate)(int, const double*, double*),
                      std::span<const double, Elements> p)
{
    ensure_loaded(set);
    return sum_of_outputs<Nodes>(set, evaluate, p.data());
}

}  // namespace

void so2_distance_variables(std::span<const double, 9> geometry, std::span<double, 3> v)
{
    pair_distances<3>(geometry, v);
    for (double& value : v) value = std::exp(-value);
}

void so3h2_distance_variables(std::span<const double, 18> geometry, std::span<double, 15> v)
{
    inverse_pair_distances<6>(geometry, v);
}

void so4h4_distance_variables(std::span<const double, 27> geometry, std::span<double, 36> v)
{
    inverse_pair_distances<9>(geometry, v);
}

double f(std::span<const double, 9> geometry)
{
    return energy_of_geometry<3>(so2_distance_variables, pes_so2, geometry);
}

double f2b(std::span<const double, 18> geometry)
{
    return energy_of_geometry<6>(so3h2_distance_variables, pes2b_so3h2, geometry);
}

double f3b(std::span<const double, 27> geometry)
{
    return energy_of_geometry<9>(so4h4_distance_variables, pes3b_so4h4, geometry);
}

void pes_so2(std::span<const double, 3> v, double& e)
{
    // The one-body energy is the network output itself, not divided by 1000.
    std::array<double, 3> p{};
    fi_so2(v, p);
    energy_so2(p, e);
}

void pes2b_so3h2(std::span<const double, 15> v, double& e) { e = water_energy<15, 58>(fi_so3h2, energy2b_so3h2, v); }

void pes3b_so4h4(std::span<const double, 36> v, double& e) { e = water_energy<36, 727>(fi_so4h4, energy3b_so4h4, v); }

void energy_so2(std::span<const double, 3> p, double& e)
{
    e = network_energy<net1_limits.max_nodes>(net1, forward1, p);
}

void energy2b_so3h2(std::span<const double, 58> p, double& e)
{
    e = network_energy<net2_limits.max_nodes>(net2, forward, p);
}

void energy3b_so4h4(std::span<const double, 727> p, double& e)
{
    e = network_energy<net3_limits.max_nodes>(net3, forward3, p);
}

}  // namespace so2w
