// so2w: evaluates the energy and dipole terms of every configuration in
// "min-02.xyz" and writes them to "fort.100". It takes no arguments.

#include <csignal>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "blas.hpp"
#include "configuration.hpp"
#include "error.hpp"
#include "floating_point_mode.hpp"
#include "results.hpp"
#include "run_driver.hpp"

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

// Under a limit on address space the threads share the allocator's arenas:
// glibc gives each thread an arena of its own that reserves 64 MiB (128 MiB
// while it is made), which the limit counts although it holds nothing.
void share_allocator_arenas_under_an_address_space_limit()
{
#ifdef __GLIBC__
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int main()
{
    install_signal_handlers();
    share_allocator_arenas_under_an_address_space_limit();
    so2w::set_flush_to_zero_mode();
    so2w::blas::use_single_thread();
    try {
        so2w::run_batch(so2w::configuration_file_name, so2w::results_file_name);
    } catch (const so2w::LimitStop& stop) {
        std::fprintf(stderr, "%s\n", stop.what());
        return 1;
    } catch (const so2w::Error& error) {
        std::fprintf(stderr, "so2w: %s\n", error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "so2w: out of memory\n");
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "so2w: %s\n", error.what());
        return 1;
    }
    return 0;
}
