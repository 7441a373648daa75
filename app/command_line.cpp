#include "command_line.hpp"

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>

#include "output_paths.hpp"
#include "thread_count.hpp"

namespace so2w {

namespace {

constexpr const char* usage =
    "usage: so2w [-i FILE] [-o FILE] [-w DIR] [-j N] [--format auto|free|xyz|extxyz] "
    "[--extxyz FILE [--forces]] [--progress] [--help] [--version]";

const std::map<std::string, InputFormat> format_names = {
    {"auto", InputFormat::automatic}, {"free", InputFormat::free}, {"xyz", InputFormat::xyz},
    {"extxyz", InputFormat::extended_xyz}};

std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const argv[])
{
    CommandLine command;
    RunOptions& options = command.options;
    CLI::App app("Evaluates the energy and dipole terms of SO2.(H2O)2 for every configuration of the input "
                 "file and writes them to the results file.",
                 "so2w");
    app.add_option("-i,--input", options.configuration_path, "configuration file (- for standard input)")
        ->type_name("FILE")
        ->capture_default_str();
    app.add_option("-o,--output", options.results_path, "results file (- for standard output)")->type_name("FILE")->capture_default_str();
    std::string parameter_root = "../weights/";
    CLI::Option* const root_option =
        app.add_option("-w,--weights", parameter_root, "parameter root: the networks' parameter files under it")
            ->type_name("DIR")
            ->capture_default_str();
    unsigned threads = 0;
    CLI::Option* const threads_option =
        app.add_option("-j,--threads", threads, "threads (default: the library's)")
            ->type_name("N")
            ->check(CLI::Range(1U, max_thread_count));
    std::string format = "auto";
    app.add_option("--format", format, "input format (auto: told by the first records)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"auto", "free", "xyz", "extxyz"}))
        ->capture_default_str();
    CLI::Option* const extxyz_option =
        app.add_option("--extxyz", options.extended_xyz_path,
                       "extended XYZ output: the frames with their energies and dipoles")
            ->type_name("FILE");
    app.add_flag("--forces", options.forces, "with --extxyz: the forces as a per-atom property")
        ->needs(extxyz_option);
    app.add_flag("--progress", command.progress,
                 "show progress on standard error (the default when it is a terminal and the run is long)");
    bool version = false;
    app.add_flag("--version", version, "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        command.action = CommandLine::Action::help;
        command.text = app.help();
        return command;
    } catch (const CLI::ParseError& error) {
        command.action = CommandLine::Action::usage_error;
        command.text = one_line(error.what()) + "; " + usage;
        return command;
    }
    if (version) {
        command.action = CommandLine::Action::version;
        return command;
    }
    // Two outputs into one file would be written over each other.
    if (!options.extended_xyz_path.empty() && same_output(options.results_path, options.extended_xyz_path)) {
        command.action = CommandLine::Action::usage_error;
        command.text = "-o and --extxyz name one file, " + options.extended_xyz_path + "; " + usage;
        return command;
    }
    if (root_option->count() > 0) options.parameter_root = parameter_root;
    if (threads_option->count() > 0) command.threads = threads;
    options.format = format_names.at(format);
    return command;
}

}  // namespace so2w
