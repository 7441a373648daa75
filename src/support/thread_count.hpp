// How many threads the batch entry points use when a call names no count.
#pragma once

namespace so2w {

// The largest thread count that may be asked for.
inline constexpr unsigned max_thread_count = 1024;

// The thread count of the batch entry points (evaluate_batch,
// cluster_energy_forces_batch and the program's run) when a call names
// none: the count last given to set_thread_count, or else the environment
// variable SO2W_NUM_THREADS, or else every CPU of the process's affinity
// mask. SO2W_NUM_THREADS is read once, on the first call that needs it; set,
// it must be a whole number from 0 (every CPU) to max_thread_count, and any
// other value makes that call and every later one that needs it throw
// so2w::Error naming the variable and its value.
unsigned thread_count();

// Sets the count that thread_count gives; 0 gives back the default (the
// environment variable, or every CPU). Throws so2w::Error for a count above
// max_thread_count. Results do not depend on the count, only the time.
void set_thread_count(unsigned threads);

}  // namespace so2w
