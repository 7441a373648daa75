#include "signals.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "output_paths.hpp"

namespace so2w {

namespace {

constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};

// The lines a handler writes, made before any signal can come (a handler
// may only write what is ready): per stop signal, before and after the
// outputs were put in place. Empty: nothing is written.
struct StopLines {
    char before[128];
    char after[128];
};
std::array<StopLines, stop_signals.size()> stop_lines{};

void write_line(const char* line)
{
    const std::size_t length = std::strlen(line);
    if (length == 0) return;
    const ssize_t written = ::write(STDERR_FILENO, line, length);
    static_cast<void>(written);  // nothing more can be done from a handler
}

// The handler is reset to the default action on entry and the signal is not
// blocked during it, so that raising it again ends the process as it would
// have.
extern "C" void stop_run(int signal_number)
{
    const bool placed = stop_commits();
    // The line first: a launcher may follow its signal with SIGKILL at once.
    for (std::size_t i = 0; i < stop_signals.size(); ++i)
        if (stop_signals[i] == signal_number) write_line(placed ? stop_lines[i].after : stop_lines[i].before);
    remove_temporary_files();
    ::raise(signal_number);
}

std::atomic<bool> continued{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set by a signal handler");

extern "C" void note_continue(int) { continued.store(true); }

}  // namespace

void wait_for_a_stop_after_continue(std::chrono::milliseconds grace)
{
    if (!continued.load()) return;
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void install_signal_handlers(const char* program)
{
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        if (program == nullptr) continue;
        const char* const name = sigabbrev_np(stop_signals[i]);
        std::snprintf(stop_lines[i].before, sizeof stop_lines[i].before, "%s: stopped by SIG%s; no output was replaced\n",
                      program, name);
        std::snprintf(stop_lines[i].after, sizeof stop_lines[i].after,
                      "%s: stopped by SIG%s after its outputs were put in place\n", program, name);
    }
    struct sigaction action {};
    action.sa_handler = stop_run;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal_number : stop_signals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    if (program != nullptr) {
        struct sigaction note {};
        note.sa_handler = note_continue;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        ::sigaction(SIGCONT, &note, nullptr);
    }
    // A reader that goes away and a file size limit are write errors, reported
    // as such (EPIPE, EFBIG), not deaths without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace so2w
