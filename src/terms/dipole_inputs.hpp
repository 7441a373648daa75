// What the three dipole terms share: the input columns of their networks,
// built from the pair distances and the body-frame coordinates, and the
// evaluation of one network per column.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "geometry.hpp"
#include "molecule_frame.hpp"
#include "network.hpp"

namespace so2w {

// Rows of an input column of the two- and three-body dipole networks: the
// pair distances, then one body-frame coordinate of each atom but S and the
// water oxygen on the z axis.
inline constexpr std::size_t water_dipole_rows(std::size_t atoms) { return pair_count(atoms) + atoms - 2; }

// Where one input row of a dipole network comes from: pair distance
// `index`, body-frame coordinate `index` (3 (atom - 1) + axis), or 0.0.
struct DipoleRow {
    enum class Source { distance, body, zero };
    Source source;
    std::size_t index;
};

// How a dipole term lays out the input columns of its networks, column k
// for network k, Rows rows each: the geometry is moved into the frame with
// atom 1 at the origin, axis_atom on the negative z axis and plane_atom in
// the half-plane y = 0, x >= 0, and row i of column k comes from
// row[k * Rows + i].
template <std::size_t Atoms, std::size_t Rows, std::size_t Columns>
struct DipoleLayout {
    static constexpr std::size_t atoms = Atoms;
    static constexpr std::size_t rows = Rows;
    static constexpr std::size_t columns = Columns;
    static constexpr std::size_t pairs = pair_count(Atoms);

    int axis_atom;
    int plane_atom;
    std::array<DipoleRow, Rows * Columns> row;
};

// The layout whose columns each start with the pair distances and go on with
// the given body-frame coordinates, -1 standing for 0.0.
template <std::size_t Atoms, std::size_t Rows, std::size_t Columns>
constexpr DipoleLayout<Atoms, Rows, Columns> dipole_layout(
    int axis_atom, int plane_atom,
    const std::array<std::array<int, Rows - pair_count(Atoms)>, Columns>& body_coordinate)
{
    DipoleLayout<Atoms, Rows, Columns> layout{axis_atom, plane_atom, {}};
    constexpr std::size_t pairs = pair_count(Atoms);
    for (std::size_t column = 0; column < Columns; ++column) {
        DipoleRow* const row = &layout.row[column * Rows];
        for (std::size_t k = 0; k < pairs; ++k) row[k] = {DipoleRow::Source::distance, k};
        for (std::size_t i = 0; i < Rows - pairs; ++i) {
            const int coordinate = body_coordinate[column][i];
            row[pairs + i] = coordinate >= 0 ? DipoleRow{DipoleRow::Source::body, static_cast<std::size_t>(coordinate)}
                                             : DipoleRow{DipoleRow::Source::zero, 0};
        }
    }
    return layout;
}

// The monomer: O1 (atom 2) on the axis, O2 (atom 3) in the plane; column 1
// takes X of O2, column 2 Z of O2, each followed by 0.0.
inline constexpr DipoleLayout<3, 5, 2> so2_dipole_layout = dipole_layout<3, 5, 2>(2, 3, {{{6, -1}, {8, -1}}});

// The two-body (6 atoms) and three-body (9 atoms) layouts: the water oxygen
// (atom 4) on the axis, O2 (atom 3) in the plane. Column 1 takes X of atoms
// 2, 3, 5, 6, ...; column 2 Y of atoms 2, 5, 6, ... and a final 0.0 (Y3 is
// zero by construction); column 3 Z of atoms 2, 3, 5, 6, ....
template <std::size_t Atoms>
constexpr DipoleLayout<Atoms, water_dipole_rows(Atoms), 3> water_dipole_layout()
{
    constexpr int axis_atom = 4;
    constexpr int plane_atom = 3;
    std::array<std::array<int, Atoms - 2>, 3> body_coordinate{};
    for (auto& column : body_coordinate)
        for (int& row : column) row = -1;
    std::size_t row_xz = 0;
    std::size_t row_y = 0;
    for (int atom = 2; atom <= static_cast<int>(Atoms); ++atom) {
        if (atom == axis_atom) continue;
        body_coordinate[0][row_xz] = 3 * (atom - 1);
        body_coordinate[2][row_xz] = 3 * (atom - 1) + 2;
        ++row_xz;
        if (atom == plane_atom) continue;
        body_coordinate[1][row_y] = 3 * (atom - 1) + 1;
        ++row_y;
    }
    return dipole_layout<Atoms, water_dipole_rows(Atoms), 3>(axis_atom, plane_atom, body_coordinate);
}

inline constexpr auto so3h2_dipole_layout = water_dipole_layout<6>();
inline constexpr auto so4h4_dipole_layout = water_dipole_layout<9>();

// The input columns of a layout for one geometry, column after column.
// Returns the frame's rotations.
template <class Layout>
MoleculeFrame dipole_inputs(const Layout& layout, std::span<const double, 3 * Layout::atoms> geometry,
                            std::span<double, Layout::rows * Layout::columns> input)
{
    std::array<double, Layout::pairs> r{};
    pair_distances<Layout::atoms>(geometry, r);
    std::array<double, 3 * Layout::atoms> body{};
    const MoleculeFrame frame =
        molecule_fixed_frame<Layout::atoms>(geometry, layout.axis_atom, layout.plane_atom, body);
    for (std::size_t i = 0; i < input.size(); ++i) {
        const DipoleRow row = layout.row[i];
        input[i] = row.source == DipoleRow::Source::distance ? r[row.index]
                   : row.source == DipoleRow::Source::body   ? body[row.index]
                                                             : 0.0;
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
