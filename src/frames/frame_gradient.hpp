// Derivatives of the molecule-fixed frame. The rotation q = r2 * r1 that
// molecule_fixed_frame builds depends only on the offsets of the axis atom
// and the plane atom from atom 1; its rows are the body axes in the input
// frame:
//   z = -axis / |axis|,
//   x = the part of plane normal to z, normalised (so the plane atom has
//       body y = 0 and body x >= 0),
//   y = z cross x.
// Differentiating this form rather than r1 and r2 one by one avoids their
// slopes of order 1 / sin(beta1), which cancel in q, near the orientations
// where the first turn is undefined but the frame is not.
#pragma once

#include <array>
#include <span>

namespace so2w {

// Given the adjoint of q (rotation_adjoint, column by column: the
// derivative of some value L with respect to q(i, j) at i + 3 j), adds
// dL/d(axis) to axis_adjoint and dL/d(plane) to plane_adjoint.
void add_frame_rotation_adjoint(std::span<const double, 3> axis, std::span<const double, 3> plane,
                                std::span<const double, 9> rotation_adjoint, std::span<double, 3> axis_adjoint,
                                std::span<double, 3> plane_adjoint);

}  // namespace so2w
