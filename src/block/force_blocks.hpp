// The working storage of one thread for energies and forces in blocks
// (batch_gradients.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace so2w {

struct BlockKernels;

// The working storage of one thread: the energies and forces of up to
// block_size configurations at a time with the given kernels (by default
// those of the widest instruction set of the processor; all give the same
// bits). The energy network sets must be loaded (net1, net2, net3).
class ForceBlockEvaluator {
public:
    explicit ForceBlockEvaluator(std::size_t block_size);
    ForceBlockEvaluator(std::size_t block_size, const BlockKernels& kernels);
    ~ForceBlockEvaluator();
    ForceBlockEvaluator(const ForceBlockEvaluator&) = delete;
    ForceBlockEvaluator& operator=(const ForceBlockEvaluator&) = delete;

    std::size_t block_size() const { return block_size_; }

    // The bytes of working storage it allocated, what another evaluator of
    // its block size needs.
    std::size_t storage_bytes() const;

    // energies[k] and forces[27 k .. 27 k + 26] of cluster geometry
    // clusters[27 k .. 27 k + 26], as cluster_energy_forces forms them, for
    // the up to block_size() geometries of clusters.
    void evaluate(std::span<const double> clusters, std::span<double> energies, std::span<double> forces);

private:
    struct Storage;
    std::size_t block_size_;
    std::unique_ptr<Storage> storage_;
};

}  // namespace so2w
