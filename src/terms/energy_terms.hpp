// The one-, two- and three-body energies. Each goes from a geometry to its
// distance variables (exp(-r) for the monomer, 1/r for the dimer and the
// cluster), to the permutation invariants (3, 58 and 727 of them), to the
// outputs of its network set (net1, net2, net3), loaded on first use.
#pragma once

#include <span>


namespace so2w {

// Distance variables exp(-r) of the pairs (S, O1), (S, O2), (O1, O2).
void so2_distance_variables(std::span<const double, 9> geometry, std::span<double, 3> v);
// Distance variables 1/r of the 15 atom pairs of a dimer in pair order.
void so3h2_distance_variables(std::span<const double, 18> geometry, std::span<double, 15> v);
// Distance variables 1/r of the 36 atom pairs of a cluster in pair order.
void so4h4_distance_variables(std::span<const double, 27> geometry, std::span<double, 36> v);

// One-body energy of a monomer geometry S, O1, O2.
double f(std::span<const double, 9> geometry);
// The same from the distance variables.
void pes_so2(std::span<const double, 3> v, double& e);
// The same from the monomer invariant vector.
void energy_so2(std::span<const double, 3> p, double& e);

// The 2b energy of a dimer geometry: the network output divided by 1000.
double f2b(std::span<const double, 18> geometry);
// The same from the distance variables.
void pes2b_so3h2(std::span<const double, 15> v, double& e);
// The network output itself (not divided by 1000) from the invariant vector.
void energy2b_so3h2(std::span<const double, 58> p, double& e);

// The 3b energy of a cluster geometry: the network output divided by 1000.
double f3b(std::span<const double, 27> geometry);
// The same from the distance variables.
void pes3b_so4h4(std::span<const double, 36> v, double& e);
// The network output itself (not divided by 1000) from the invariant vector.
void energy3b_so4h4(std::span<const double, 727> p, double& e);

}  // namespace so2w
