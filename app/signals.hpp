// The signals that end a run of the programs.
#pragma once

namespace so2w {

// SIGINT, SIGTERM and SIGHUP remove the results file being written (so that
// the earlier one stays as it was) and then end the process as they would
// have; SIGPIPE and SIGXFSZ are ignored, so that a reader that goes away and
// a file size limit are write errors reported as such.
void install_signal_handlers();

}  // namespace so2w
