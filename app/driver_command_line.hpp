// The command line of so2w-driver: where the i-PI server listens, the
// networks' units and atom order, and the connection's timeouts; or a
// request for the help text or the version, or a usage error.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "bead_evaluation.hpp"
#include "connection.hpp"
#include "xyz_file.hpp"

namespace so2w {

struct DriverCommandLine {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    ServerAddress address;
    std::optional<std::string> parameter_root;  // -w; the library's root when not given
    std::optional<unsigned> threads;            // -j; 0 is every CPU
    NetworkUnits units;
    AtomOrder order = AtomOrder::cluster;
    bool extras = false;
    std::chrono::milliseconds reconnect{0};
    std::chrono::milliseconds idle_timeout{0};
    std::chrono::milliseconds connect_timeout{10000};
    // The help text, or the one-line message of a usage error with the usage after it.
    std::string text;
};

// The longest of the three timeouts, in seconds.
inline constexpr double max_timeout_seconds = 1e6;

// Parses the arguments after the program name. Throws nothing but
// std::bad_alloc.
DriverCommandLine parse_driver_command_line(int argc, const char* const argv[]);

}  // namespace so2w
