/*
 * Computes energies and forces for a packed batch by splitting it into blocks, each handled by a
 * ForceBlockEvaluator. The sizes are checked first, then the three energy network sets are loaded,
 * and only then are the blocks handed out. Each block reads and writes the same index range in the
 * coordinates, energies and forces, so blocks share no output.
 */
#include "batch_gradients.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "batch.hpp"
#include "block_evaluator.hpp"
#include "error.hpp"
#include "force_blocks.hpp"
#include "network_sets.hpp"
#include "threads.hpp"
#include "unordered_blocks.hpp"

namespace so2w {

void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces)
{
    cluster_energy_forces_batch(clusters, energies, forces, 0);
}

void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces, unsigned threads)
{
    // There is one energy per geometry and one force value per coordinate: 54 coordinates go with
    // 2 energies and 54 forces.
    if (clusters.size() % cluster_values != 0 || energies.size() != clusters.size() / cluster_values ||
        forces.size() != clusters.size())
        throw Error("cluster_energy_forces_batch: " + std::to_string(clusters.size()) + " coordinates, " +
                    std::to_string(energies.size()) + " energies and " + std::to_string(forces.size()) +
                    " forces do not describe the same configurations");
    const std::size_t count = energies.size();
    const unsigned threads_asked = threads_for_call(threads);
    if (count == 0) return;
    for (NetworkSet* set : {&net1, &net2, &net3}) ensure_loaded(*set);

    // Small batches get a block of exactly their own size, not rounded up to a lane multiple here:
    // 10 geometries give one block of 10.
    const std::size_t block = std::min(default_block_size, count);
    evaluate_blocks_in_any_order<ForceBlockEvaluator>(
        (count + block - 1) / block, threads_asked, block, [&](ForceBlockEvaluator& evaluator, std::size_t b) {
            const std::size_t first = b * block;
            // The last block may be short: with 100 geometries in blocks of 64, block 1 starts at
            // 64 and holds 36.
            const std::size_t n = std::min(block, count - first);
            evaluator.evaluate(clusters.subspan(first * cluster_values, n * cluster_values), energies.subspan(first, n),
                               forces.subspan(first * cluster_values, n * cluster_values));
        });
}

}  // namespace so2w
