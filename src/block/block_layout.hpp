// How the block evaluation lays out a block of configurations: each
// quantity of a term (a distance, an invariant, a network input) is a row of
// values, one per configuration (a lane), so that packs of neighbouring lanes
// are computed together. Value i of lane j stands at [i * stride + j], the
// stride being the number of lanes of the block (twice that for the two
// dimers of each configuration, dimer A in the first half).
//
// The distances of a dimer geometry are those of cluster atom pairs: dimer
// geometry A is cluster atoms 1, 2, 3, 4, 6, 7, B is 1, 2, 3, 5, 8, 9, both in
// ascending order, so each dimer pair is a cluster pair with its atoms in the
// same order and its distance is the same number bit for bit.
#pragma once

#include <array>
#include <cstddef>

#include "configuration.hpp"
#include "dipole_inputs.hpp"
#include "geometry.hpp"

namespace so2w::block_layout {

inline constexpr std::size_t cluster_atoms = 9;
inline constexpr std::size_t so2_invariants = 3;
inline constexpr std::size_t so3h2_invariants = 58;
inline constexpr std::size_t so4h4_invariants = 727;
inline constexpr std::size_t cluster_pairs = pair_count(cluster_atoms);  // 36
inline constexpr std::size_t dimer_pairs = pair_count(6);                 // 15

// Position in pair order of the pair of cluster atoms i < j (0-based).
constexpr std::size_t cluster_pair(std::size_t i, std::size_t j)
{
    return i * (2 * cluster_atoms - 1 - i) / 2 + (j - i - 1);
}

// The cluster pair of each pair of a geometry made of the given cluster
// atoms (1-based, ascending), in that geometry's pair order.
template <std::size_t Atoms>
constexpr std::array<std::size_t, pair_count(Atoms)> pairs_of(const std::array<int, Atoms>& atoms)
{
    std::array<std::size_t, pair_count(Atoms)> pairs{};
    std::size_t k = 0;
    for (std::size_t a = 0; a + 1 < Atoms; ++a)
        for (std::size_t b = a + 1; b < Atoms; ++b)
            pairs[k++] = cluster_pair(static_cast<std::size_t>(atoms[a] - 1), static_cast<std::size_t>(atoms[b] - 1));
    return pairs;
}

inline constexpr std::array<int, 3> monomer_atoms = {1, 2, 3};
inline constexpr std::array<std::size_t, 3> monomer_pairs = pairs_of(monomer_atoms);
inline constexpr std::array<std::size_t, dimer_pairs> dimer_a_pairs = pairs_of(dimer_a_atoms);
inline constexpr std::array<std::size_t, dimer_pairs> dimer_b_pairs = pairs_of(dimer_b_atoms);
inline constexpr std::array<int, cluster_atoms> all_cluster_atoms = {1, 2, 3, 4, 5, 6, 7, 8, 9};
inline constexpr std::array<std::size_t, cluster_pairs> all_cluster_pairs = pairs_of(all_cluster_atoms);

// Rows of each input column of the three dipole sets: 5 (monomer), 19
// (dimer) and 43 (cluster). Column k of a set is a group of rows: value i of
// column k at row k * rows + i.
inline constexpr std::size_t so2_dipole_rows = so2_dipole_layout.rows;
inline constexpr std::size_t so3h2_dipole_rows = so3h2_dipole_layout.rows;
inline constexpr std::size_t so4h4_dipole_rows = so4h4_dipole_layout.rows;

// The three molecule-fixed frames of a configuration: the monomer's (O1 on
// the axis), dimer A's (O3 on the axis, which is also the cluster's: S, O2
// and O3 are atoms 1, 3 and 4 of both) and dimer B's (O4 on the axis); O2 is
// the plane atom of all three. Each is kept as its two rotations r1 and r2,
// whose transposes the back-rotation takes: element e, column by column, of
// rotation 1 or 2 of frame f at row rotation_row(f, rotation, e).
enum class Frame : std::size_t { monomer = 0, water_a = 1, water_b = 2 };
inline constexpr std::size_t rotation_rows = 3 * 2 * 9;
constexpr std::size_t rotation_row(Frame frame, int rotation, std::size_t element)
{
    return (2 * static_cast<std::size_t>(frame) + static_cast<std::size_t>(rotation - 1)) * 9 + element;
}

}  // namespace so2w::block_layout
