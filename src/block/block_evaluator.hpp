// The block path inside: the working storage that evaluates a block of
// configurations, a pack at a time (block_kernels.hpp) with each fully
// connected network layer as one matrix product over the block
// (block_network.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <span>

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

}  // namespace so2w
