#include "batch_gradients.hpp"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "batch.hpp"
#include "block_evaluator.hpp"
#include "error.hpp"
#include "force_blocks.hpp"
#include "network_sets.hpp"
#include "threads.hpp"

namespace so2w {

void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces)
{
    cluster_energy_forces_batch(clusters, energies, forces, 0);
}

void cluster_energy_forces_batch(std::span<const double> clusters, std::span<double> energies,
                                 std::span<double> forces, unsigned threads)
{
    if (clusters.size() % cluster_values != 0 || energies.size() != clusters.size() / cluster_values ||
        forces.size() != clusters.size())
        throw Error("cluster_energy_forces_batch: " + std::to_string(clusters.size()) + " coordinates, " +
                    std::to_string(energies.size()) + " energies and " + std::to_string(forces.size()) +
                    " forces do not describe the same configurations");
    const std::size_t count = energies.size();
    const unsigned threads_asked = threads_for_call(threads);
    if (count == 0) return;
    for (NetworkSet* set : {&net1, &net2, &net3}) ensure_loaded(*set);

    const std::size_t block = std::min(default_block_size, count);
    const std::size_t blocks = (count + block - 1) / block;
    const unsigned threads_used = static_cast<unsigned>(std::min<std::size_t>(threads_asked, blocks));
    // Each thread has its own storage and takes the next block until none is
    // left; a block's results do not depend on the thread evaluating it.
    std::atomic<std::size_t> next_block{0};
    std::atomic<bool> failed{false};
    const auto evaluate_blocks = [&](ForceBlockEvaluator& evaluator) {
        for (std::size_t b; !failed.load(std::memory_order_relaxed) && (b = next_block.fetch_add(1)) < blocks;) {
            const std::size_t first = b * block;
            const std::size_t n = std::min(block, count - first);
            evaluator.evaluate(clusters.subspan(first * cluster_values, n * cluster_values), energies.subspan(first, n),
                               forces.subspan(first * cluster_values, n * cluster_values));
        }
    };
    // The calling thread's storage is had first and tells what each other
    // thread's needs; the pool starts as many as there is memory for. A
    // thread that cannot get its storage leaves the blocks to the others,
    // the calling thread among them.
    ForceBlockEvaluator own(block);
    const std::size_t storage_bytes = own.storage_bytes();
    TaskPool pool(threads_used, [storage_bytes](unsigned thread) { return thread == 0 ? 0 : storage_bytes; });
    pool.start(pool.threads() - 1, [&](std::size_t) {
        if (failed.load() || next_block.load() >= blocks) return;
        std::unique_ptr<ForceBlockEvaluator> evaluator;
        try {
            evaluator = std::make_unique<ForceBlockEvaluator>(block);
        } catch (const std::bad_alloc&) {
            return;
        }
        try {
            evaluate_blocks(*evaluator);
        } catch (...) {
            failed = true;
            throw;  // rethrown by wait()
        }
    });
    try {
        evaluate_blocks(own);
    } catch (...) {
        failed = true;  // the other threads stop at their next block
        throw;
    }
    pool.wait();
}

}  // namespace so2w
