// Jacobians of the one-, two- and three-body dipoles with respect to the
// Cartesian coordinates of their geometries, through the pair distances, the
// molecule-fixed frame, the networks and the back-rotation.
//
// A Jacobian of the dipole of an N-atom geometry is a 3 x 3N matrix stored
// column by column: d dipole[a] / d geometry[j] is element a + 3 j. Where a
// dipole component is NaN (no frame exists, see molecule_fixed_frame and
// back_rotate) its row is NaN. Each entry point also writes the dipole, the
// same bit for bit as the term's own entry point, and loads the term's
// network set first if it is not loaded.
#pragma once

#include <span>

namespace so2w {

// The one-body dipole of a monomer geometry S, O1, O2 and its 3 x 9 Jacobian.
void dms_so2_jacobian(std::span<const double, 9> geometry, std::span<double, 3> dipole,
                      std::span<double, 27> jacobian);

// The two-body dipole of a dimer geometry and its 3 x 18 Jacobian, in dimer order.
void dms2b_so3h2_jacobian(std::span<const double, 18> geometry, std::span<double, 3> dipole,
                          std::span<double, 54> jacobian);

// The three-body dipole of a cluster geometry and its 3 x 27 Jacobian.
void dms3b_so4h4_jacobian(std::span<const double, 27> geometry, std::span<double, 3> dipole,
                          std::span<double, 81> jacobian);

}  // namespace so2w
