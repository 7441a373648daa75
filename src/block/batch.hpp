// Evaluation of many cluster geometries at once: the six terms of each, as
// the twelve values of its results record.
//
// Configurations are evaluated in blocks (block_evaluator.hpp), on the
// threads a call asks for or the default count (thread_count.hpp). Every
// value is that of the per-configuration path
// (evaluate_configuration_term_by_term) bit for bit, and the record of a
// configuration depends neither on the other configurations of its block,
// nor on the block size, its position, the number of threads or the
// instruction set the processor offers: the same geometry always gives the
// same twelve numbers, bit for bit, on every machine.
#pragma once

#include <cstddef>
#include <span>

#include "term_sums.hpp"

namespace so2w {

inline constexpr std::size_t cluster_values = 27;
inline constexpr std::size_t record_values = 12;

// Loads every network set that is not loaded yet, in the order in which the
// first configuration of the per-configuration path loads them: net1, net2,
// net3, net_dms1, net_dms2, net_dms3. Throws what the loaders throw.
void load_network_sets();

// The results record of one cluster geometry, the one the program writes
// for it, bit for bit: its terms one after the other on this configuration
// alone (evaluate_configuration_term_by_term), with no block to fill and no
// allocation. Loads the network sets first (load_network_sets).
ResultsRecord evaluate_configuration(std::span<const double, 27> cluster);

// records[12 k .. 12 k + 11] = the results record of the cluster geometry
// clusters[27 k .. 27 k + 26], for every k; the dimer geometries are taken
// from the cluster (atoms 1, 2, 3, 4, 6, 7 and 1, 2, 3, 5, 8, 9). The sizes
// must agree (throws so2w::Error otherwise). Runs on `threads` threads, on
// thread_count() (thread_count.hpp) when it is 0 or not given; the records do
// not depend on it.
void evaluate_batch(std::span<const double> clusters, std::span<double> records);
void evaluate_batch(std::span<const double> clusters, std::span<double> records, unsigned threads);

}  // namespace so2w
