// What so2w and so2w-mpi do as they start and how they report a failure,
// written once for both.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "progress.hpp"

namespace so2w {

// First in main, before any file is opened (MPI's among them): opens each
// closed standard stream on /dev/null (open_closed_standard_streams), so that
// a closed stream does not lend its number to a file of the run. False when
// it cannot; the program then exits with status 1.
bool start_program() noexcept;

// Before a run evaluates anything: the stop signals handled
// (install_signal_handlers, naming `program` in its line when given), the
// allocator's arenas shared under a limit on address space, subnormal
// numbers flushed to zero, BLAS on the calling thread alone.
void prepare_run(const char* program = nullptr);

// The progress line's mode: shown when asked for; otherwise when standard
// error is a terminal and the run takes long.
ProgressMeter::Mode progress_mode(bool requested);
// Whether standard error is a terminal.
bool standard_error_is_a_terminal();

// Runs step and returns the one line a program prints for what it threw: a
// LimitStop's message alone; "so2w: " (or the name of `program` and ": ")
// and the message of an Error or of another std::exception; "so2w: out of
// memory" for std::bad_alloc. Nothing when step returns.
std::optional<std::string> failure_of(const std::function<void()>& step, const char* program = "so2w");

}  // namespace so2w
