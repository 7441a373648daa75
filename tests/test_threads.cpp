// The task pool behind the parallel reader and the batch forces.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "threads.hpp"

namespace so2w {
namespace {

// Every task runs exactly once, run after run, on several threads, in the
// floating-point mode of the thread that made the pool.
TEST(TaskPool, RunsEveryTaskOnceInTheMakersFloatingPointMode)
{
    const unsigned mode = _mm_getcsr();
    const unsigned flush_to_zero = 0x8040;
    _mm_setcsr(mode | flush_to_zero);
    TaskPool pool(4);
    _mm_setcsr(mode & ~flush_to_zero);
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t count : {0u, 1u, 3u, 1000u}) {
        std::vector<std::atomic<int>> runs(count);
        std::atomic<int> pool_tasks{0};
        std::atomic<int> wrong_modes{0};
        pool.run(count, [&](std::size_t task) {
            ++runs[task];
            // Long enough that the pool's threads take some of the tasks.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (std::this_thread::get_id() == caller) return;
            ++pool_tasks;
            if ((_mm_getcsr() & flush_to_zero) != flush_to_zero) ++wrong_modes;
        });
        for (std::size_t task = 0; task < count; ++task) EXPECT_EQ(runs[task], 1) << "task " << task << " of " << count;
        EXPECT_EQ(wrong_modes, 0);
        if (count == 1000) {
            EXPECT_GT(pool_tasks, 0);
        }
    }
    _mm_setcsr(mode);
}

// The first exception of a run reaches the caller after every thread has
// stopped, and the pool serves the next run.
TEST(TaskPool, RethrowsAFailureAndGoesOn)
{
    TaskPool pool(3);
    std::atomic<int> started{0};
    EXPECT_THROW(pool.run(100000,
                          [&](std::size_t task) {
                              ++started;
                              if (task == 10) throw std::runtime_error("task 10 failed");
                          }),
                 std::runtime_error);
    EXPECT_LT(started, 100000);
    std::atomic<int> done{0};
    pool.run(50, [&](std::size_t) { ++done; });
    EXPECT_EQ(done, 50);
}

}  // namespace
}  // namespace so2w
