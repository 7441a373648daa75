// The two-body dipole and its network set net_dms2.
#pragma once

#include <span>

#include "network.hpp"
#include "rmat.hpp"

namespace so2w {

extern NetworkSet net_dms2;
void net_read_dms3();
void forward_dms3(int k, const double* x, double* y);

// The 19 x 3 input array of a dimer geometry (water oxygen on the axis,
// O2 in the plane); returns the frame.
MoleculeFrame so3h2_dipole_inputs(std::span<const double, 18> geometry, std::span<double, 57> input);

// The two-body dipole of a dimer geometry, in the frame of its coordinates.
void dms2b_so3h2(std::span<const double, 18> geometry, std::span<double, 3> dipole);
// The outputs of networks 1, 2, 3 (body-frame x, y, z) on the columns of a
// prepared input array.
void dipole2b_so3h2(std::span<const double, 57> input, std::span<double, 3> outputs);

}  // namespace so2w
