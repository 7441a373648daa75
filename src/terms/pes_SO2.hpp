// The one-body energy of SO2: exp(-r) of the three distances, the monomer
// invariants, and the network set net1.
#pragma once

#include <span>

#include "network.hpp"

namespace so2w {

extern NetworkSet net1;
void net_read1();
void forward1(int k, const double* x, double* y);

// Distance variables exp(-r) of the pairs (S, O1), (S, O2), (O1, O2).
void so2_distance_variables(std::span<const double, 9> geometry, std::span<double, 3> v);

// One-body energy of a monomer geometry S, O1, O2.
double f(std::span<const double, 9> geometry);
// The same from the distance variables.
void pes_so2(std::span<const double, 3> v, double& e);
// The same from the monomer invariant vector.
void energy_so2(std::span<const double, 3> p, double& e);

}  // namespace so2w
