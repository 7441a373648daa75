// Euler rotation matrices, the unpivoted matrix inverse, and the frame fixed
// to a molecule that the dipole terms work in.
//
// Matrices are stored column by column: element (i, j) of an n x n matrix
// (0-based) is value i + n * j. Rotation matrices act on column vectors.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace so2w {

// r = Rz(gamma) * Ry(beta) * Rz(alpha), a z-y-z Euler rotation: applied to a
// vector it turns it about the fixed z axis by alpha, then about the fixed y
// axis by beta, then about the fixed z axis by gamma, each counter-clockwise
// seen from the positive axis. The middle angle is given by its cosine and
// taken in [0, pi]; |cos_beta| > 1 gives NaN in r[2], r[5], r[6] and r[7].
void rmat(double cos_beta, double alpha, double gamma, std::span<double, 9> r);

// Largest order that nizhen accepts.
inline constexpr int nizhen_max_order = 3;

// b = inverse of the n x n matrix a, by Gauss-Jordan elimination without
// pivoting: a zero pivot is divided by like any other and fills b with
// infinities and NaN. a is not changed. On entry the off-diagonal elements of
// b must be zero: the routine sets the diagonal to 1 and eliminates on what b
// holds, so that in general b ends as inverse(a) * b_entry with ones put on
// the diagonal of b_entry. a and b must be different arrays. n <= 0 returns
// at once without touching b. Throws so2w::Error if n exceeds
// nizhen_max_order or a span holds fewer than n * n values.
void nizhen(std::span<const double> a, std::span<double> b, int n);

// The two rotations that carry a translated geometry into its molecule-fixed
// frame: body = r2 * r1 * (position - position of atom 1). Both are
// orthogonal to a few units in the last place.
struct MoleculeFrame {
    std::array<double, 9> r1;  // turns the axis atom onto the negative z axis
    std::array<double, 9> r2;  // turns the plane atom about z into y = 0, x >= 0
};

// Moves a geometry of N atoms (x, y, z each, atom after atom) into the frame
// in which atom 1 is the origin, the axis atom lies at (0, 0, -r), r its
// distance from atom 1, and the plane atom lies in the half-plane y = 0,
// x >= 0. Atom numbers are 1-based, as in the descriptions of the dipole
// terms. Writes the body-frame coordinates of every atom and returns the two
// rotations, which are sound in every orientation; rotations and products
// are those of the block path (frame_rotations.hpp), bit for bit.
// Inputs are not examined: where no such frame exists, the axis atom on atom
// 1 or the plane atom exactly on the line through atom 1 and the axis atom,
// the result is NaN. geometry and body may be the same array. Throws
// so2w::Error if an atom number is outside 1..N. Instantiated for N = 3, 6
// and 9.
template <std::size_t N>
MoleculeFrame molecule_fixed_frame(std::span<const double, 3 * N> geometry, int axis_atom,
                                   int plane_atom, std::span<double, 3 * N> body);

// Turns a dipole given in the molecule-fixed frame back into the frame of the
// input coordinates: dipole = transpose(r1) * transpose(r2) * body_dipole,
// the inverse of the frame's rotation, formed as the block path forms it
// (rotate_back, frame_rotations.hpp). NaN where the frame is NaN. dipole may
// be the same array as body_dipole.
void back_rotate(const MoleculeFrame& frame, std::span<const double, 3> body_dipole, std::span<double, 3> dipole);

}  // namespace so2w
