/*
 * Builds the settings so2w-driver runs from. CLI11 splits the arguments and keeps nearly all
 * values as text; the code after the parse then checks and converts them in the order server
 * address, units, atom order, timeouts, threads, and the first failure becomes the one message
 * returned. Options the driver cannot do without are tested by hand instead of being marked
 * required in CLI11, so that --version works alone and the messages can say what is needed. Two
 * tables pair the unit and timeout options with the members they fill, and the local arrays follow
 * the tables' order.
 */
#include "driver_command_line.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

#include <CLI/CLI.hpp>

#include "command_line_parts.hpp"
#include "thread_count.hpp"

namespace so2w {

namespace {

constexpr const char* driver_usage =
    "usage: so2w-driver (--unix NAME | --host HOST --port PORT) --length-unit L --energy-unit E "
    "--dipole-unit D --order cluster|molecule [-w DIR] [-j N] [--extras] [--reconnect S] [--idle-timeout S] "
    "[--connect-timeout S] [--help] [--version]";

std::string described(const std::string& text) { return wrapped(text, help_width - description_column); }

// Seconds: a finite real from 0 to max_timeout_seconds, the whole argument,
// in milliseconds rounded up (a positive time never becomes zero).
std::optional<std::chrono::milliseconds> seconds_option(const std::string& value)
{
    // Reads the number without the leading '+' that unit_option allows: from_chars refuses it, so
    // "+5" is no valid time.
    double seconds = -1.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Written as !(seconds >= 0.0) so that "nan", which from_chars reads without an error, is
    // refused too; "inf" fails the upper limit. A tail such as "5s" leaves end short of the last
    // character.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(seconds >= 0.0) ||
        seconds > max_timeout_seconds)
        return std::nullopt;
    // "1.5" gives 1500 ms and "0.0001" gives ceil(0.1) = 1 ms. Plain truncation would make the
    // latter 0, which for --idle-timeout means waiting without end. The limit checked above keeps
    // the product at 1e9 or less, well within long long.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

struct UnitOption {
    const char* name;
    const char* quantity;
    const char* type_name;
    const char* unit;
    const char* example;
    // The member of NetworkUnits that the parsed factor is stored in.
    double NetworkUnits::*factor;
};

// The row index is shared with unit_values and unit_option_of in the parser, and missing units are
// named in this order.
constexpr UnitOption unit_options[] = {
    {"--length-unit", "length unit", "L", "Å", "1 for Å, 0.529177 for bohr", &NetworkUnits::length},
    {"--energy-unit", "energy unit", "E", "eV", "0.0433641 for kcal/mol, 27.2114 for hartree", &NetworkUnits::energy},
    {"--dipole-unit", "dipole unit", "D", "e·Å", "0.2081943 for debye", &NetworkUnits::dipole},
};

struct SecondsOption {
    const char* name;
    std::chrono::milliseconds DriverCommandLine::*value;
};

// The order is fixed by the parser, which registers these options by hand at indices 0, 1 and 2.
// Swapping two rows here alone would store one option's time in another's member and name the
// wrong option in errors.
constexpr SecondsOption seconds_options[] = {
    {"--reconnect", &DriverCommandLine::reconnect},
    {"--idle-timeout", &DriverCommandLine::idle_timeout},
    {"--connect-timeout", &DriverCommandLine::connect_timeout},
};

}  // namespace

DriverCommandLine parse_driver_command_line(int argc, const char* const argv[])
{
    // Members whose options are not given keep the defaults of the struct, among them the three
    // timeouts.
    DriverCommandLine command;
    CLI::App app(wrapped("Answers an i-PI server (i-PI, ASE's SocketIOCalculator) over a socket with the energy "
                         "and forces of SO2.(H2O)2 for each geometry it sends, in atomic units.",
                         help_width),
                 "so2w-driver");
    app.get_formatter()->column_width(description_column);
    app.footer(wrapped("Exit status: 0 when the server sends EXIT; 1 for any failure (the server gone, a message "
                       "refused, a timeout), said in one line on standard error; 2 for a usage error. "
                       "Documentation: README.md and docs/ in the sources.",
                       help_width));
    std::string unix_name;
    CLI::Option* const unix_option =
        app.add_option("--unix", unix_name, described("the server's UNIX socket /tmp/ipi_NAME"))->type_name("NAME");
    std::string host;
    CLI::Option* const host_option =
        app.add_option("--host", host, described("the server's TCP host (with --port)"))->type_name("HOST");
    std::string port;
    CLI::Option* const port_option =
        app.add_option("--port", port, described("the server's TCP port (with --host)"))->type_name("PORT");
    // Shown as the default in the help, but copied to the result only if -w was given; otherwise
    // command.parameter_root stays empty and the caller sets no root.
    std::string parameter_root = "../weights/";
    CLI::Option* const root_option =
        app.add_option("-w,--weights", parameter_root, described("parameter root: the networks' parameter files under it"))
            ->type_name("DIR")
            ->capture_default_str();
    std::string threads;
    CLI::Option* const threads_option =
        app.add_option("-j,--threads", threads,
                       described("threads, 0 for every CPU (default: SO2W_NUM_THREADS, or else every CPU); "
                                 "with --extras, two or more evaluate the forces and the terms side by side"))
            ->type_name("N");
    // CLI11 holds references to these strings until app.parse has filled them, so they live in a
    // fixed array beside the app.
    std::string unit_values[std::size(unit_options)];
    CLI::Option* unit_option_of[std::size(unit_options)] = {};
    for (std::size_t u = 0; u < std::size(unit_options); ++u) {
        const UnitOption& unit = unit_options[u];
        unit_option_of[u] = app.add_option(unit.name, unit_values[u],
                                           described(std::string("the networks' ") + unit.quantity + " in " +
                                                     unit.unit + " (" + unit.example + "); needed"))
                                ->type_name(unit.type_name);
    }
    // Taken without a CLI11 check; the two accepted words are compared after the parse.
    std::string order;
    CLI::Option* const order_option =
        app.add_option("--order", order,
                       described("the atom order of the positions: cluster (S O1 O2 O3 O4 H1 H2 H3 H4) or "
                                 "molecule (S O O, O H H, O H H); needed"))
            ->type_name("ORDER");
    app.add_flag("--extras", command.extras,
                 described("send the terms' energies and dipoles and the total dipole (hartree, e·bohr) as JSON "
                           "in the extra string (without: one blank)"));
    std::string seconds_values[std::size(seconds_options)];
    CLI::Option* seconds_option_of[std::size(seconds_options)] = {};
    seconds_option_of[0] = app.add_option("--reconnect", seconds_values[0],
                                          described("when the server goes away, try to connect again this long "
                                                    "(default 0: end at once)"))
                               ->type_name("S");
    seconds_option_of[1] =
        app.add_option("--idle-timeout", seconds_values[1],
                       described("end when the server is silent this long (default 0: wait without end)"))
            ->type_name("S");
    seconds_option_of[2] =
        app.add_option("--connect-timeout", seconds_values[2],
                       described("keep trying the first connection this long (default 10)"))
            ->type_name("S");
    bool version = false;
    app.add_flag("--version", version, described("print the version and exit"));
    // Puts the cause before the usage on one line and returns a copy of command, which may already
    // hold some parsed values.
    const auto usage_error = [&](const std::string& cause) {
        command.action = DriverCommandLine::Action::usage_error;
        command.text = cause + "; " + driver_usage;
        return command;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // This handler has to stand before that of ParseError, the base class of CallForHelp, for
        // --help to give the help text.
        command.action = DriverCommandLine::Action::help;
        command.text = app.help();
        return command;
    } catch (const CLI::ParseError& error) {
        return usage_error(one_line(error.what()));
    }
    // Tested before the needed options, so that "so2w-driver --version" works without a server,
    // units or atom order.
    if (version) {
        command.action = DriverCommandLine::Action::version;
        return command;
    }
    // True if either half of the pair is given, so that a lone --host or --port gets a message
    // naming its missing partner, and either one conflicts with --unix.
    const bool tcp = host_option->count() > 0 || port_option->count() > 0;
    if (unix_option->count() > 0 && tcp)
        return usage_error("--unix and --host/--port name the server two ways: give one of them");
    if (unix_option->count() > 0) {
        // An empty problem means the name is accepted; otherwise it holds the reason that the
        // message quotes. tcp_port_problem below is used the same way.
        if (const std::string problem = unix_socket_name_problem(unix_name); !problem.empty())
            return usage_error("--unix: '" + unix_name + "': " + problem);
        // The members are filled by position: kind, UNIX name, host, port. The fields of the other
        // kind of address are left empty.
        command.address = {ServerAddress::Kind::unix_socket, unix_name, "", ""};
    } else if (tcp) {
        if (host_option->count() == 0) return usage_error("--port needs --host");
        if (port_option->count() == 0) return usage_error("--host needs --port");
        if (host.empty()) return usage_error("--host: the host is empty");
        if (const std::string problem = tcp_port_problem(port); !problem.empty())
            return usage_error("--port: '" + port + "' is " + problem);
        // The port is passed on as the text typed; it was checked but not converted.
        command.address = {ServerAddress::Kind::tcp, "", host, port};
    } else {
        return usage_error("the server is needed: --unix NAME or --host HOST --port PORT");
    }
    // All three units are needed in every run here. Missing ones are collected and named together
    // after the loop, but a malformed value returns at once: with "--energy-unit x" alone, the
    // message is about x and not about the two absent units.
    std::string missing;
    for (std::size_t u = 0; u < std::size(unit_options); ++u) {
        const UnitOption& unit = unit_options[u];
        if (unit_option_of[u]->count() == 0) {
            missing += std::string(missing.empty() ? "" : ", ") + unit.name;
            continue;
        }
        const std::optional<double> factor = unit_option(unit_values[u]);
        if (!factor)
            return usage_error(std::string(unit.name) + ": '" + unit_values[u] +
                               "' is not a positive finite number (the networks' " + unit.quantity + " in " +
                               unit.unit + ")");
        command.units.*unit.factor = *factor;
    }
    if (!missing.empty())
        return usage_error("the networks' units are needed (in Å, eV and e·Å): " + missing);
    // The struct's default order is cluster, but it is not used silently: forces paired with the
    // wrong atoms would not show up as an error, so the user has to name the order.
    if (order_option->count() == 0) return usage_error("--order is needed: cluster or molecule");
    if (order == "cluster")
        command.order = AtomOrder::cluster;
    else if (order == "molecule")
        command.order = AtomOrder::molecule;
    else
        return usage_error("--order: '" + order + "' is neither cluster nor molecule");
    for (std::size_t s = 0; s < std::size(seconds_options); ++s) {
        // An absent option leaves its default, 10000 ms for --connect-timeout, while an explicit 0
        // replaces it.
        if (seconds_option_of[s]->count() == 0) continue;
        const std::optional<std::chrono::milliseconds> value = seconds_option(seconds_values[s]);
        // The limit is spelled out in this message, so it has to be changed together with
        // max_timeout_seconds.
        if (!value)
            return usage_error(std::string(seconds_options[s].name) + ": '" + seconds_values[s] +
                               "' is not a number of seconds from 0 to 1000000");
        command.*seconds_options[s].value = *value;
    }
    // Without -j the optional stays empty, and the caller then asks thread_count() for the number.
    if (threads_option->count() > 0) {
        command.threads = thread_count_option(threads);
        if (!command.threads)
            return usage_error("-j: '" + threads + "' is not a thread count (a whole number from 0 to " +
                               std::to_string(max_thread_count) + ")");
    }
    if (root_option->count() > 0) command.parameter_root = parameter_root;
    return command;
}

}  // namespace so2w
