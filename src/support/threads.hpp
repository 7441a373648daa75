// The CPUs a process may use, and running independent tasks on them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "thread_count.hpp"

namespace so2w {

// The number of CPUs the process may run on (its affinity mask), at least 1.
unsigned available_cpus();

// The name of the environment variable that sets the default thread count.
inline constexpr const char* thread_count_variable = "SO2W_NUM_THREADS";

// The thread count a value of SO2W_NUM_THREADS asks for: a whole decimal
// number from 0 to max_thread_count, 0 being every CPU (available_cpus()).
// Throws so2w::Error, naming the variable and the value, for anything else
// (an empty value, a sign, blanks, other characters, a larger number).
unsigned parse_thread_count(std::string_view value);

// The threads a batch call runs on: `requested`, or thread_count() when it
// is 0. Throws so2w::Error for a count above max_thread_count.
unsigned threads_for_call(unsigned requested);

// Threads that run sets of independent tasks, started once for many sets.
// Each run calls task(0) .. task(count - 1), spread over the pool's threads
// and the calling thread, and returns when all have finished. The pool's
// threads compute in the floating-point mode of the thread that made the
// pool. The first exception a task throws is rethrown once all have
// stopped; the tasks not yet begun are then skipped. One run at a time.
class TaskPool {
public:
    // The bytes a pool's threads allocate once they have started: memory(0)
    // for the calling thread, memory(i) for thread i of the pool (from 1).
    using ThreadMemory = std::function<std::size_t(unsigned thread)>;

    // `threads` threads in all, the calling thread among them, or as many as
    // the system lets it start (the calling thread alone at least).
    // With `memory`, under a limit on address space, a thread starts only
    // where what it will allocate can be set aside beside its stack, after
    // the calling thread's share: the address space is held while the
    // threads start and given back once they have, so that the stacks of
    // threads that could not have their storage do not leave too little for
    // those that can, nor for the caller (its share, and room for its stack
    // to grow). No thread starts when the calling thread's share cannot be
    // set aside.
    explicit TaskPool(unsigned threads, const ThreadMemory& memory = {});
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // start(count, task), then wait().
    void run(std::size_t count, std::function<void(std::size_t task)> task);

    // Begins a run on the pool's own threads and returns at once, so that
    // the calling thread can work beside the tasks (on what they produce,
    // say) before it waits.
    void start(std::size_t count, std::function<void(std::size_t task)> task);
    // Runs the tasks of the run that no thread has begun on the calling
    // thread, every task when the pool has no thread of its own, and returns
    // when all have finished, rethrowing the first exception. A pool
    // destroyed before its run is waited for skips the tasks not yet begun.
    void wait();

    // The threads that run the tasks, the calling thread among them.
    unsigned threads() const;

private:
    struct State;
    void work();
    void take_tasks();
    void stop_workers() noexcept;

    std::unique_ptr<State> state_;
    std::vector<std::thread> workers_;
};

// One run on a pool of up to `threads` threads made for it.
void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t task)>& task);

}  // namespace so2w
