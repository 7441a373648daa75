// The program's command line: the options of a run, or a request for the
// help text or the version, or a usage error.
#pragma once

#include <optional>
#include <string>

#include "run_driver.hpp"

namespace so2w {

struct CommandLine {
    enum class Action { run, help, version, networks, usage_error };
    Action action = Action::run;
    RunOptions options;
    std::optional<unsigned> threads;  // the run driver's default when not given; -j 0 is every CPU
    bool progress = false;            // --progress
    // The help text (several lines), or the one-line message of a usage
    // error with the usage after it.
    std::string text;
};

// The program whose command line is parsed: so2w, or so2w-mpi, which has
// none of --extxyz, its unit options and --forces (given, they are a usage
// error). In so2w, --extxyz needs --length-unit, --energy-unit and
// --dipole-unit, and they and --forces need --extxyz.
enum class Program { so2w, so2w_mpi };

// Parses the arguments after the program name (argv[0] is skipped). Throws
// nothing but std::bad_alloc.
CommandLine parse_command_line(int argc, const char* const argv[], Program program = Program::so2w);

}  // namespace so2w
