#include "signals.hpp"

#include <csignal>
#include <unistd.h>

#include "results.hpp"

namespace so2w {

namespace {

// SIGINT, SIGTERM, SIGHUP: the results file being written is removed, so
// that the earlier one stays as it was, and the signal ends the process as
// it would have (the handler is reset to the default action on entry and the
// signal is not blocked during it).
extern "C" void remove_partial_results(int signal_number)
{
    if (const char* temporary = so2w::results_temporary_file()) ::unlink(temporary);
    ::raise(signal_number);
}

}  // namespace

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = remove_partial_results;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    // A reader that goes away and a file size limit are write errors, reported
    // as such (EPIPE, EFBIG), not deaths without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace so2w
