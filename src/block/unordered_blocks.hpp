// Blocks of configurations evaluated in no particular order, each thread
// with its own working storage: for callers that write each block's results
// in place, where the ordered pipeline (block_pipeline.hpp) is not needed.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

#include "threads.hpp"

namespace so2w {

// Calls evaluate(evaluator, b) once for every block b of 0 .. blocks - 1, on
// up to `threads` threads, the calling thread among them, each with its own
// Evaluator(block_size) and taking the next block until none is left. The
// calling thread's evaluator is made first and tells what each other
// thread's needs; the pool starts as many as there is memory for, and a
// thread that cannot get its storage leaves the blocks to the others, the
// calling thread among them. The first exception is rethrown once every
// thread has stopped; the blocks not yet begun are then skipped. A block's
// results must not depend on the thread evaluating it.
template <class Evaluator, class Evaluate>
void evaluate_blocks_in_any_order(std::size_t blocks, unsigned threads, std::size_t block_size,
                                  const Evaluate& evaluate)
{
    if (blocks == 0) return;
    std::atomic<std::size_t> next_block{0};
    std::atomic<bool> failed{false};
    const auto evaluate_blocks = [&](Evaluator& evaluator) {
        for (std::size_t b; !failed.load(std::memory_order_relaxed) && (b = next_block.fetch_add(1)) < blocks;)
            evaluate(evaluator, b);
    };
    Evaluator own(block_size);
    const std::size_t storage_bytes = own.storage_bytes();
    TaskPool pool(static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), blocks)),
                  [storage_bytes](unsigned thread) { return thread == 0 ? 0 : storage_bytes; });
    pool.start(pool.threads() - 1, [&](std::size_t) {
        if (failed.load() || next_block.load() >= blocks) return;
        std::unique_ptr<Evaluator> evaluator;
        try {
            evaluator = std::make_unique<Evaluator>(block_size);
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
