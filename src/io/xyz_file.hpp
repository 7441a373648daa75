// XYZ and extended XYZ files of the cluster: per frame a count line (9), a
// comment line and nine atom lines. The atoms come in the cluster order
// S O O O O H H H H or in the molecule order S O O | O H H | O H H (SO2, then
// each water), which is mapped to the cluster order.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configuration.hpp"

namespace so2w {

class FreeFormatReader;

// How the configuration file is read. automatic: XYZ when the first frame
// reads as an XYZ frame (a count line of 9, any comment line, nine atom lines
// whose symbols or atomic numbers are in the cluster or the molecule order,
// then a count line or the end of the file), the free format otherwise; a
// failure's message then names the other --format. Each XYZ frame is
// extended XYZ when its comment line holds key=value pairs. xyz: the comment
// line is free text; extended_xyz: it is key=value pairs, Properties=
// locating the species and pos columns. In XYZ an atom's symbol may be its
// atomic number (16, 8, 1).
enum class InputFormat { automatic, free, xyz, extended_xyz };

// The order in which a frame gives its atoms.
enum class AtomOrder : unsigned char { cluster, molecule };

// The input position of each cluster atom in the molecule order: molecule
// atoms 1 2 3 4 7 5 6 8 9 are cluster atoms 1 to 9.
inline constexpr std::array<int, 9> molecule_atom_of_cluster_atom = {0, 1, 2, 3, 6, 4, 5, 7, 8};

// The element symbols of the atoms in an order.
std::span<const std::string_view, 9> atom_symbols(AtomOrder order);

// The configurations of a file, in the cluster order, and the order in which
// each came.
struct ConfigurationFile {
    ConfigurationStore store;
    std::vector<AtomOrder> orders;  // one per configuration
};

// Reads the XYZ frames of a file from a reader positioned at its start, in
// format xyz, extended_xyz or automatic (each frame extended XYZ when its
// comment line holds key=value pairs). Throws InputOutputError naming the
// file, the line, unit 1 and the cause, with " while reading ..." naming the
// part of the frame.
ConfigurationFile read_xyz_file(FreeFormatReader& reader, InputFormat format);

// Whether the text of a file, as far as given (all of it when complete), is
// read in the free format under automatic: its first frame does not read as
// an XYZ frame, or a line of that frame is not held whole in the text.
bool looks_like_free_format(std::string_view text, bool complete);

// The bytes at the start of a file that tell looks_like_free_format enough:
// blank lines aside, a first frame that reads as XYZ is at most twelve lines
// of at most the longest line and their line ends.
extern const std::size_t xyz_detection_bytes;

// What the comment line of an extended XYZ frame gives: the results record
// and its totals.
struct FrameValues {
    std::span<const double, 12> record;
    double total_energy;
    std::array<double, 3> total_dipole;
};

// The networks' units in Å, eV and e·Å: the factors by which an extended
// XYZ frame's values are written in those units. Each value is multiplied
// by its factor once (forces by energy / length), so that a factor of 1
// writes the networks' value as it is.
struct ExtendedXyzUnits {
    double length = 1.0;  // Å per networks' length unit
    double energy = 1.0;  // eV per networks' energy unit
    double dipole = 1.0;  // e·Å per networks' dipole unit
};

// Appends one extended XYZ frame: the nine atoms in the given order with
// their symbols and positions (and forces, 27 values or none, as a per-atom
// property), and in the comment line the terms of the results record, the
// total energy ("energy"), the total dipole ("dipole") and the three factors
// (length_unit, energy_unit, dipole_unit), so that a reader can divide to
// get the networks' values back. cluster, values and forces are in the
// networks' units and written converted by units; cluster and forces are in
// the cluster order. Numbers are written in their shortest round-trip form.
// source_pairs (" key=value ..." or empty) is written into the comment line
// as it is, after the values, to say where they came from.
void append_extended_xyz_frame(std::string& text, std::span<const double, 27> cluster, AtomOrder order,
                               const FrameValues& values, std::span<const double> forces,
                               const ExtendedXyzUnits& units, std::string_view source_pairs = {});

// A string value of a comment line: in double quotes, with a backslash
// before each double quote and backslash, line ends written as \n.
std::string quoted_comment_value(std::string_view text);

}  // namespace so2w
