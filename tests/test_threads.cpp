// The task pool behind the parallel reader, the ordered block pipeline and
// the unordered blocks of the batch entry points, and their default thread
// count.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "error.hpp"
#include "test_support.hpp"
#include "thread_count.hpp"
#include "threads.hpp"
#include "unordered_blocks.hpp"

namespace so2w {
namespace {

// Every task runs exactly once, run after run; the tasks of one run run at
// once on all the pool's threads, those the pool started in the
// floating-point mode of the thread that made it.
TEST(TaskPool, RunsEveryTaskOnceInTheMakersFloatingPointMode)
{
    const unsigned mode = _mm_getcsr();
    const unsigned flush_to_zero = 0x8040;
    _mm_setcsr(mode | flush_to_zero);
    constexpr unsigned threads = 4;
    TaskPool pool(threads);
    _mm_setcsr(mode & ~flush_to_zero);

    for (const std::size_t count : {0u, 1u, 3u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        pool.run(count, [&](std::size_t task) { ++runs[task]; });
        for (std::size_t task = 0; task < count; ++task) EXPECT_EQ(runs[task], 1) << "task " << task << " of " << count;
    }

    // Each task waits for all to have started, so each runs on a thread of
    // its own (a pool that left a thread idle would time out here).
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> in_time{0};
    std::atomic<unsigned> pool_threads_in_mode{0};
    pool.run(threads, [&](std::size_t) {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started < threads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (started == threads) ++in_time;
        if (std::this_thread::get_id() != caller && (_mm_getcsr() & flush_to_zero) == flush_to_zero)
            ++pool_threads_in_mode;
    });
    EXPECT_EQ(in_time, threads);
    EXPECT_EQ(pool_threads_in_mode, threads - 1);
    _mm_setcsr(mode);
}

// The first exception of a run reaches the caller after every thread has
// stopped, and the pool serves the next run. On one thread the tasks after
// the failing one are skipped.
TEST(TaskPool, RethrowsAFailureAndGoesOn)
{
    for (const unsigned threads : {1u, 3u}) {
        TaskPool pool(threads);
        std::atomic<int> started{0};
        EXPECT_THROW(pool.run(1000,
                              [&](std::size_t task) {
                                  ++started;
                                  if (task == 10) throw std::runtime_error("task 10 failed");
                              }),
                     std::runtime_error)
            << threads << " threads";
        if (threads == 1) {
            EXPECT_EQ(started, 11);
        }
        std::atomic<int> done{0};
        pool.run(50, [&](std::size_t) { ++done; });
        EXPECT_EQ(done, 50) << threads << " threads";
    }
}

// A started run goes on beside the calling thread: the tasks run on the
// pool's own threads while the caller, back from start, waits for them to
// begin before it lets them finish (a start that ran them itself would time
// out here). wait() rethrows their first exception, and a pool with no
// thread of its own runs them in wait().
TEST(TaskPool, StartedRunGoesOnBesideTheCaller)
{
    const std::thread::id caller = std::this_thread::get_id();
    TaskPool pool(3);
    ASSERT_EQ(pool.threads(), 3u);
    std::atomic<unsigned> started{0};
    std::atomic<bool> caller_back{false};
    std::atomic<unsigned> in_time{0};
    pool.start(2, [&](std::size_t) {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!caller_back && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (caller_back && std::this_thread::get_id() != caller) ++in_time;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(started, 2u) << "the tasks did not begin before wait()";
    caller_back = true;
    pool.wait();
    EXPECT_EQ(in_time, 2u);

    pool.start(100, [](std::size_t task) {
        if (task == 50) throw std::runtime_error("task 50 failed");
    });
    EXPECT_THROW(pool.wait(), std::runtime_error);

    TaskPool alone(1);
    std::atomic<unsigned> on_caller{0};
    alone.start(5, [&](std::size_t) {
        if (std::this_thread::get_id() == caller) ++on_caller;
    });
    EXPECT_EQ(on_caller, 0u) << "start ran tasks on the calling thread";
    alone.wait();
    EXPECT_EQ(on_caller, 5u);
}

// Where the system refuses threads (RLIMIT_NPROC; as the user nobody when the
// tests run as root, whom the limit does not bind), the pool runs every task
// on the threads it could start, the calling thread alone at least.
TEST(TaskPool, RunsOnTheThreadsTheSystemLetsItStart)
{
    for (const long long processes : {1LL, 3LL}) {
        testing::ChildLimits limits;
        limits.processes = processes;
        limits.as_nobody = true;
        const int status = testing::run_in_child(limits, [processes] {
            TaskPool pool(8);
            if (pool.threads() < 1 || pool.threads() > 8) return 2;
            if (processes == 1 && pool.threads() != 1) return 3;
            std::vector<std::atomic<int>> runs(1000);
            pool.run(runs.size(), [&](std::size_t task) { ++runs[task]; });
            for (const std::atomic<int>& count : runs)
                if (count != 1) return 4;
            return 0;
        });
        EXPECT_EQ(status, 0) << "RLIMIT_NPROC " << processes;
    }
}

// Under a limit on address space, a pool told what its threads will allocate
// starts no more of them than leave room for it: once the pool has started,
// the caller's share and the share of every thread it started can be had
// together. Threads started regardless take the room with their stacks
// (8 MiB each by default), and the caller's share is then refused.
TEST(TaskPool, StartsOnlyTheThreadsWhoseMemoryCanBeHad)
{
    if (testing::address_sanitizer) GTEST_SKIP() << "no limit on address space under AddressSanitizer";
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    // What the allocator adds to each block, which it maps on its own.
    constexpr std::size_t overhead = 64 << 10;
    const struct {
        std::size_t room, caller, thread;  // in MiB
    } cases[] = {{64, 16, 4}, {96, 8, 8}, {48, 30, 1}, {160, 40, 2}};
    for (const auto& c : cases) {
        const int status = testing::run_in_child({}, [&c] {
            if (!testing::limit_address_space_beyond_current(c.room * mebibyte)) return 2;
            TaskPool pool(64, [&c](unsigned thread) { return (thread == 0 ? c.caller : c.thread) * mebibyte + overhead; });
            if (pool.threads() < 2) return 3;
            std::vector<void*> held(pool.threads(), nullptr);
            held[0] = std::malloc(c.caller * mebibyte);
            pool.run(pool.threads() - 1, [&](std::size_t task) { held[task + 1] = std::malloc(c.thread * mebibyte); });
            int result = 0;
            for (void* block : held) {
                if (block == nullptr) result = 4;
                std::free(block);
            }
            return result;
        });
        EXPECT_EQ(status, 0) << c.room << " MiB of room, " << c.caller << " MiB for the caller, " << c.thread
                             << " MiB a thread (2: no limit set, 3: no thread started, 4: a share refused)";
    }
}

// SO2W_NUM_THREADS takes a whole decimal number from 0 (every CPU) to the
// largest count; anything else is refused with a message that names the
// variable and the value as given.
TEST(ThreadCount, TheEnvironmentValueIsAWholeNumberInRange)
{
    const struct {
        const char* value;
        unsigned count;
    } accepted[] = {{"1", 1}, {"7", 7}, {"0012", 12}, {"1024", max_thread_count}};
    for (const auto& [value, count] : accepted) EXPECT_EQ(parse_thread_count(value), count) << value;
    EXPECT_EQ(parse_thread_count("0"), available_cpus());

    for (const char* value : {"", "-1", "+2", " 2", "2 ", "2\n", "two", "4x", "3.0", "1025", "4294967297",
                              "99999999999999999999"}) {
        try {
            parse_thread_count(value);
            ADD_FAILURE() << "accepted \"" << value << "\"";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("SO2W_NUM_THREADS=\"") + value +
                                                     "\": not a whole number of threads from 0 (every CPU) to 1024");
        }
    }
}

// A count set stands until 0 gives the default back; a count out of range is
// refused and changes nothing. A call's own count goes before either.
TEST(ThreadCount, ASetCountStandsUntilZeroGivesTheDefaultBack)
{
    const unsigned default_count = thread_count();
    EXPECT_GE(default_count, 1u);
    set_thread_count(3);
    EXPECT_EQ(thread_count(), 3u);
    EXPECT_EQ(threads_for_call(0), 3u);
    EXPECT_EQ(threads_for_call(5), 5u);
    EXPECT_THROW(set_thread_count(max_thread_count + 1), Error);
    EXPECT_THROW(threads_for_call(max_thread_count + 1), Error);
    EXPECT_EQ(thread_count(), 3u);
    set_thread_count(max_thread_count);
    EXPECT_EQ(thread_count(), max_thread_count);
    set_thread_count(0);
    EXPECT_EQ(thread_count(), default_count);
    EXPECT_EQ(threads_for_call(0), default_count);
}

// A stand-in for a block evaluator: counts the evaluators made and what
// they hold.
struct CountingEvaluator {
    explicit CountingEvaluator(std::size_t block_size) : size(block_size) { ++made; }
    std::size_t storage_bytes() const { return size * sizeof(double); }
    std::size_t size;
    inline static std::atomic<int> made{0};
};

// Every block is evaluated exactly once, by evaluators of the block size
// asked for, on no more threads than asked for; a failing block's exception
// reaches the caller, and later blocks are skipped on one thread.
TEST(UnorderedBlocks, EvaluatesEveryBlockOnceAndRethrowsAFailure)
{
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        CountingEvaluator::made = 0;
        std::vector<std::atomic<int>> evaluated(203);
        evaluate_blocks_in_any_order<CountingEvaluator>(evaluated.size(), threads, 16,
                                                        [&](CountingEvaluator& evaluator, std::size_t b) {
                                                            EXPECT_EQ(evaluator.size, 16u);
                                                            ++evaluated[b];
                                                        });
        for (std::size_t b = 0; b < evaluated.size(); ++b) EXPECT_EQ(evaluated[b], 1) << "block " << b;
        EXPECT_GE(CountingEvaluator::made, 1);
        EXPECT_LE(CountingEvaluator::made, static_cast<int>(threads));

        std::atomic<int> started{0};
        EXPECT_THROW(evaluate_blocks_in_any_order<CountingEvaluator>(100, threads, 16,
                                                                     [&](CountingEvaluator&, std::size_t b) {
                                                                         ++started;
                                                                         if (b == 10) throw Error("block 10 failed");
                                                                     }),
                     Error);
        if (threads == 1) {
            EXPECT_EQ(started, 11);
        }
    }
    CountingEvaluator::made = 0;
    evaluate_blocks_in_any_order<CountingEvaluator>(0, 4, 16, [](CountingEvaluator&, std::size_t) {
        ADD_FAILURE() << "no block to evaluate";
    });
    EXPECT_EQ(CountingEvaluator::made, 0);
}

}  // namespace
}  // namespace so2w
