// so2w: evaluates the energy and dipole terms of every configuration in
// "min-02.xyz" (or the file of -i) and writes them to "fort.100" (or the
// file of -o); "so2w --help" lists the options.

#include <cerrno>
#include <cstdio>
#include <exception>
#include <malloc.h>
#include <new>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "blas.hpp"
#include "command_line.hpp"
#include "configuration.hpp"
#include "error.hpp"
#include "floating_point_mode.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"
#include "progress.hpp"
#include "results.hpp"
#include "run_driver.hpp"
#include "signals.hpp"
#include "standard_streams.hpp"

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

// Shown on its own when asked for; without --progress, when standard error
// is a terminal and the run takes long.
so2w::ProgressMeter::Mode progress_mode(bool requested)
{
    if (requested) return so2w::ProgressMeter::Mode::on;
    return ::isatty(STDERR_FILENO) ? so2w::ProgressMeter::Mode::when_long : so2w::ProgressMeter::Mode::off;
}

std::size_t run(so2w::CommandLine& command, so2w::ProgressMeter& meter)
{
    command.options.progress = [&meter](std::size_t done, std::size_t total) {
        if (const auto line = meter.update(done, total, so2w::ProgressMeter::Clock::now()))
            std::fputs(line->c_str(), stderr);
    };
    command.options.reading_progress = [&meter, name = so2w::input_name(command.options.configuration_path)](
                                           std::size_t bytes_read, std::optional<std::size_t> size) {
        if (const auto line = meter.reading(name, bytes_read, size, so2w::ProgressMeter::Clock::now()))
            std::fputs(line->c_str(), stderr);
    };
    const std::size_t count =
        command.threads ? so2w::run_batch(command.options, *command.threads) : so2w::run_batch(command.options);
    if (const auto summary = meter.finish(count, so2w::ProgressMeter::Clock::now(),
                                          so2w::absolute_directory(so2w::parameter_root())))
        std::fputs(summary->c_str(), stderr);
    return count;
}

// --help, --version and --networks: the text on standard output, whose write errors are
// reported.
int print(const std::string& text)
{
    if (so2w::write_standard_output(text)) return 0;
    std::fprintf(stderr, "so2w: standard output: write error: %s\n", so2w::system_error_description(errno).c_str());
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    // First, before any file is opened: a closed standard stream must not
    // lend its number to a file of the run.
    if (!so2w::open_closed_standard_streams()) return 1;
    so2w::CommandLine command = so2w::parse_command_line(argc, argv);
    switch (command.action) {
    case so2w::CommandLine::Action::help: return print(command.text);
    case so2w::CommandLine::Action::version: return print(std::string("so2w ") + SO2W_VERSION + "\n");
    case so2w::CommandLine::Action::usage_error: std::fprintf(stderr, "so2w: %s\n", command.text.c_str()); return 2;
    case so2w::CommandLine::Action::run:
    case so2w::CommandLine::Action::networks: break;
    }
    so2w::install_signal_handlers();
    share_allocator_arenas_under_an_address_space_limit();
    so2w::set_flush_to_zero_mode();
    so2w::blas::use_single_thread();
    so2w::ProgressMeter meter(progress_mode(command.progress), so2w::ProgressMeter::Clock::now(),
                              ::isatty(STDERR_FILENO) != 0);
    // A message starts on a line of its own after a progress line.
    const auto report = [&meter](const char* prefix, const char* message) {
        std::fprintf(stderr, "%s%s%s\n", meter.break_line().c_str(), prefix, message);
        return 1;
    };
    try {
        if (command.action == so2w::CommandLine::Action::networks) {
            if (command.options.parameter_root) so2w::set_parameter_root(*command.options.parameter_root);
            return print(so2w::network_sets_description());
        }
        run(command, meter);
    } catch (const so2w::LimitStop& stop) {
        return report("", stop.what());
    } catch (const so2w::Error& error) {
        return report("so2w: ", error.what());
    } catch (const std::bad_alloc&) {
        return report("so2w: ", "out of memory");
    } catch (const std::exception& error) {
        return report("so2w: ", error.what());
    }
    return 0;
}
