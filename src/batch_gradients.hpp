// Energies and forces of many cluster geometries at once.
//
// Configurations are taken in blocks: the distance variables and invariants
// of each configuration as the per-configuration gradient entry points form
// them, every fully connected network as matrix products over the block, in
// both directions, and the invariants' reverse mode and the chain to the
// coordinates per configuration again. Each value agrees with
// cluster_energy_forces to rounding (the weighted sums of the forward pass
// add their terms in increasing order, where the per-configuration networks
// leave the order to the BLAS dot product), and the result of a geometry
// depends neither on the other geometries, nor on its position or the number
// of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace so2w {

// The working storage of one thread: the energies and forces of up to
// block_size configurations at a time. The energy network sets must be
// loaded (net1, net2, net3).
class ForceBlockEvaluator {
public:
    explicit ForceBlockEvaluator(std::size_t block_size);
    ~ForceBlockEvaluator();
    ForceBlockEvaluator(const ForceBlockEvaluator&) = delete;
    ForceBlockEvaluator& operator=(const ForceBlockEvaluator&) = delete;

    std::size_t block_size() const { return block_size_; }

    // energies[k] and forces[27 k .. 27 k + 26] of cluster geometry
    // clusters[27 k .. 27 k + 26], as cluster_energy_forces forms them, for
    // the up to block_size() geometries of clusters.
    void evaluate(std::span<const double> clusters, std::span<double> energies, std::span<double> forces);

private:
    struct Storage;
    std::size_t block_size_;
    std::unique_ptr<Storage> storage_;
};

// energies[k] and forces[27 k .. 27 k + 26] of every cluster geometry
// clusters[27 k .. 27 k + 26], on available_cpus() threads. Loads the energy
// network sets first when they are not loaded. The sizes must agree (throws
// so2w::Error otherwise).
void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces);

}  // namespace so2w
