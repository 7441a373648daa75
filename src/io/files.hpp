// The configuration and results files for programs that link the library:
// the geometries of a configuration file as the program reads them in the
// free format (--format free), and a results file as the program writes it.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace so2w {

// The cluster geometries of every block of the configuration file at path,
// 27 values per configuration in file order, read as the program reads a
// file in the free format (on thread_count() threads). Throws
// InputOutputError with the program's messages.
std::vector<double> read_cluster_geometries(const std::string& path);
// The same on `threads` threads, on thread_count() when 0 (throws Error for
// a count above max_thread_count).
std::vector<double> read_cluster_geometries(const std::string& path, unsigned threads);

// The text of the results records of `records` (12 values per
// configuration), two lines per configuration, as the program writes them.
// Throws Error when the values are not whole records.
std::string format_results(std::span<const double> records);

// Writes the results records of `records` to the results file at path as
// the program writes it: a regular file is replaced whole or not at all
// (through a temporary file beside it; an earlier file stays as it was on a
// failure). Throws Error when the values are not whole records, and
// InputOutputError naming the file and unit 100 on a write error.
void write_results_file(const std::string& path, std::span<const double> records);

}  // namespace so2w
