/*
 * Turns the arguments of so2w and so2w-mpi into a CommandLine and prints nothing itself. CLI11
 * splits the arguments and stores the values in RunOptions or in local strings; after the parse,
 * the values taken as text are converted and the rules CLI11 was not given are checked by hand.
 * The first problem found ends the work with one message and the usage, so the order of the checks
 * decides which message the user sees. The text and number helpers at the top also serve the
 * parser of so2w-driver.
 */
#include "command_line.hpp"
#include "command_line_parts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "error.hpp"
#include "output_paths.hpp"
#include "thread_count.hpp"
#include "threads.hpp"

namespace so2w {

std::string one_line(std::string text)
{
    // Line feeds become spaces one for one and the trailing spaces are then dropped: "a\nb\n"
    // gives "a b". A text of line feeds alone gives an empty string.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Fills lines greedily: a word joins the current line if it fits there with its space, or else
// starts the next. Widths are counted in bytes, so a line with Å or · (two bytes each in UTF-8)
// looks shorter than width on the screen. Reading by words also folds runs of blanks and line
// feeds already in the text into single spaces.
std::string wrapped(const std::string& text, std::size_t width)
{
    std::istringstream words(text);
    std::string result;
    std::string line;
    for (std::string word; words >> word;) {
        // With width 10, "aaaa bbbb cccc" holds 9 bytes after two words; 9 + 1 + 4 = 14 is too
        // long, so cccc starts a new line. Without the test for an empty line, an overlong first
        // word would leave a blank line above it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            result += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still pending here and gets no line feed; an empty text gives an empty
    // string.
    return result + line;
}

std::optional<unsigned> thread_count_option(const std::string& value)
{
    try {
        // A bad value arrives as an Error; it becomes an empty optional because the callers word
        // their own message around the text typed. Other exceptions pass through.
        return parse_thread_count(value);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<double> unit_option(const std::string& value)
{
    const char* first = value.data();
    const char* const last = value.data() + value.size();
    // from_chars accepts no leading '+', so one is skipped here: "+0.5" reads as 0.5.
    if (first != last && *first == '+') ++first;
    double factor = 0.0;
    const auto [end, error] = std::from_chars(first, last, factor);
    // from_chars reads "inf" and "nan" without an error, hence the isfinite test. The test of end
    // refuses a tail, as in "1.5x"; an empty argument and an overflow such as "1e999" are refused
    // by the error code.
    if (error != std::errc() || end != last || !std::isfinite(factor) || factor <= 0.0) return std::nullopt;
    return factor;
}

namespace {

constexpr const char* so2w_usage =
    "usage: so2w [-i FILE] [-o FILE] [-w DIR] [-j N] [--format auto|free|xyz|extxyz] "
    "[--extxyz FILE --length-unit L --energy-unit E --dipole-unit D [--forces]] [--progress] [--networks] "
    "[--help] [--version]";
constexpr const char* mpi_usage =
    "usage: so2w-mpi [-i FILE] [-o FILE] [-w DIR] [-j N] [--format auto|free|xyz|extxyz] "
    "[--progress] [--networks] [--help] [--version]";

// An option's description, wrapped to the column the formatter puts it in.
std::string described(const std::string& text) { return wrapped(text, help_width - description_column); }

// The keys have to match the IsMember list of --format: the lookup uses at(), which throws for a
// name that is not here.
const std::map<std::string, InputFormat> format_names = {
    {"auto", InputFormat::automatic}, {"free", InputFormat::free}, {"xyz", InputFormat::xyz},
    {"extxyz", InputFormat::extended_xyz}};

// The unit options of the extended XYZ file, in the order they are named.
struct UnitOption {
    const char* name;
    const char* quantity;
    const char* type_name;
    const char* unit;     // of the extended XYZ file
    const char* example;  // a common networks' unit
    // The member that receives the parsed factor, so that one loop can fill all three units.
    double ExtendedXyzUnits::*factor;
};

// A row's index is also its index in unit_values and unit_option_of of parse_command_line. The row
// order is the order in which missing units are named.
constexpr UnitOption unit_options[] = {
    {"--length-unit", "length unit", "L", "Å", "1 for Å, 0.529177 for bohr", &ExtendedXyzUnits::length},
    {"--energy-unit", "energy unit", "E", "eV", "0.0433641 for kcal/mol, 27.2114 for hartree", &ExtendedXyzUnits::energy},
    {"--dipole-unit", "dipole unit", "D", "e·Å", "0.2081943 for debye", &ExtendedXyzUnits::dipole},
};

}  // namespace

CommandLine parse_command_line(int argc, const char* const argv[], Program program)
{
    const bool mpi = program == Program::so2w_mpi;
    const char* const usage = mpi ? mpi_usage : so2w_usage;
    CommandLine command;
    // An alias into the result: CLI11 writes the paths and --forces straight into command.
    RunOptions& options = command.options;
    CLI::App app(wrapped(mpi ? "Evaluates the energy and dipole terms of SO2.(H2O)2 for every configuration of the "
                               "input file over the ranks of an MPI job and writes the results file of so2w."
                             : "Evaluates the energy and dipole terms of SO2.(H2O)2 for every configuration of the "
                               "input file and writes them to the results file.",
                         help_width),
                 mpi ? "so2w-mpi" : "so2w");
    app.get_formatter()->column_width(description_column);
    app.footer(wrapped(std::string("Exit status: 0 for a complete run; 1 for any failure, said in one line on "
                                   "standard error") +
                           (mpi ? " by rank 0" : "") +
                           "; 2 for a usage error. Documentation: README.md and docs/ in the sources.",
                       help_width));
    app.add_option("-i,--input", options.configuration_path, described("configuration file (- for standard input)"))
        ->type_name("FILE")
        ->capture_default_str();
    app.add_option("-o,--output", options.results_path,
                   described("results file, in the networks' units (- for standard output)"))
        ->type_name("FILE")
        ->capture_default_str();
    // This default is only for the help text. options.parameter_root is set at the end and only if
    // -w was given, so an absent -w stays distinguishable from one that names this directory.
    std::string parameter_root = "../weights/";
    CLI::Option* const root_option =
        app.add_option("-w,--weights", parameter_root, described("parameter root: the networks' parameter files under it"))
            ->type_name("DIR")
            ->capture_default_str();
    // Kept as text so that thread_count_option judges it and the error message can quote what was
    // typed.
    std::string threads;
    CLI::Option* const threads_option =
        app.add_option("-j,--threads", threads,
                       described(std::string("threads") + (mpi ? " per rank" : "") + ", 0 for every CPU" +
                                 (mpi ? " of the rank's affinity mask" : "") + " (default: SO2W_NUM_THREADS, or " +
                                 "else every CPU" + (mpi ? " of the mask" : "") + ")"))
            ->type_name("N");
    std::string format = "auto";
    app.add_option("--format", format, described("input format (auto: told by the first records)"))
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"auto", "free", "xyz", "extxyz"}))
        ->capture_default_str();
    CLI::Option* const extxyz_option =
        app.add_option("--extxyz", options.extended_xyz_path,
                       described("extended XYZ output: the frames with their energies and dipoles in Å, "
                                 "eV and e·Å, converted by the three units below (all needed)"))
            ->type_name("FILE");
    // CLI11 keeps references to these strings and fills them during app.parse, so they must stay
    // in place until then. A fixed array does not move its elements, as a growing vector could.
    std::string unit_values[std::size(unit_options)];
    CLI::Option* unit_option_of[std::size(unit_options)] = {};
    for (std::size_t u = 0; u < std::size(unit_options); ++u) {
        const UnitOption& unit = unit_options[u];
        unit_option_of[u] =
            app.add_option(unit.name, unit_values[u],
                           described(std::string("the networks' ") + unit.quantity + " in " + unit.unit + " (" +
                                     unit.example + ")"))
                ->type_name(unit.type_name);
    }
    CLI::Option* const forces_option =
        app.add_flag("--forces", options.forces, described("with --extxyz: the forces (eV/Å) as a per-atom property"));
    // so2w-mpi takes the extended XYZ options so that they are refused by
    // name, but does not show them.
    std::vector<std::pair<CLI::Option*, std::string>> extended_xyz_options = {{extxyz_option, "--extxyz"}};
    for (std::size_t u = 0; u < std::size(unit_options); ++u)
        extended_xyz_options.emplace_back(unit_option_of[u], unit_options[u].name);
    extended_xyz_options.emplace_back(forces_option, "--forces");
    // An empty group name hides an option from the help. The needs rule covers one direction only;
    // --extxyz without its units is caught after the parse, where one message can name every
    // missing unit. In so2w-mpi the rule is left out, since --forces alone would otherwise be
    // refused for lacking --extxyz, which that program does not take either.
    for (const auto& [option, name] : extended_xyz_options)
        if (mpi)
            option->group("");
        else if (option != extxyz_option)
            option->needs(extxyz_option);
    app.add_flag("--progress", command.progress,
                 described(mpi ? "show progress on standard error: rank 0's reading and rank 0's own range as "
                                 "it goes, then a summary of every rank's (the default when it is a terminal and "
                                 "the run is long)"
                               : "show progress on standard error (the default when it is a terminal and the "
                                 "run is long)"));
    bool networks = false;
    app.add_flag("--networks", networks,
                 described("print the networks of the parameter root (files, layer sizes, SHA-256 digests) and exit"));
    bool version = false;
    app.add_flag("--version", version, described("print the version and exit"));
    // Values parsed so far stay in the returned copy; action is what tells the caller not to run.
    const auto usage_error = [&](const std::string& cause) {
        command.action = CommandLine::Action::usage_error;
        command.text = cause + "; " + usage;
        return command;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to come first, or --help would
        // end as a usage error.
        command.action = CommandLine::Action::help;
        command.text = app.help();
        // The hidden options' group leaves a second blank line before the footer.
        for (std::size_t at; (at = command.text.find("\n\n\n")) != std::string::npos;) command.text.erase(at, 1);
        return command;
    } catch (const CLI::ParseError& error) {
        return usage_error(one_line(error.what()));
    }
    // An error found by CLI11, such as an unknown option, has already won over --version. The
    // checks below have not run yet, so "-j x --version" still gives the version.
    if (version) {
        command.action = CommandLine::Action::version;
        return command;
    }
    if (mpi)
        for (const auto& [option, name] : extended_xyz_options)
            if (option->count() > 0)
                return usage_error(name + " is for so2w only: so2w-mpi writes no extended XYZ file");
    if (extxyz_option->count() > 0) {
        // Missing units are gathered over the whole loop, while a malformed value returns at once.
        // With only --length-unit 1 given, missing ends as "--energy-unit, --dipole-unit" and
        // missing_units as "eV, e·Å".
        std::string missing;
        std::string missing_units;
        for (std::size_t u = 0; u < std::size(unit_options); ++u) {
            const UnitOption& unit = unit_options[u];
            if (unit_option_of[u]->count() == 0) {
                missing += std::string(missing.empty() ? "" : ", ") + unit.name;
                missing_units += std::string(missing_units.empty() ? "" : ", ") + unit.unit;
                continue;
            }
            const std::optional<double> factor = unit_option(unit_values[u]);
            if (!factor)
                return usage_error(std::string(unit.name) + ": '" + unit_values[u] +
                                   "' is not a positive finite number (the networks' " + unit.quantity + " in " +
                                   unit.unit + ")");
            options.extended_xyz_units.*unit.factor = *factor;
        }
        if (!missing.empty())
            return usage_error("--extxyz writes Å, eV and e·Å and needs the networks' units: " + missing + " (in " +
                               missing_units + ")");
    }
    // Two outputs into one file would be written over each other.
    if (!options.extended_xyz_path.empty() && same_output(options.results_path, options.extended_xyz_path))
        return usage_error("-o and --extxyz name one file, " + options.extended_xyz_path);
    if (threads_option->count() > 0) {
        command.threads = thread_count_option(threads);
        if (!command.threads)
            return usage_error("-j: '" + threads + "' is not a thread count (a whole number from 0 to " +
                               std::to_string(max_thread_count) + ")");
    }
    if (root_option->count() > 0) options.parameter_root = parameter_root;
    options.format = format_names.at(format);
    // Set after all the checks, so --networks beside a bad option is still a usage error. The
    // parameter root is already in options, where the caller needs it to find the networks.
    if (networks) command.action = CommandLine::Action::networks;
    return command;
}

}  // namespace so2w
