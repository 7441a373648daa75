// The CPUs a process may use, and running independent tasks on them.
#pragma once

#include <cstddef>
#include <functional>

namespace so2w {

// The number of CPUs the process may run on (its affinity mask), at least 1.
unsigned available_cpus();

// Calls task(0) .. task(count - 1), spread over up to `threads` threads (the
// calling thread among them), and returns when all have finished. The other
// threads compute in the caller's floating-point mode. The first exception a
// task throws is rethrown once every thread has stopped.
void run_tasks(std::size_t count, unsigned threads, const std::function<void(std::size_t task)>& task);

}  // namespace so2w
