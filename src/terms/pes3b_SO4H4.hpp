// The 3b energy: 1/r of the 36 distances of a cluster geometry, the
// 727 invariants of fi_so4h4, and the network set net3.
#pragma once

#include <span>

#include "network.hpp"

namespace so2w {

extern NetworkSet net3;
void net3_read();
void forward3(int k, const double* x, double* y);

// Distance variables 1/r of the 36 atom pairs in pair order.
void so4h4_distance_variables(std::span<const double, 27> geometry, std::span<double, 36> v);

// The 3b energy of a cluster geometry: the network output divided by 1000.
double f3b(std::span<const double, 27> geometry);
// The same from the distance variables.
void pes3b_so4h4(std::span<const double, 36> v, double& e);
// The network output itself (not divided by 1000) from the invariant vector.
void energy3b_so4h4(std::span<const double, 727> p, double& e);

}  // namespace so2w
