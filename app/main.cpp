// so2w: evaluates the energy and dipole terms of every configuration in
// "min-02.xyz" (or the file of -i) and writes them to "fort.100" (or the
// file of -o); "so2w --help" lists the options.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "command_line.hpp"
#include "configuration.hpp"
#include "error.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"
#include "program_start.hpp"
#include "progress.hpp"
#include "results.hpp"
#include "run_driver.hpp"
#include "standard_streams.hpp"

namespace {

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
    if (!so2w::start_program()) return 1;
    so2w::CommandLine command = so2w::parse_command_line(argc, argv);
    switch (command.action) {
    case so2w::CommandLine::Action::help: return print(command.text);
    case so2w::CommandLine::Action::version: return print(std::string("so2w ") + SO2W_VERSION + "\n");
    case so2w::CommandLine::Action::usage_error: std::fprintf(stderr, "so2w: %s\n", command.text.c_str()); return 2;
    case so2w::CommandLine::Action::run:
    case so2w::CommandLine::Action::networks: break;
    }
    so2w::prepare_run();
    so2w::ProgressMeter meter(so2w::progress_mode(command.progress), so2w::ProgressMeter::Clock::now(),
                              so2w::standard_error_is_a_terminal());
    int status = 0;
    const std::optional<std::string> failure = so2w::failure_of([&] {
        if (command.action == so2w::CommandLine::Action::networks) {
            if (command.options.parameter_root) so2w::set_parameter_root(*command.options.parameter_root);
            status = print(so2w::network_sets_description());
            return;
        }
        run(command, meter);
    });
    if (!failure) return status;
    // A message starts on a line of its own after a progress line.
    std::fprintf(stderr, "%s%s\n", meter.break_line().c_str(), failure->c_str());
    return 1;
}
