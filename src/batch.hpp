// Evaluation of many cluster geometries at once: the six terms of each, as
// the twelve values of its results record.
#pragma once

#include <cstddef>
#include <span>

namespace so2w {

inline constexpr std::size_t cluster_values = 27;
inline constexpr std::size_t record_values = 12;

// records[12 k .. 12 k + 11] = the results record of the cluster geometry
// clusters[27 k .. 27 k + 26], for every k; the dimer geometries are taken
// from the cluster (atoms 1, 2, 3, 4, 6, 7 and 1, 2, 3, 5, 8, 9). The sizes
// must agree (throws so2w::Error otherwise). The network sets load during
// the first configuration, in the order of the per-configuration path.
void evaluate_batch(std::span<const double> clusters, std::span<double> records);

}  // namespace so2w
