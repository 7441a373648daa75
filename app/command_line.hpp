// The program's command line: the options of a run, or a request for the
// help text or the version, or a usage error.
#pragma once

#include <optional>
#include <string>

#include "run_driver.hpp"

namespace so2w {

struct CommandLine {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    RunOptions options;
    std::optional<unsigned> threads;  // the run driver's default when not given
    bool progress = false;            // --progress
    // The help text (several lines), or the one-line message of a usage
    // error with the usage after it.
    std::string text;
};

// Parses the arguments after the program name (argv[0] is skipped). Throws
// nothing but std::bad_alloc.
CommandLine parse_command_line(int argc, const char* const argv[]);

}  // namespace so2w
