// The configuration file: blocks of a count record and nine atom records
// (element symbol, x, y, z), read whole into memory before any evaluation.
#pragma once

#include <algorithm>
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
// The configuration store and the two dimer stores, entry k of each from the
// k-th block of the file. Dimer geometry A holds cluster atoms 1, 2, 3, 4, 6,
// 7; dimer geometry B atoms 1, 2, 3, 5, 8, 9.
class ConfigurationStore {
public:
    std::size_t size() const { return cluster_.size() / 27; }
    // The configurations all three stores have room for: below twice the
    // size when they have grown only by add and extend.
    std::size_t capacity() const
    {
        return std::min({cluster_.capacity() / 27, dimer_a_.capacity() / 18, dimer_b_.capacity() / 18});
    }
    std::span<const double, 27> cluster(std::size_t k) const { return std::span<const double, 27>(&cluster_[27 * k], 27); }
    std::span<const double, 9> monomer(std::size_t k) const { return std::span<const double, 9>(&cluster_[27 * k], 9); }
    std::span<const double, 18> dimer_a(std::size_t k) const { return std::span<const double, 18>(&dimer_a_[18 * k], 18); }
    std::span<const double, 18> dimer_b(std::size_t k) const { return std::span<const double, 18>(&dimer_b_[18 * k], 18); }

    // Appends one cluster geometry and its two dimer geometries.
    void add(std::span<const double, 27> cluster);
    // Makes room for `count` configurations in all.
    void reserve(std::size_t count);
    // Appends `count` configurations, to be given by set.
    void extend(std::size_t count);
    // Sets cluster geometry k and its two dimer geometries.
    void set(std::size_t k, std::span<const double, 27> cluster);

private:
    using Coordinates = LargeArray<double>;
    Coordinates cluster_;
    Coordinates dimer_a_;
    Coordinates dimer_b_;
};

// Reads every block of the configuration file at path, on available_cpus()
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
// anywhere) parsed on up to `threads` threads (two or more; one reads record
// by record), window_bytes of the file at a time. At the first record laid
// out otherwise, reading goes on one record after another from the start of
// its block, and so it does when memory is too short for the windows. The
// stores and every message are exactly those of the reader above.
ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads, std::size_t window_bytes);
// The same with windows of 2 MiB per thread.
ConfigurationStore read_configurations(FreeFormatReader& reader, unsigned threads);

}  // namespace so2w
