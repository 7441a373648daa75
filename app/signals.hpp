// The signals that end a run of the programs.
#pragma once

#include <chrono>

namespace so2w {

// SIGINT, SIGTERM and SIGHUP stop the commit of the run's outputs and remove
// every temporary file of them (stop_commits, remove_temporary_files: no
// output is put in place after the signal, and an earlier file stays as it
// was) and then end the process as
// they would have. With `program` ("so2w-mpi"), one line on standard error
// first says so: "<program>: stopped by SIGTERM; no output was replaced"
// or, when the outputs had been put in place before the signal came,
// "<program>: stopped by SIGTERM after its outputs were put in place". SIGPIPE
// and SIGXFSZ are ignored, so that a reader that goes away and a file size
// limit are write errors reported as such.
// With `program`, a SIGCONT is also noted, for wait_for_a_stop_after_continue.
void install_signal_handlers(const char* program = nullptr);

// A launcher that stops a job first continues its processes (SIGCONT), and
// sends the stop signal a moment later (mpirun: one second), during which a
// run could still put its outputs in place. Called before the outputs are
// put in place: when a SIGCONT has come during the run, waits up to `grace`
// for a stop signal, whose handler ends the process; a job merely continued
// after a stop loses only the wait.
void wait_for_a_stop_after_continue(std::chrono::milliseconds grace);

}  // namespace so2w
