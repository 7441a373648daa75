#include "block_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "block_kernels.hpp"
#include "error.hpp"
#include "results.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

// Copies the geometries of configurations first .. first + n - 1 one after
// the other into clusters.
void gather_clusters(const ClusterSource& cluster, std::size_t first, std::size_t n, std::vector<double>& clusters)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::span<const double, 27> geometry = cluster(first + i);
        std::copy(geometry.begin(), geometry.end(), &clusters[i * cluster_values]);
    }
}

// Blocks evaluated by worker threads and handed to the caller in order. A
// ring of slots bounds the records held at once: block b goes to slot
// b % slots once block b - slots has been consumed. Several slots per
// thread let the others run ahead while one thread is held up (by the
// scheduler, say) on the block the caller waits for.
class OrderedBlocks {
public:
    // storage_bytes: the working storage of an evaluator of block_size.
    OrderedBlocks(std::size_t count, const ClusterSource& cluster, unsigned threads, std::size_t block_size, bool format,
                  std::size_t storage_bytes)
        : count_(count), cluster_(cluster), block_size_(block_size), blocks_((count + block_size - 1) / block_size),
          threads_(threads), format_(format), storage_bytes_(storage_bytes)
    {
    }

    // Runs on the workers the system lets it start, up to `threads`, as many
    // as there is memory for, while the calling thread consumes; returns
    // false, having passed nothing to consume, when it can start none, none
    // of them has the memory for its working storage, or the ring's memory
    // cannot be had. The workers compute in the caller's floating-point
    // mode, the pool's.
    bool run(const FormattedConsumer& consume)
    {
        // The workers and the calling thread.
        TaskPool pool(threads_ + 1, [this](unsigned thread) { return thread_memory(thread); });
        const unsigned workers = pool.threads() - 1;
        if (workers == 0) return false;
        active_ = workers;
        pool.start(workers, [this](std::size_t) { work(); });
        bool ring = false;
        try {
            ring = make_ring(workers);
            if (ring) consume_in_order(consume);
        } catch (...) {
            stop();
            throw;  // the pool lets its workers finish as it goes
        }
        stop();
        pool.wait();  // rethrows the first exception of a worker
        return ring && !no_worker_;
    }

private:
    static constexpr std::size_t slots_per_thread = 64;
    static constexpr std::size_t empty = static_cast<std::size_t>(-1);
    // Left for what consume allocates while the workers run (the program
    // opens the results file at the first block, and formats frames).
    static constexpr std::size_t consumer_margin = std::size_t{4} << 20;

    struct Slot {
        std::vector<double> records;
        std::string text;  // the records formatted, when asked for
        std::size_t block = empty;  // the block whose records the slot holds
    };

    std::size_t block_count(std::size_t b) const { return std::min(block_size_, count_ - b * block_size_); }

    std::size_t ring_slots(unsigned workers) const { return std::min(blocks_, slots_per_thread * workers); }
    std::size_t slot_bytes() const
    {
        return sizeof(Slot) + block_size_ * record_values * sizeof(double) +
               (format_ ? block_size_ * results_record_length : 0);
    }

    // The memory thread `thread` of the pool allocates once started: the
    // caller's margin, and each worker its storage and the slots the ring
    // has for it.
    std::size_t thread_memory(unsigned thread) const
    {
        if (thread == 0) return consumer_margin;
        return storage_bytes_ + block_size_ * cluster_values * sizeof(double) +
               (ring_slots(thread) - ring_slots(thread - 1)) * slot_bytes();
    }

    // The ring for the workers that started, reserved before any block is
    // claimed (the workers claim none while it is empty); the pages are
    // filled by the workers that write them. False when its memory cannot
    // be had.
    bool make_ring(unsigned workers)
    {
        std::vector<Slot> slots;
        try {
            slots.resize(ring_slots(workers));
            for (Slot& slot : slots) {
                slot.records.reserve(block_size_ * record_values);
                if (format_) slot.text.reserve(block_size_ * results_record_length);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        {
            const std::lock_guard lock(mutex_);
            slots_ = std::move(slots);
        }
        freed_.notify_all();
        return true;
    }

    // Each worker allocates its own working storage, so that the threads fill
    // their pages at the same time, and then needs no more memory: the slots
    // are reserved for it.
    void work()
    {
        {
            // A worker that begins after the run has ended has nothing to do.
            const std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        std::unique_ptr<BlockEvaluator> evaluator;
        std::vector<double> clusters;
        try {
            evaluator = std::make_unique<BlockEvaluator>(block_size_);
            clusters.resize(block_size_ * cluster_values);
        } catch (const std::bad_alloc&) {
            // Short of memory (a limit on address space, say), this worker
            // leaves the blocks to those that have their storage.
            return leave();
        } catch (...) {
            stop();
            throw;  // the pool keeps the first for run() to rethrow
        }
        try {
            for (;;) {
                std::size_t b;
                {
                    std::unique_lock lock(mutex_);
                    freed_.wait(lock, [&] { return stop_ || next_ >= blocks_ || next_ < consumed_ + slots_.size(); });
                    if (stop_ || next_ >= blocks_) return;
                    b = next_++;
                }
                const std::size_t n = block_count(b);
                gather_clusters(cluster_, b * block_size_, n, clusters);
                // The slot is this worker's until it publishes the block.
                Slot& slot = slots_[b % slots_.size()];
                slot.records.resize(block_size_ * record_values);
                evaluator->evaluate(std::span(clusters.data(), n * cluster_values),
                                    std::span(slot.records.data(), n * record_values));
                const std::span<const double> records(slot.records.data(), n * record_values);
                if (format_) format_records(records, slot.text);
                {
                    const std::lock_guard lock(mutex_);
                    slot.block = b;
                }
                ready_.notify_one();
            }
        } catch (...) {
            stop();
            throw;  // the pool keeps the first for run() to rethrow
        }
    }

    // A worker without storage drops out. When none is left, no block has
    // been evaluated (a worker leaves before it claims one) and the calling
    // thread takes over.
    void leave()
    {
        {
            const std::lock_guard lock(mutex_);
            if (--active_ > 0 || stop_) return;
            no_worker_ = true;
        }
        stop();
    }

    void consume_in_order(const FormattedConsumer& consume)
    {
        for (std::size_t b = 0; b < blocks_; ++b) {
            Slot& slot = slots_[b % slots_.size()];
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stop_ || slot.block == b; });
                if (stop_) return;
            }
            consume(std::span<const double>(slot.records.data(), block_count(b) * record_values), slot.text);
            {
                const std::lock_guard lock(mutex_);
                slot.block = empty;
                consumed_ = b + 1;
            }
            // One more block may be claimed now: one waiting worker suffices.
            freed_.notify_one();
        }
    }

    // Ends the run for the workers and the consumer.
    void stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        ready_.notify_all();
        freed_.notify_all();
    }

    const std::size_t count_;
    const ClusterSource& cluster_;
    const std::size_t block_size_;
    const std::size_t blocks_;
    const unsigned threads_;
    const bool format_;
    const std::size_t storage_bytes_;
    std::vector<Slot> slots_;

    std::mutex mutex_;
    std::condition_variable ready_;  // a slot received its block, or the run stops
    std::condition_variable freed_;  // a slot was consumed, or the run stops
    std::size_t next_ = 0;           // the next block to claim
    std::size_t consumed_ = 0;       // blocks passed to consume
    unsigned active_ = 0;            // workers that have not left
    bool no_worker_ = false;         // every worker left
    bool stop_ = false;
};

}  // namespace

namespace {

void evaluate_blocks_in_order(std::size_t count, const ClusterSource& cluster, unsigned threads,
                              std::size_t block_size, bool format, const FormattedConsumer& consume)
{
    if (block_size == 0) throw Error("evaluate_in_order: the block size must be positive");
    if (count == 0) return;
    load_network_sets();

    // A batch smaller than a block gets a block of its own size.
    const std::size_t block = std::min(block_size, round_up_to_lanes(count));
    const std::size_t blocks = (count + block - 1) / block;
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), blocks));
    // The calling thread's own storage, had first, so that the workers'
    // cannot leave too little for it: the run goes on with it, on the calling
    // thread alone, when no worker can start or get its storage. It also
    // tells the storage each worker allocates.
    BlockEvaluator evaluator(block);
    std::vector<double> clusters(block * cluster_values);
    std::vector<double> records(block * record_values);
    std::string text;
    if (format) text.reserve(block * results_record_length);
    if (workers > 1 && OrderedBlocks(count, cluster, workers, block, format, evaluator.storage_bytes()).run(consume))
        return;

    for (std::size_t first = 0; first < count; first += block) {
        const std::size_t n = std::min(block, count - first);
        gather_clusters(cluster, first, n, clusters);
        const std::span<const double> block_records(records.data(), n * record_values);
        evaluator.evaluate(std::span(clusters.data(), n * cluster_values),
                           std::span(records.data(), n * record_values));
        if (format) format_records(block_records, text);
        consume(block_records, text);
    }
}

}  // namespace

void evaluate_in_order(std::size_t count, const ClusterSource& cluster, unsigned threads, std::size_t block_size,
                       const std::function<void(std::span<const double> records)>& consume)
{
    evaluate_blocks_in_order(count, cluster, threads, block_size, false,
                             [&consume](std::span<const double> records, std::string_view) { consume(records); });
}

void evaluate_and_format_in_order(std::size_t count, const ClusterSource& cluster, unsigned threads,
                                  std::size_t block_size, const FormattedConsumer& consume)
{
    evaluate_blocks_in_order(count, cluster, threads, block_size, true, consume);
}

}  // namespace so2w
