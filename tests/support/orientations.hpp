// Rotations of geometries, and the orientations in which the Euler angles of
// a molecule-fixed frame are singular although the frame is not: for tests
// that dipoles turn with the geometry everywhere.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace so2w::testing {

using Rotation = std::array<double, 9>;  // column by column, acting on column vectors
using Vector3 = std::array<double, 3>;

// A rotation drawn from a random unit quaternion.
Rotation random_rotation(unsigned seed);

Rotation transposed(const Rotation& q);
Vector3 times(const Rotation& q, std::span<const double, 3> v);

// Every atom (x, y, z after each other) turned by q about the origin.
std::vector<double> turned(std::span<const double> geometry, const Rotation& q);

// A geometry in a named orientation.
struct Oriented {
    std::string name;
    std::vector<double> geometry;
};

// The geometry (atoms S, O1, O2, ... as every dipole term takes them) turned
// and moved so that its axis atom (1-based) lies exactly level with S,
// straight above it, straight below it, or so that S, O1 and O2 lie exactly
// in one horizontal plane; and each of these with the snapped coordinate
// moved by 1e-8 of the axis length, just off the singular orientation. The
// snapping moves atoms by rounding errors only, so each geometry is the
// given one up to a rigid motion and those errors.
std::vector<Oriented> singular_orientations(std::span<const double> geometry, int axis_atom);

}  // namespace so2w::testing
