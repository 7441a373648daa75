// The configuration and results files for programs that link the library:
// the geometries of a configuration file as the program reads them, and the
// text of a results file as the program writes it.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace so2w {

// The cluster geometries of every block of the configuration file at path,
// 27 values per configuration in file order, read as the program reads them
// (on every CPU of the process). Throws InputOutputError with the program's
// messages.
std::vector<double> read_cluster_geometries(const std::string& path);

// The text of the results records of `records` (12 values per
// configuration), two lines per configuration, as the program writes them.
// Throws Error when the values are not whole records.
std::string format_results(std::span<const double> records);

}  // namespace so2w
