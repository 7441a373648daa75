#include "program_start.hpp"

#include <exception>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "blas.hpp"
#include "error.hpp"
#include "floating_point_mode.hpp"
#include "signals.hpp"
#include "standard_streams.hpp"

namespace so2w {

namespace {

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

bool start_program() noexcept { return open_closed_standard_streams(); }

void prepare_run(const char* program)
{
    install_signal_handlers(program);
    share_allocator_arenas_under_an_address_space_limit();
    set_flush_to_zero_mode();
    blas::use_single_thread();
}

ProgressMeter::Mode progress_mode(bool requested)
{
    if (requested) return ProgressMeter::Mode::on;
    return standard_error_is_a_terminal() ? ProgressMeter::Mode::when_long : ProgressMeter::Mode::off;
}

bool standard_error_is_a_terminal() { return ::isatty(STDERR_FILENO) != 0; }

std::optional<std::string> failure_of(const std::function<void()>& step, const char* program)
{
    const std::string prefix = std::string(program) + ": ";
    try {
        step();
    } catch (const LimitStop& stop) {
        return std::string(stop.what());
    } catch (const Error& error) {
        return prefix + error.what();
    } catch (const std::bad_alloc&) {
        return prefix + "out of memory";
    } catch (const std::exception& error) {
        return prefix + error.what();
    }
    return std::nullopt;
}

}  // namespace so2w
