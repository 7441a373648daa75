// Evaluation of many cluster geometries at once: the six terms of each, as
// the twelve values of its results record.
//
// Configurations are evaluated in blocks, a pack of configurations at a time
// (block_kernels.hpp) and each fully connected network layer as one matrix
// product over the block (block_network.hpp), on as many threads as the
// process has CPUs. Every value agrees with the per-configuration path
// (evaluate_configuration_term_by_term) to rounding, and the record of a configuration
// depends neither on the other configurations of its block, nor on the block
// size, its position, the number of threads or the instruction set the
// processor offers: the same geometry always gives the same twelve numbers,
// bit for bit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "term_sums.hpp"
#include "threads.hpp"

namespace so2w {

inline constexpr std::size_t cluster_values = 27;
inline constexpr std::size_t record_values = 12;

// The number of configurations a block holds unless a caller asks otherwise.
inline constexpr std::size_t default_block_size = 64;

// Loads every network set that is not loaded yet, in the order in which the
// first configuration of the per-configuration path loads them: net1, net2,
// net3, net_dms1, net_dms2, net_dms3. Throws what the loaders throw.
void load_network_sets();

struct BlockKernels;

// The working storage of one thread: evaluates up to block_size
// configurations at a time with the given kernels (by default those of the
// widest instruction set of the processor). The network sets must be loaded.
class BlockEvaluator {
public:
    explicit BlockEvaluator(std::size_t block_size = default_block_size);
    BlockEvaluator(std::size_t block_size, const BlockKernels& kernels);
    ~BlockEvaluator();
    BlockEvaluator(const BlockEvaluator&) = delete;
    BlockEvaluator& operator=(const BlockEvaluator&) = delete;

    std::size_t block_size() const { return block_size_; }

    // records[12 k .. 12 k + 11] = the results record of the cluster geometry
    // clusters[27 k .. 27 k + 26], for the up to block_size() geometries of
    // clusters; records holds 12 values per geometry.
    void evaluate(std::span<const double> clusters, std::span<double> records);

private:
    struct Storage;
    std::size_t block_size_;
    std::unique_ptr<Storage> storage_;
};

// The results record of one cluster geometry, the one the program writes
// for it, bit for bit: a block of one on the calling thread's evaluator (made
// on its first call, so that later calls do not allocate). Loads the network
// sets first (load_network_sets).
ResultsRecord evaluate_configuration(std::span<const double, 27> cluster);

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

// records[12 k .. 12 k + 11] = the results record of the cluster geometry
// clusters[27 k .. 27 k + 26], for every k; the dimer geometries are taken
// from the cluster (atoms 1, 2, 3, 4, 6, 7 and 1, 2, 3, 5, 8, 9). The sizes
// must agree (throws so2w::Error otherwise). Runs evaluate_in_order on
// available_cpus() threads.
void evaluate_batch(std::span<const double> clusters, std::span<double> records);

}  // namespace so2w
