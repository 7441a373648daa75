// The ordered pipeline of blocks (block_evaluator.hpp) over threads that the
// programs run: the records of every block handed to the caller in order, as
// the results file takes them. Callers that write each block in place use
// unordered_blocks.hpp.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "batch.hpp"
#include "block_evaluator.hpp"

namespace so2w {

// Gives the cluster geometry of configuration k.
using ClusterSource = std::function<std::span<const double, 27>(std::size_t k)>;

// Evaluates configurations 0 to count - 1 in blocks of block_size on up to
// `threads` worker threads (as many as the system lets start), or on the
// calling thread alone for 1 or when none can start, and passes
// the records of each block, in order, to consume (12 values per
// configuration) on the calling thread, while the workers go on. Loads the network sets first (load_network_sets) when
// count > 0, so that consume is not called when a set fails to load. The
// worker threads compute in the caller's floating-point mode. An exception
// from consume stops the workers and is rethrown.
void evaluate_in_order(std::size_t count, const ClusterSource& cluster, unsigned threads, std::size_t block_size,
                       const std::function<void(std::span<const double> records)>& consume);

// The same, with the records of each block also formatted as results records
// (format_record, two lines each) on the thread that evaluated them: consume
// receives the records and their text.
using FormattedConsumer = std::function<void(std::span<const double> records, std::string_view text)>;
void evaluate_and_format_in_order(std::size_t count, const ClusterSource& cluster, unsigned threads,
                                  std::size_t block_size, const FormattedConsumer& consume);

}  // namespace so2w
