/*
 * Turns a packed batch of geometries into results records by cutting it into blocks and giving
 * each block to a BlockEvaluator. The overload without a thread count forwards with 0, and the
 * sizes are checked before anything loads or runs. A single configuration skips the blocks and
 * goes through the term-by-term path instead. Both routes load the network sets before they
 * evaluate.
 */
#include "batch.hpp"

#include <algorithm>
#include <string>

#include "block_evaluator.hpp"
#include "block_kernels.hpp"
#include "cluster.hpp"
#include "error.hpp"
#include "network_sets.hpp"
#include "threads.hpp"
#include "unordered_blocks.hpp"

namespace so2w {

void load_network_sets()
{
    // The list fixes the loading order. A loader that throws ends the loop, so the sets after it
    // are not attempted.
    for (NetworkSet* set : all_network_sets) ensure_loaded(*set);
}

ResultsRecord evaluate_configuration(std::span<const double, 27> cluster)
{
    load_network_sets();
    return evaluate_configuration_term_by_term(cluster, dimer_geometry(cluster, dimer_a_atoms),
                                               dimer_geometry(cluster, dimer_b_atoms));
}

void evaluate_batch(std::span<const double> clusters, std::span<double> records)
{
    evaluate_batch(clusters, records, 0);
}

void evaluate_batch(std::span<const double> clusters, std::span<double> records, unsigned threads)
{
    if (clusters.size() % cluster_values != 0 || records.size() % record_values != 0 ||
        records.size() / record_values != clusters.size() / cluster_values)
        throw Error("evaluate_batch: " + std::to_string(clusters.size()) + " coordinates and " +
                    std::to_string(records.size()) + " record values do not describe the same configurations");
    const std::size_t count = clusters.size() / cluster_values;
    const unsigned threads_used = threads_for_call(threads);
    if (count == 0) return;
    // This has to come before the evaluators are built: their storage is constructed from the
    // dipole network sets.
    load_network_sets();

    // A batch smaller than a block gets a block of its own size.
    const std::size_t block = std::min(default_block_size, round_up_to_lanes(count));
    // The block count rounds up: 130 configurations in blocks of 64 give (130 + 63) / 64 = 3
    // blocks, holding 64, 64 and 2. Each block writes its own range of records, so the order in
    // which blocks finish does not matter.
    evaluate_blocks_in_any_order<BlockEvaluator>(
        (count + block - 1) / block, threads_used, block, [&](BlockEvaluator& evaluator, std::size_t b) {
            const std::size_t first = b * block;
            const std::size_t n = std::min(block, count - first);
            evaluator.evaluate(clusters.subspan(first * cluster_values, n * cluster_values),
                               records.subspan(first * record_values, n * record_values));
        });
}

}  // namespace so2w
