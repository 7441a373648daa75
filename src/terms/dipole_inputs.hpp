// What the three dipole terms share: the input columns of their networks,
// built from the pair distances and the body-frame coordinates, and the
// evaluation of one network per column.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "geometry.hpp"
#include "network.hpp"
#include "rmat.hpp"

namespace so2w {

// Rows of an input column of the two- and three-body dipole networks: the
// pair distances, then one body-frame coordinate of each atom but S and the
// water oxygen on the z axis.
inline constexpr std::size_t water_dipole_rows(std::size_t atoms) { return pair_count(atoms) + atoms - 2; }

// Fills the input columns of a two-body (6 atoms) or three-body (9 atoms)
// dipole network set: the geometry is moved into the frame with the water
// oxygen (atom 4) on the negative z axis and O2 (atom 3) in the half-plane
// y = 0, x >= 0. Column 1 takes X of atoms 2, 3, 5, 6, ...; column 2 Y of
// atoms 2, 5, 6, ... and a final 0.0 (Y3 is zero by construction); column 3
// Z of atoms 2, 3, 5, 6, .... Returns the frame's rotations.
template <std::size_t Atoms>
MoleculeFrame water_dipole_inputs(std::span<const double, 3 * Atoms> geometry,
                                  std::span<double, 3 * water_dipole_rows(Atoms)> input)
{
    constexpr std::size_t pairs = pair_count(Atoms);
    constexpr std::size_t rows = water_dipole_rows(Atoms);
    constexpr int axis_atom = 4;
    constexpr int plane_atom = 3;

    std::array<double, pairs> r{};
    pair_distances<Atoms>(geometry, r);
    std::array<double, 3 * Atoms> body{};
    const MoleculeFrame frame = molecule_fixed_frame<Atoms>(geometry, axis_atom, plane_atom, body);

    std::fill(input.begin(), input.end(), 0.0);
    for (std::size_t column = 0; column < 3; ++column)
        std::copy(r.begin(), r.end(), input.begin() + static_cast<std::ptrdiff_t>(column * rows));
    auto coordinate = [&](std::size_t atom, std::size_t axis) { return body[3 * (atom - 1) + axis]; };
    std::size_t row_x = pairs;
    std::size_t row_y = pairs;
    for (std::size_t atom = 2; atom <= Atoms; ++atom) {
        if (atom == static_cast<std::size_t>(axis_atom)) continue;
        input[row_x] = coordinate(atom, 0);
        input[2 * rows + row_x] = coordinate(atom, 2);
        ++row_x;
        if (atom == static_cast<std::size_t>(plane_atom)) continue;
        input[rows + row_y] = coordinate(atom, 1);
        ++row_y;
    }
    return frame;
}

// outputs[k - 1] = output of network k of a loaded set on column k of a
// column-major input array of Rows rows, one node value array for all.
template <std::size_t Rows, std::size_t Networks>
void outputs_on_columns(const NetworkSet& set, void (*evaluate)(int, const double*, double*),
                        std::span<const double, Rows * Networks> input, std::span<double, Networks> outputs)
{
    std::fill(outputs.begin(), outputs.end(), 0.0);
    std::array<double, 500> y;
    for (std::size_t k = 1; k <= Networks; ++k) {
        evaluate(static_cast<int>(k), &input[(k - 1) * Rows], y.data());
        outputs[k - 1] = y[static_cast<std::size_t>(set.ny(static_cast<int>(k)) - 1)];
    }
}

}  // namespace so2w
