// so2w-driver: a force driver for path-integral and dynamics engines. It
// connects to an i-PI server (i-PI, ASE's SocketIOCalculator) and answers
// each geometry the server sends with the energy and forces of the cluster
// surface; "so2w-driver --help" lists the options.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "batch.hpp"
#include "blas.hpp"
#include "driver_command_line.hpp"
#include "driver_errors.hpp"
#include "error.hpp"
#include "floating_point_mode.hpp"
#include "force_driver.hpp"
#include "parameter_root.hpp"
#include "program_start.hpp"
#include "standard_streams.hpp"
#include "threads.hpp"

namespace {

// SIGINT and SIGTERM write to this pipe, which every wait of the connection
// watches, so that a stop ends the run between two reads or writes: the
// socket is closed and one line said before the process ends by the signal.
int stop_pipe[2] = {-1, -1};
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set by a signal handler");

extern "C" void note_stop(int signal_number)
{
    stop_signal.store(signal_number);
    const char byte = 1;
    const ssize_t written = ::write(stop_pipe[1], &byte, 1);
    static_cast<void>(written);  // a full pipe already says stop
}

bool install_stop_handlers()
{
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    // Writes to a closed socket use MSG_NOSIGNAL; a closed standard error
    // must not end the run either.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int print(const std::string& text)
{
    if (so2w::write_standard_output(text)) return 0;
    std::fprintf(stderr, "so2w-driver: standard output: write error: %s\n",
                 so2w::system_error_description(errno).c_str());
    return 1;
}

int run(const so2w::DriverCommandLine& command)
{
    if (command.parameter_root) so2w::set_parameter_root(*command.parameter_root);
    // A parameter root without the networks fails now, before any connection.
    so2w::load_network_sets();
    // -j 0 was read as every CPU already.
    const unsigned threads = command.threads ? *command.threads : so2w::thread_count();
    so2w::BeadEvaluator evaluator(command.units, command.order, command.extras, threads);
    so2w::DriverOptions options;
    options.address = command.address;
    options.channel.idle_timeout = command.idle_timeout;
    options.channel.stop_descriptor = stop_pipe[0];
    options.connect_timeout = command.connect_timeout;
    options.reconnect = command.reconnect;
    so2w::run_force_driver(options, evaluator);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!so2w::start_program()) return 1;
    const so2w::DriverCommandLine command = so2w::parse_driver_command_line(argc, argv);
    switch (command.action) {
    case so2w::DriverCommandLine::Action::help: return print(command.text);
    case so2w::DriverCommandLine::Action::version: return print(std::string("so2w-driver ") + SO2W_VERSION + "\n");
    case so2w::DriverCommandLine::Action::usage_error:
        std::fprintf(stderr, "so2w-driver: %s\n", command.text.c_str());
        return 2;
    case so2w::DriverCommandLine::Action::run: break;
    }
    if (!install_stop_handlers()) {
        std::fprintf(stderr, "so2w-driver: cannot make a pipe: %s\n", so2w::system_error_description(errno).c_str());
        return 1;
    }
    // The numbers of so2w: subnormals flushed to zero, BLAS on this thread.
    so2w::set_flush_to_zero_mode();
    so2w::blas::use_single_thread();
    int status = 0;
    bool stopped = false;
    const std::optional<std::string> failure = so2w::failure_of(
        [&] {
            try {
                status = run(command);
            } catch (const so2w::StopRequested&) {
                stopped = true;
            }
        },
        "so2w-driver");
    if (stopped) {
        // The socket is closed by now; the process ends as the signal ends it.
        const int signal_number = stop_signal.load();
        std::fprintf(stderr, "so2w-driver: stopped by SIG%s\n", sigabbrev_np(signal_number));
        std::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return 1;
    }
    if (!failure) return status;
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
}
