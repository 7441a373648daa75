// The one-body dipole of SO2 and its network set net_dms1.
#pragma once

#include <span>

#include "network.hpp"
#include "rmat.hpp"

namespace so2w {

extern NetworkSet net_dms1;
void net_read_dms();
void forward_dms(int k, const double* x, double* y);

// The 5 x 2 input array of a monomer geometry S, O1, O2: both columns hold
// r(S,O1), r(S,O2), r(O1,O2), then the body-frame x (column 1) or z
// (column 2) of O2, then 0.0. Returns the frame (O1 on the axis, O2 in the
// plane).
MoleculeFrame so2_dipole_inputs(std::span<const double, 9> geometry, std::span<double, 10> input);

// The one-body dipole of a monomer geometry, in the frame of its coordinates.
void dms_so2(std::span<const double, 9> geometry, std::span<double, 3> dipole);
// The outputs of networks 1 (body-frame x) and 2 (body-frame z) on the
// columns of a prepared input array.
void dipole_so2(std::span<const double, 10> input, std::span<double, 2> outputs);

}  // namespace so2w
