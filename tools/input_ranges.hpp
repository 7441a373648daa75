// Ranges of the network inputs over a set of geometries, so that generated
// networks scale their inputs as trained ones would.
#pragma once

#include <vector>

#include "configuration.hpp"
#include "network_sets.hpp"

namespace so2w {

struct InputRange {
    double min;
    double max;
};

// The range of each input of network k of a set over all configurations of
// the store, widened by a tenth of its width on both sides (and never empty).
std::vector<InputRange> input_ranges(const NetworkLimits& limits, int k, const ConfigurationStore& store);

// An output scaling pair of about the size the term's values take.
InputRange typical_output_range(const NetworkLimits& limits);

}  // namespace so2w
