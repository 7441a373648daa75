// The block path inside: the working storage that evaluates a block of
// configurations, a pack at a time (block_kernels.hpp) with each fully
// connected network layer as one matrix product over the block
// (block_network.hpp), and the ordered pipeline of blocks over threads that
// the program and the batch entry points run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "batch.hpp"

namespace so2w {

// The number of configurations a block holds unless a caller asks otherwise.
inline constexpr std::size_t default_block_size = 64;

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

    // The bytes of working storage it allocated, what another evaluator of
    // its block size needs.
    std::size_t storage_bytes() const;

    // records[12 k .. 12 k + 11] = the results record of the cluster geometry
    // clusters[27 k .. 27 k + 26], for the up to block_size() geometries of
    // clusters; records holds 12 values per geometry.
    void evaluate(std::span<const double> clusters, std::span<double> records);

private:
    struct Storage;
    std::size_t block_size_;
    std::unique_ptr<Storage> storage_;
};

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
