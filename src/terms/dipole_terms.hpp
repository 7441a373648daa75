// The one-, two- and three-body dipoles. Each fills the input columns of its
// network set (net_dms1, net_dms2, net_dms3, loaded on first use) in a
// molecule-fixed frame, evaluates one network per column and turns the
// body-frame dipole back into the frame of the coordinates.
#pragma once

#include <span>

#include "molecule_frame.hpp"

namespace so2w {

// The 5 x 2 input array of a monomer geometry S, O1, O2: both columns hold
// r(S,O1), r(S,O2), r(O1,O2), then the body-frame x (column 1) or z
// (column 2) of O2, then 0.0. Returns the frame (O1 on the axis, O2 in the
// plane).
MoleculeFrame so2_dipole_inputs(std::span<const double, 9> geometry, std::span<double, 10> input);
// The 19 x 3 input array of a dimer geometry (water oxygen on the axis,
// O2 in the plane); returns the frame.
MoleculeFrame so3h2_dipole_inputs(std::span<const double, 18> geometry, std::span<double, 57> input);
// The 43 x 3 input array of a cluster geometry (water oxygen on the axis,
// O2 in the plane); returns the frame.
MoleculeFrame so4h4_dipole_inputs(std::span<const double, 27> geometry, std::span<double, 129> input);

// The one-body dipole of a monomer geometry, in the frame of its coordinates.
void dms_so2(std::span<const double, 9> geometry, std::span<double, 3> dipole);
// The outputs of networks 1 (body-frame x) and 2 (body-frame z) on the
// columns of a prepared input array.
void dipole_so2(std::span<const double, 10> input, std::span<double, 2> outputs);

// The two-body dipole of a dimer geometry, in the frame of its coordinates.
void dms2b_so3h2(std::span<const double, 18> geometry, std::span<double, 3> dipole);
// The outputs of networks 1, 2, 3 (body-frame x, y, z) on the columns of a
// prepared input array.
void dipole2b_so3h2(std::span<const double, 57> input, std::span<double, 3> outputs);

// The three-body dipole of a cluster geometry, in the frame of its coordinates.
void dms3b_so4h4(std::span<const double, 27> geometry, std::span<double, 3> dipole);
// The outputs of networks 1, 2, 3 (body-frame x, y, z) on the columns of a
// prepared input array.
void dipole3b_so4h4(std::span<const double, 129> input, std::span<double, 3> outputs);

}  // namespace so2w
