// The three-body dipole and its network set net_dms3.
#pragma once

#include <span>

#include "network.hpp"
#include "rmat.hpp"

namespace so2w {

extern NetworkSet net_dms3;
void net_read_dms3b();
void forward_dms3b(int k, const double* x, double* y);

// The 43 x 3 input array of a cluster geometry (water oxygen on the axis,
// O2 in the plane); returns the frame.
MoleculeFrame so4h4_dipole_inputs(std::span<const double, 27> geometry, std::span<double, 129> input);

// The three-body dipole of a cluster geometry, in the frame of its coordinates.
void dms3b_so4h4(std::span<const double, 27> geometry, std::span<double, 3> dipole);
// The outputs of networks 1, 2, 3 (body-frame x, y, z) on the columns of a
// prepared input array.
void dipole3b_so4h4(std::span<const double, 129> input, std::span<double, 3> outputs);

}  // namespace so2w
