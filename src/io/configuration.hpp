// The configuration file: blocks of a count record and nine atom records
// (element symbol, x, y, z), read whole into memory before any evaluation.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cluster.hpp"
#include "large_memory.hpp"

namespace so2w {

class FreeFormatReader;

inline constexpr int configuration_unit = 1;
inline constexpr const char* configuration_file_name = "min-02.xyz";
// The cluster geometries, entry k from the k-th block of the file. The dimer
// geometries are taken from a cluster when asked for: dimer geometry A holds
// cluster atoms 1, 2, 3, 4, 6, 7; dimer geometry B atoms 1, 2, 3, 5, 8, 9.
class ConfigurationStore {
public:
    std::size_t size() const { return cluster_.size() / 27; }
    // The configurations the store has room for: below twice the size when
    // it has grown only by add and extend.
    std::size_t capacity() const { return cluster_.capacity() / 27; }
    std::span<const double, 27> cluster(std::size_t k) const { return std::span<const double, 27>(&cluster_[27 * k], 27); }
    std::span<const double, 9> monomer(std::size_t k) const { return std::span<const double, 9>(&cluster_[27 * k], 9); }
    std::array<double, 18> dimer_a(std::size_t k) const { return dimer_geometry(cluster(k), dimer_a_atoms); }
    std::array<double, 18> dimer_b(std::size_t k) const { return dimer_geometry(cluster(k), dimer_b_atoms); }

    // Appends one cluster geometry.
    void add(std::span<const double, 27> cluster);
    // Makes room for `count` configurations in all.
    void reserve(std::size_t count) { cluster_.reserve(27 * count); }
    // Appends `count` configurations, to be given by set; the room at least
    // doubles when it must grow.
    void extend(std::size_t count) { cluster_.extend(27 * count); }
    // Sets cluster geometry k.
    void set(std::size_t k, std::span<const double, 27> cluster);

private:
    LargeArray<double> cluster_;
};

// Reads every block of the configuration file at path, on thread_count()
// threads. Throws InputOutputError, naming the file, the line and unit 1,
// when the file is missing, ends inside a block, holds a value that is not
// what the read requires or one longer than max_value_length, has a count
// other than nine, or when memory runs out. A message from inside a block
// ends with " while reading the count record of configuration K", " while
// reading atom A of configuration K" or " while reading configuration K".
ConfigurationStore read_configurations(const std::string& path = configuration_file_name);

// The same, from text held in memory; file_name is used in messages.
ConfigurationStore parse_configurations(std::string_view text, const std::string& file_name);

// Reads the blocks from a reader positioned at the start of a file, one
// record after another.
ConfigurationStore read_configurations(FreeFormatReader& reader);

// The same, with the usual layout of a block (a record holding the count,
// nine records each holding a symbol and three coordinates, blank records
// anywhere) parsed on up to `threads` threads in parts of part_bytes of the
// input, each finding the blocks that start in it with no pass over the
// input in order (configuration_ranges.hpp). From the first record laid out
// otherwise, reading goes on one record after another from the start of its
// block, and so it does for input without a size (a pipe) and when memory is
// too short for the parts. The store and every message are exactly those of
// the reader above.
ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads, std::size_t part_bytes);
// The same in parts of at most 2 MiB, a whole number of them per thread.
ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads);

}  // namespace so2w
