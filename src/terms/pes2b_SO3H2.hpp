// The 2b energy: 1/r of the 15 distances of a dimer geometry, the
// 58 invariants of fi_so3h2, and the network set net2.
#pragma once

#include <span>

#include "network.hpp"

namespace so2w {

extern NetworkSet net2;
void net2_read();
void forward(int k, const double* x, double* y);

// Distance variables 1/r of the 15 atom pairs in pair order.
void so3h2_distance_variables(std::span<const double, 18> geometry, std::span<double, 15> v);

// The 2b energy of a dimer geometry: the network output divided by 1000.
double f2b(std::span<const double, 18> geometry);
// The same from the distance variables.
void pes2b_so3h2(std::span<const double, 15> v, double& e);
// The network output itself (not divided by 1000) from the invariant vector.
void energy2b_so3h2(std::span<const double, 58> p, double& e);

}  // namespace so2w
