/*
 * Spreads independent tasks over threads that draw indices from one shared counter, so a thread
 * with short tasks simply takes more. The caller works too, and a shared flag stops further draws
 * after a failure.
 */
#include "threads.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "error.hpp"

namespace so2w {

unsigned available_cpus()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
}

void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t task)>& task)
{
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            // The flag is tested before an index is drawn; tasks already running still finish.
            for (std::size_t t; !failed.load(std::memory_order_relaxed) && (t = next.fetch_add(1)) < count;) task(t);
        } catch (...) {
            const std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };

    const unsigned mode = _mm_getcsr();
    // The caller counts as one thread: 8 threads and 3 tasks give 2 helpers. With no tasks nothing
    // is subtracted, so the unsigned result stays 0.
    const auto helpers = static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), count)) - (count > 0);
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < helpers; ++i)
            workers.emplace_back([&work, mode] {
                _mm_setcsr(mode);
                work();
            });
    } catch (const std::system_error& error) {
        // Threads already started must be joined before the throw, because destroying a joinable
        // std::thread terminates the program.
        failed = true;
        for (std::thread& worker : workers) worker.join();
        throw Error(std::string("cannot start a thread: ") + error.what());
    }
    work();
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace so2w
