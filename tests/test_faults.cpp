// Hostile input and faults, run against the real program in temporary
// directories. Every failure must give exit status 1 and exactly one line on
// standard error naming the file, the line where there is one, the cause
// and the unit; a failure leaves the results file as it was (absent stays
// absent, an earlier file keeps its content) and no temporary file behind.

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "free_format.hpp"
#include "network_sets.hpp"
#include "results.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using so2w::testing::read_file;
using so2w::testing::run_so2w;
using so2w::testing::TemporaryDirectory;
using so2w::testing::write_file;

constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr std::size_t record_length = so2w::results_record_length;
const std::string earlier_results = "results of an earlier run\n";

// One tree of small random networks for the whole file, copied into each
// case that needs one; the directory that holds the sets' directories.
const fs::path& network_template()
{
    static const TemporaryDirectory directory;
    static const fs::path weights = [] {
        so2w::testing::make_networks(directory / "weights", {"net1=3-4-1", "net2=58-4-1", "net3=727-4-1",
                                                             "net_dms1=4-4-1", "net_dms2=19-4-1", "net_dms3=43-4-1"});
        return directory / "weights";
    }();
    return weights;
}

// Two plausible configurations as make_geometries writes them.
const std::string& two_configurations()
{
    static const std::string text = [] {
        const TemporaryDirectory directory;
        so2w::testing::make_geometries(directory / "min-02.xyz", 2, 11);
        return read_file(directory / "min-02.xyz");
    }();
    return text;
}

// A working directory run/ with the parameter tree at weights/ beside it,
// so that "../weights/" finds it.
class Workspace {
public:
    Workspace() { fs::create_directories(run()); }
    fs::path run() const { return root_ / "run"; }
    fs::path results() const { return run() / "fort.100"; }
    fs::path configuration() const { return run() / "min-02.xyz"; }
    fs::path parameter_file(const so2w::NetworkLimits& limits, int k) const
    {
        return so2w::parameter_file_name(limits, k, (root_ / "weights").string() + "/");
    }
    void copy_networks() const
    {
        fs::copy(network_template(), root_ / "weights", fs::copy_options::recursive);
    }
    void write_configuration(const std::string& text) const { write_file(configuration(), text); }
    // The usual setting for a parameter-file fault: a valid run whose
    // networks load during the first configuration.
    void valid_run() const
    {
        copy_networks();
        write_configuration(two_configurations());
    }

private:
    TemporaryDirectory root_;
};

// What must become of the results file.
enum class ResultsFile {
    absent,     // none before the run, none after
    unchanged,  // an earlier file keeps its content
    written,    // the run wrote its records
    emptied,    // no configurations: an earlier file is replaced by an empty one
    as_set_up,  // the setup put its own file there; checked by the case
    // Either the run completes (status 0, nothing on standard error, its
    // records written) or it ends with the case's status and messages and
    // the earlier file keeps its content: for limits and signals whose
    // effect depends on the machine or the moment.
    complete_or_unchanged,
};

struct FaultCase {
    std::string name;
    std::function<void(const Workspace&)> setup;
    int exit_status;
    // Substrings of the one line on standard error; none: nothing is written.
    std::vector<std::string> messages;
    ResultsFile results;
    bool whole_line = false;  // the line is exactly messages[0]
    std::function<void(const Workspace&)> verify = {};
    // Limits the program runs under, and what the test does while it runs;
    // with either, a program ended by signal s has the status 128 + s.
    so2w::testing::ChildLimits limits = {};
    std::function<void(const Workspace&, pid_t)> while_running = {};
    // The program's arguments (none: it runs as without options) and its
    // standard streams.
    std::vector<std::string> arguments = {};
    so2w::testing::ChildStreams streams = {};
    // What standard output must hold, read through a pipe (streams.output).
    std::function<std::string()> standard_output = {};
};

bool has_streams(const so2w::testing::ChildStreams& streams)
{
    using Kind = so2w::testing::ChildStreams::Kind;
    return streams.input != Kind::inherited || streams.output != Kind::inherited || streams.error_closed;
}

// The temporary files of outputs in the workspace's run directory and below.
std::vector<fs::path> temporary_files(const Workspace& workspace)
{
    return so2w::testing::temporary_files(workspace.run());
}

bool has_limits(const so2w::testing::ChildLimits& limits)
{
    return limits.address_space >= 0 || limits.file_size >= 0 || limits.processes >= 0 || limits.cpus > 0 ||
           limits.as_nobody;
}

using so2w::testing::address_sanitizer;

// The program under the case's limits; the workspace belongs to nobody when
// the program runs as nobody.
so2w::testing::ProgramResult run_limited(const FaultCase& fault, const Workspace& workspace)
{
    // The leak checker needs a thread of its own at exit, which a limit on
    // processes may refuse: off for that child, the environment restored after.
    struct LeakCheckerOff {
        explicit LeakCheckerOff(bool off) : off(off)
        {
            if (!off) return;
            if (const char* value = std::getenv("LSAN_OPTIONS")) saved = value;
            ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
        }
        ~LeakCheckerOff()
        {
            if (off && saved) ::setenv("LSAN_OPTIONS", saved->c_str(), 1);
            else if (off) ::unsetenv("LSAN_OPTIONS");
        }
        bool off;
        std::optional<std::string> saved;
    } const leak_checker_off(address_sanitizer && fault.limits.processes >= 0);
    uid_t user = 0;
    gid_t group = 0;
    std::string program = SO2W_EXECUTABLE;
    if (fault.limits.as_nobody && so2w::testing::nobody_ids(user, group)) {
        const fs::path root = workspace.run().parent_path();
        // A copy in the workspace (the program links no library of the
        // build): nobody may not reach the build tree, in a clone in a
        // directory of mode 700.
        program = (root / "so2w").string();
        fs::copy_file(SO2W_EXECUTABLE, program);
        ::lchown(root.c_str(), user, group);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            ::lchown(entry.path().c_str(), user, group);
    }
    const so2w::testing::ChildResult child = so2w::testing::run_program_limited(
        program, fault.arguments, workspace.run(), fault.limits,
        [&](pid_t pid) {
            if (fault.while_running) fault.while_running(workspace, pid);
        },
        fault.streams);
    EXPECT_FALSE(child.hung) << "the program did not end within " << fault.limits.watchdog_seconds << " s";
    return {child.signal != 0 ? 128 + child.signal : child.exit_status, child.standard_error, child.standard_output};
}

void run_case(const FaultCase& fault)
{
    SCOPED_TRACE(fault.name);
    const Workspace workspace;
    fault.setup(workspace);
    const std::vector<fs::path> temporaries_before = temporary_files(workspace);
    if (fault.results == ResultsFile::unchanged || fault.results == ResultsFile::emptied ||
        fault.results == ResultsFile::complete_or_unchanged)
        write_file(workspace.results(), earlier_results);

    const so2w::testing::ProgramResult result =
        has_limits(fault.limits) || fault.while_running || has_streams(fault.streams)
            ? run_limited(fault, workspace)
            : so2w::testing::run_program(SO2W_EXECUTABLE, fault.arguments, workspace.run());
    const bool completed = fault.results == ResultsFile::complete_or_unchanged && result.exit_status == 0;
    EXPECT_EQ(result.exit_status, completed ? 0 : fault.exit_status) << result.standard_error;
    const std::string& line = result.standard_error;
    if (fault.messages.empty() || completed) {
        EXPECT_EQ(line, "");
    } else {
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_TRUE(line.ends_with('\n')) << line;
        for (const std::string& message : fault.messages)
            EXPECT_NE(line.find(message), std::string::npos) << "expected '" << message << "' in: " << line;
        if (fault.whole_line) {
            EXPECT_EQ(line, fault.messages.front() + "\n");
        }
    }

    EXPECT_EQ(temporary_files(workspace), temporaries_before) << "a temporary file of the run stayed";
    const fs::file_status status = fs::symlink_status(workspace.results());
    switch (completed ? ResultsFile::written : fault.results) {
    case ResultsFile::absent:
        EXPECT_FALSE(fs::exists(status)) << "a results file appeared";
        break;
    case ResultsFile::unchanged:
    case ResultsFile::complete_or_unchanged:
        ASSERT_TRUE(fs::is_regular_file(status)) << "the earlier results file is gone";
        EXPECT_EQ(read_file(workspace.results()), earlier_results);
        break;
    case ResultsFile::written: {
        ASSERT_TRUE(fs::is_regular_file(status));
        const std::size_t size = fs::file_size(workspace.results());
        EXPECT_TRUE(size > 0 && size % record_length == 0) << size << " bytes of results";
        break;
    }
    case ResultsFile::emptied:
        ASSERT_TRUE(fs::is_regular_file(status));
        EXPECT_EQ(fs::file_size(workspace.results()), 0u);
        break;
    case ResultsFile::as_set_up:
        break;
    }
    if (fault.standard_output) {
        EXPECT_TRUE(result.standard_output == fault.standard_output())
            << "other text on standard output: " << result.standard_output.size() << " bytes";
    }
    if (fault.verify) fault.verify(workspace);
}

std::string configuration_error(std::size_t line, const std::string& cause)
{
    return "min-02.xyz:" + std::to_string(line) + ": " + cause + " (unit 1)";
}

// The cause of a message from inside block `configuration`: at its count
// record (atom 0) or at its atom record `atom`.
std::string while_reading(const std::string& cause, int configuration, int atom = 0)
{
    const std::string block = "configuration " + std::to_string(configuration);
    return cause + " while reading " +
           (atom == 0 ? "the count record of " + block : "atom " + std::to_string(atom) + " of " + block);
}

// The message for a value longer than the reader takes, shown by its first
// 40 characters.
std::string too_long(const std::string& first_characters)
{
    return "value '" + first_characters + "...' is longer than the limit of 65536 characters";
}

// Reading an endless value must stop at the length limit: the largest
// resident size of the programs run so far stays far below what holding the
// value would take.
void expect_small_program(const Workspace&)
{
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 512 * 1024) << "kilobytes resident";
}

// Two CPUs, so that the reader works in parallel where it can, and the
// watchdog of a limited run.
so2w::testing::ChildLimits two_cpus()
{
    so2w::testing::ChildLimits limits;
    limits.cpus = 2;
    return limits;
}

std::string parameter_error(const so2w::NetworkLimits& limits, int k, std::size_t line, const std::string& cause)
{
    return so2w::parameter_file_name(limits, k) + ":" + std::to_string(line) + ": " + cause + " (unit 120)";
}

// The whole line of a limit stop in parameter file k of a set: the limit's
// line as it always was, then the file and the network.
std::string limit_stop(const std::string& limit, const so2w::NetworkLimits& limits, int k)
{
    return limit + " (" + so2w::parameter_file_name(limits, k) + ": network " + std::to_string(k) + " of " +
           limits.name + ")";
}

// The first configuration of the template with its count record replaced,
// as the second block of a file.
std::string second_block_with_count(const std::string& count)
{
    const std::string& text = two_configurations();
    const std::size_t second = text.find("\n9\n", 1) + 1;
    return text.substr(0, second) + count + text.substr(second + 1);
}

// Lines of text, each with its line feed.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1);
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::string first_lines(const std::vector<std::string>& lines, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += lines[i];
    return text;
}

// A net1 file with one hidden layer that declares declared_nodes nodes and
// holds the records of the first written_nodes of them, every node reading
// the three inputs and the bias slot. Any set whose term provides three
// inputs or more reads it the same way.
std::string net1_with_hidden_layer(long long declared_nodes, int written_nodes)
{
    const int weights = 4 * written_nodes + written_nodes + 1;
    std::string text = "1\n3\n" + std::to_string(declared_nodes) + "\n" + std::to_string(weights) + "\n";
    for (int m = 0; m <= 3; ++m) text += "0 1\n";
    for (int node = 0; node < written_nodes; ++node) text += "1 0 " + std::to_string(1 + 4 * node) + " 0\n";
    for (int i = 0; i < weights; ++i) text += "0.1\n";
    return text;
}

std::string binary_garbage(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
    return bytes;
}

TEST(Faults, ConfigurationFile)
{
    const std::string& valid = two_configurations();
    const std::string after_first_atom = valid.substr(valid.find('\n', 2) + 1);
    std::string forty_nuls;  // as a message shows them
    for (int i = 0; i < 40; ++i) forty_nuls += "\\x00";
    const std::vector<FaultCase> cases = {
        {"missing file", [](const Workspace&) {}, 1, {"min-02.xyz: file not found (unit 1)"}, ResultsFile::absent},
        {"missing file, earlier results", [](const Workspace&) {}, 1, {"min-02.xyz: file not found"},
         ResultsFile::unchanged},
        {"empty file", [](const Workspace& w) { w.write_configuration(""); }, 0, {}, ResultsFile::emptied},
        {"blank records only", [](const Workspace& w) { w.write_configuration("\n  \n\t\r\n\n"); }, 0, {},
         ResultsFile::emptied},
        {"empty file, results file a link to /dev/full",
         [](const Workspace& w) {
             w.write_configuration("");
             fs::create_symlink("/dev/full", w.results());
         },
         0, {}, ResultsFile::as_set_up, false,
         [](const Workspace& w) { EXPECT_TRUE(fs::is_symlink(w.results())); }},
        {"a directory in its place", [](const Workspace& w) { fs::create_directory(w.configuration()); }, 1,
         {"min-02.xyz: ", "directory", "(unit 1)"}, ResultsFile::unchanged},
        {"a symbolic link to itself", [](const Workspace& w) { fs::create_symlink("min-02.xyz", w.configuration()); },
         1, {"min-02.xyz: cannot open file: ", "(unit 1)"}, ResultsFile::unchanged},
        {"count 0", [](const Workspace& w) { w.write_configuration(second_block_with_count("0")); }, 1,
         {configuration_error(11, "configuration 2 has 0 atoms; this system has 9")}, ResultsFile::unchanged},
        {"count -1", [](const Workspace& w) { w.write_configuration(second_block_with_count("-1")); }, 1,
         {configuration_error(11, "configuration 2 has -1 atoms; this system has 9")}, ResultsFile::absent},
        {"count 10", [](const Workspace& w) { w.write_configuration(second_block_with_count("10")); }, 1,
         {configuration_error(11, "configuration 2 has 10 atoms; this system has 9")}, ResultsFile::unchanged},
        {"count 99999999999", [](const Workspace& w) { w.write_configuration(second_block_with_count("99999999999")); },
         1, {configuration_error(11, while_reading("cannot read '99999999999' as an integer", 2))},
         ResultsFile::unchanged},
        {"count 9.0", [](const Workspace& w) { w.write_configuration(second_block_with_count("9.0")); }, 1,
         {configuration_error(11, while_reading("cannot read '9.0' as an integer", 2))}, ResultsFile::unchanged},
        {"a title record, read as the free format", [&](const Workspace& w) { w.write_configuration("9\nwater trimer 1\n" + valid.substr(2)); },
         1, {configuration_error(2, while_reading("cannot read 'trimer' as a coordinate", 1, 1))},
         ResultsFile::unchanged, false, {}, {}, {}, {"--format", "free"}},
        // Its first frame reads as XYZ, its second (no comment line) does not.
        {"a title record", [&](const Workspace& w) { w.write_configuration("9\nwater trimer 1\n" + valid.substr(2)); },
         1, {"min-02.xyz:14: symbol 'O' where S is expected", "while reading atom 1 of configuration 2 (unit 1); --format free reads it as the free format"},
         ResultsFile::unchanged},
        {"nine atoms announced, eight given",
         [&](const Workspace& w) {
             const std::vector<std::string> lines = lines_of(valid);
             w.write_configuration(first_lines(lines, 9) + valid.substr(first_lines(lines, 10).size()));
         },
         1,
         {configuration_error(10, while_reading("not an atom record (too few values, and 'S' on line 11 is not a "
                                                "coordinate)",
                                                1, 9))},
         ResultsFile::unchanged},
        {"nine atoms announced, eight given before the end of the file",
         [&](const Workspace& w) { w.write_configuration(first_lines(lines_of(valid), 19)); }, 1,
         {configuration_error(19, while_reading("end of file during a read", 2, 9))}, ResultsFile::unchanged},
        {"a 60 KiB coordinate beyond the double range",
         [](const Workspace& w) { w.write_configuration("9\nS " + std::string(60 << 10, '7') + " 0 0\n"); }, 1,
         {configuration_error(2, while_reading("cannot read '" + std::string(40, '7') + "...' as a coordinate", 1, 1))},
         ResultsFile::unchanged},
        {"a 1 MiB coordinate",
         [](const Workspace& w) { w.write_configuration("9\nS " + std::string(mebibyte, '7') + " 0 0\n"); }, 1,
         {configuration_error(2, while_reading(too_long(std::string(40, '7')), 1, 1))}, ResultsFile::unchanged},
        {"a 1 MiB line of text and no line end",
         [](const Workspace& w) { w.write_configuration(std::string(mebibyte, 'x')); }, 1,
         {configuration_error(1, while_reading(too_long(std::string(40, 'x')), 1))}, ResultsFile::unchanged},
        {"a link to /dev/zero, an endless value",
         [](const Workspace& w) { fs::create_symlink("/dev/zero", w.configuration()); }, 1,
         {"so2w: " + configuration_error(1, while_reading(too_long(forty_nuls), 1)) + "; --format xyz reads it as XYZ"}, ResultsFile::unchanged, true,
         expect_small_program, two_cpus()},
        {"a 1 TB sparse file after the configurations",
         [&](const Workspace& w) {
             w.write_configuration(valid);
             fs::resize_file(w.configuration(), std::uintmax_t{1} << 40);
         },
         1, {"so2w: " + configuration_error(21, while_reading(too_long(forty_nuls), 3)) + "; --format xyz reads it as XYZ"}, ResultsFile::unchanged, true,
         expect_small_program, two_cpus()},
        {"a 1 MiB blank line, then the end of the file inside the block",
         [](const Workspace& w) { w.write_configuration("9\n" + std::string(mebibyte, ' ') + "\n"); }, 1,
         {configuration_error(2, while_reading("end of file during a read", 1, 1))}, ResultsFile::unchanged},
        {"a NUL byte in a coordinate",
         [&](const Workspace& w) {
             w.write_configuration("9\nS 0.1" + std::string(1, '\0') + " 0 0\n" + after_first_atom);
         },
         1, {configuration_error(2, while_reading("cannot read '0.1\\x00' as a coordinate", 1, 1))},
         ResultsFile::unchanged},
        {"a NUL byte after the count",
         [&](const Workspace& w) { w.write_configuration("9" + std::string(1, '\0') + valid.substr(1)); }, 1,
         {configuration_error(1, while_reading("cannot read '9\\x00' as an integer", 1))}, ResultsFile::unchanged},
        {"NUL bytes only", [](const Workspace& w) { w.write_configuration(std::string(4096, '\0')); }, 1,
         {"min-02.xyz:1: cannot read '\\x00\\x00\\x00",
          "...' as an integer while reading the count record of configuration 1 (unit 1)"},
         ResultsFile::unchanged},
        {"binary garbage",
         [](const Workspace& w) { w.write_configuration("\xff" + binary_garbage(65536, 5)); }, 1,
         {"min-02.xyz:1: ", "'\\xff", " (unit 1)"}, ResultsFile::unchanged},
        {"binary garbage after the third atom record",
         [&](const Workspace& w) {
             const std::vector<std::string> lines = lines_of(valid);
             w.write_configuration(first_lines(lines, 4) + "O 0.5 \x80" + binary_garbage(4096, 6));
         },
         1, {"min-02.xyz:5: ", "'\\x80", " (unit 1)"}, ResultsFile::unchanged},
        {"a UTF-8 byte order mark",
         [&](const Workspace& w) { w.write_configuration("\xef\xbb\xbf" + valid); }, 1,
         {configuration_error(1, while_reading("cannot read '\\xef\\xbb\\xbf9' as an integer", 1))},
         ResultsFile::unchanged},
        {"UTF-16 text",
         [&](const Workspace& w) {
             std::string wide = "\xff\xfe";
             for (const char c : valid) wide += std::string(1, c) + '\0';
             w.write_configuration(wide);
         },
         1, {configuration_error(1, while_reading("cannot read '\\xff\\xfe9\\x00' as an integer", 1))},
         ResultsFile::unchanged},
        {"quoted symbol",
         [&](const Workspace& w) { w.write_configuration("9\n'S' 0 0 0\n" + after_first_atom); },
         1, {configuration_error(2, while_reading("unsupported free-format syntax ''S''", 1, 1))},
         ResultsFile::unchanged},
        {"empty value between commas",
         [&](const Workspace& w) { w.write_configuration("9\nS,,0,0,0\n" + after_first_atom); },
         1, {configuration_error(2, while_reading("empty value between separators is not supported", 1, 1))},
         ResultsFile::unchanged},
    };
    for (const FaultCase& fault : cases) run_case(fault);
}

// A one-block file cut at every byte (with CRLF line ends, at every byte
// next to a line end): up to the first digit of the last coordinate the
// file ends inside the block; from there on the block is complete (its last
// value shortened) and the run succeeds.
TEST(Faults, EndOfFileAtEveryPositionInsideABlock)
{
    std::string block = "9\n";
    const std::vector<double> cluster = so2w::testing::sample_cluster();
    const char* const symbols[9] = {"S", "O", "O", "O", "O", "H", "H", "H", "H"};
    for (int atom = 0; atom < 9; ++atom) {
        // Positive coordinates with a point: every prefix of one is a number.
        char line[96];
        std::snprintf(line, sizeof line, "%s %.3f %.3f %.3f\n", symbols[atom], cluster[3 * atom] + 5.0,
                      cluster[3 * atom + 1] + 5.0, cluster[3 * atom + 2] + 5.0);
        block += line;
    }
    std::string crlf_block;
    for (const char c : block) crlf_block += c == '\n' ? std::string("\r\n") : std::string(1, c);

    for (const std::string& text : {block, crlf_block}) {
        const std::size_t last_value = text.find_last_of(' ') + 1;
        const bool crlf = text.size() != block.size();
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            const std::string prefix = text.substr(0, cut);
            const bool near_line_end = cut == 0 || cut == text.size() || text[cut] == '\r' || text[cut - 1] == '\r' ||
                                       text[cut - 1] == '\n';
            if (crlf && !near_line_end) continue;
            const auto setup = [&prefix](const Workspace& w) { w.write_configuration(prefix); };
            const auto setup_with_networks = [&prefix](const Workspace& w) {
                w.copy_networks();
                w.write_configuration(prefix);
            };
            const std::string name = "cut after " + std::to_string(cut) + " bytes" + (crlf ? " (CRLF)" : "");
            if (cut == 0) {
                run_case({name, setup, 0, {}, ResultsFile::emptied});
            } else if (cut <= last_value) {
                const std::size_t line = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '\n')) +
                                         (prefix.ends_with('\n') ? 0 : 1);
                // The atom being read follows those whose four values the
                // prefix holds.
                const std::vector<std::string> prefix_lines = lines_of(prefix);
                const auto complete = [](const std::string& record) {
                    std::istringstream values(record);
                    int count = 0;
                    for (std::string value; values >> value;) ++count;
                    return count >= 4;
                };
                const int atom = 1 + static_cast<int>(std::count_if(prefix_lines.begin() + 1, prefix_lines.end(), complete));
                run_case({name, setup, 1,
                          {configuration_error(line, while_reading("end of file during a read", 1, atom))},
                          ResultsFile::unchanged});
            } else {
                run_case({name, setup_with_networks, 0, {}, ResultsFile::written});
            }
        }
    }
}

// Every parameter file cut at group boundaries (one group per line): at all
// of them for the small files, around each change of group kind for the
// others. The file ends inside a group, so loading stops with the end-of-file
// diagnostic on the file's last line and no record is written.
TEST(Faults, ParameterFileTruncatedAtGroupBoundaries)
{
    for (const so2w::NetworkLimits* limits : so2w::all_network_limits) {
        for (int k = 1; k <= limits->networks; ++k) {
            const std::string file = so2w::parameter_file_name(*limits, k, (network_template() / "").string());
            const std::vector<std::string> lines = lines_of(read_file(file));
            const int hidden = std::stoi(lines[0]);
            const int inputs = std::stoi(lines[1]);
            int nodes = 1;
            for (int l = 1; l <= hidden; ++l) nodes += std::stoi(lines[1 + static_cast<std::size_t>(l)]);
            const std::size_t pairs_start = static_cast<std::size_t>(hidden) + 3;
            const std::size_t records_start = pairs_start + static_cast<std::size_t>(inputs) + 1;
            const std::size_t weights_start = records_start + static_cast<std::size_t>(nodes);
            const std::size_t end = lines.size();

            std::vector<std::size_t> cuts;
            if (end <= 60) {
                for (std::size_t cut = 0; cut < end; ++cut) cuts.push_back(cut);
            } else {
                for (std::size_t cut = 0; cut <= pairs_start + 1; ++cut) cuts.push_back(cut);
                for (const std::size_t start : {records_start, weights_start})
                    cuts.insert(cuts.end(), {start - 1, start, start + 1});
                cuts.push_back(end - 1);
            }
            for (const std::size_t cut : cuts) {
                const std::string text = first_lines(lines, cut);
                run_case({std::string(limits->name) + " file " + std::to_string(k) + " cut after " +
                              std::to_string(cut) + " of " + std::to_string(end) + " lines",
                          [&](const Workspace& w) {
                              w.valid_run();
                              write_file(w.parameter_file(*limits, k), text);
                          },
                          1,
                          {parameter_error(*limits, k, std::max<std::size_t>(cut, 1), "end of file during a read")},
                          ResultsFile::unchanged});
            }
        }
    }
}

TEST(Faults, ParameterFiles)
{
    using so2w::net1_limits, so2w::net2_limits, so2w::net3_limits, so2w::net_dms1_limits, so2w::net_dms2_limits,
        so2w::net_dms3_limits;
    const auto replace_file = [](const so2w::NetworkLimits& limits, int k, std::string text) {
        return [&limits, k, text](const Workspace& w) {
            w.valid_run();
            write_file(w.parameter_file(limits, k), text);
        };
    };
    const std::vector<FaultCase> cases = {
        {"no ../weights/ tree", [](const Workspace& w) { w.write_configuration(two_configurations()); }, 1,
         {so2w::parameter_file_name(net1_limits, 1) + ": file not found (unit 120)"}, ResultsFile::unchanged},
        {"no ../weights/ tree, no results file", [](const Workspace& w) { w.write_configuration(two_configurations()); },
         1, {"SO2net.1: file not found (unit 120)"}, ResultsFile::absent},
        {"the second file of a set missing",
         [](const Workspace& w) {
             w.valid_run();
             fs::remove(w.parameter_file(net_dms1_limits, 2));
         },
         1, {so2w::parameter_file_name(net_dms1_limits, 2) + ": file not found (unit 120)"}, ResultsFile::unchanged},
        {"a directory in place of a parameter file",
         [](const Workspace& w) {
             w.valid_run();
             fs::remove(w.parameter_file(net3_limits, 1));
             fs::create_directory(w.parameter_file(net3_limits, 1));
         },
         1, {so2w::parameter_file_name(net3_limits, 1) + ": ", "directory", "(unit 120)"}, ResultsFile::unchanged},
        // Each limit names its file and network, in the first file of a set
        // and in a later one.
        {"three hidden layers", replace_file(net2_limits, 1, "3\n58\n4\n4\n4\n"), 1,
         {limit_stop("max_nhid...", net2_limits, 1)}, ResultsFile::unchanged, true},
        {"three hidden layers in the second file of net_dms1", replace_file(net_dms1_limits, 2, "3\n"), 1,
         {limit_stop("max_nhid...", net_dms1_limits, 2)}, ResultsFile::unchanged, true},
        {"101 inputs for net_dms3", replace_file(net_dms3_limits, 2, "1\n101\n4\n20\n"), 1,
         {limit_stop("max_ndim...", net_dms3_limits, 2)}, ResultsFile::unchanged, true},
        {"7912 weights for net1", replace_file(net1_limits, 1, "1\n3\n4\n7912\n"), 1,
         {limit_stop("max_nw...", net1_limits, 1)}, ResultsFile::unchanged, true},
        {"5001 weights in the third file of net_dms2", replace_file(net_dms2_limits, 3, "1\n19\n4\n5001\n"), 1,
         {limit_stop("max_nw...", net_dms2_limits, 3)}, ResultsFile::unchanged, true},
        {"an output node at position 501", replace_file(net1_limits, 1, net1_with_hidden_layer(495, 495)), 1,
         {limit_stop("max_ny...", net1_limits, 1)}, ResultsFile::unchanged, true},
        {"an output node at position 501 in the third file of net_dms3",
         replace_file(net_dms3_limits, 3, net1_with_hidden_layer(495, 495)), 1,
         {limit_stop("max_ny...", net_dms3_limits, 3)}, ResultsFile::unchanged, true},
        // The sum of the layer sizes leaves the 32-bit range: the node
        // records still run into the position limit first.
        {"a hidden layer of 2147483647 nodes", replace_file(net1_limits, 1, net1_with_hidden_layer(INT_MAX, 496)), 1,
         {limit_stop("max_ny...", net1_limits, 1)}, ResultsFile::unchanged, true},
        {"a layer size beyond the integer range", replace_file(net1_limits, 1, "1\n3\n4294967296\n"), 1,
         {parameter_error(net1_limits, 1, 3, "cannot read '4294967296' as an integer")}, ResultsFile::unchanged},
        {"a NaN weight",
         replace_file(net1_limits, 1, "0\n3\n4\n0 1\n0 1\n0 1\n-1 1\n1 0 1 0\n0.5\nNaN\n0.5\n0.5\n"), 1,
         {parameter_error(net1_limits, 1, 10, "cannot read 'NaN' as a finite real")}, ResultsFile::unchanged},
        {"binary garbage in a parameter file", replace_file(net2_limits, 1, "1\n58\n\x01\x02\x03\n"), 1,
         {parameter_error(net2_limits, 1, 3, "cannot read '\\x01\\x02\\x03' as an integer")}, ResultsFile::unchanged},
        {"more inputs than the term provides", replace_file(net2_limits, 1, "0\n59\n60\n"), 1,
         {so2w::parameter_file_name(net2_limits, 1) + ":", "59 inputs", "(unit 120)"}, ResultsFile::unchanged},
        // Named on the line of the size at fault, not on that of the last size.
        {"more inputs than the term provides, two hidden layers", replace_file(net1_limits, 1, "2\n4\n5\n5\n"), 1,
         {parameter_error(net1_limits, 1, 2, "network 1 of net1: 4 inputs declared; the term provides 3")},
         ResultsFile::unchanged},
        {"a layer of size 0 before the last", replace_file(net1_limits, 1, "2\n3\n0\n5\n"), 1,
         {parameter_error(net1_limits, 1, 3, "network 1 of net1: layer 1 has size 0")}, ResultsFile::unchanged},
        // The limit comes before the node records, of which the file holds
        // far fewer than the layer size.
        {"a hidden layer of 2147483647 nodes, 20 node records",
         replace_file(net1_limits, 1, net1_with_hidden_layer(INT_MAX, 20)), 1,
         {limit_stop("max_ny...", net1_limits, 1)}, ResultsFile::unchanged, true},
        {"a 70000-digit layer size", replace_file(net1_limits, 1, "1\n3\n" + std::string(70000, '1') + "\n"), 1,
         {parameter_error(net1_limits, 1, 3, too_long(std::string(40, '1')))}, ResultsFile::unchanged},
    };
    for (const FaultCase& fault : cases) run_case(fault);
}

// A thousand configurations as make_geometries writes them, repeated to make
// count (a multiple of 1000) of them, and the results the program writes for
// the thousand without limits.
std::string thousands_of_configurations(std::size_t count)
{
    static const std::string thousand = [] {
        const TemporaryDirectory directory;
        so2w::testing::make_geometries(directory / "min-02.xyz", 1000, 12);
        return read_file(directory / "min-02.xyz");
    }();
    std::string text;
    text.reserve(count / 1000 * thousand.size());
    for (std::size_t k = 0; k < count / 1000; ++k) text += thousand;
    return text;
}

const std::string& results_of_a_thousand()
{
    static const std::string results = [] {
        const Workspace w;
        w.copy_networks();
        w.write_configuration(thousands_of_configurations(1000));
        const so2w::testing::ProgramResult result = run_so2w(w.run());
        if (result.exit_status != 0) throw std::runtime_error("the reference run failed: " + result.standard_error);
        return read_file(w.results());
    }();
    return results;
}

void thousand_configurations(const Workspace& w)
{
    w.copy_networks();
    w.write_configuration(thousands_of_configurations(1000));
}

void expect_results_of_a_thousand(const Workspace& w)
{
    EXPECT_TRUE(read_file(w.results()) == results_of_a_thousand()) << "other results than a run without limits";
}

// The frames, with their forces, that the program writes for the thousand
// without limits.
const std::vector<std::string> frames_arguments = [] {
    std::vector<std::string> arguments = so2w::testing::extended_xyz_arguments("frames.xyz");
    arguments.push_back("--forces");
    return arguments;
}();

// The arguments, then those of an extended XYZ file at path.
std::vector<std::string> with_frames(std::vector<std::string> arguments, const std::string& path)
{
    const std::vector<std::string> frames = so2w::testing::extended_xyz_arguments(path);
    arguments.insert(arguments.end(), frames.begin(), frames.end());
    return arguments;
}

// Frames with the parameter root they name left out: each workspace has its
// own.
std::string frames_without_their_root(const std::string& frames)
{
    static const std::regex root(" parameter_root=\"[^\"]*\"");
    return std::regex_replace(frames, root, "");
}

const std::string& frames_of_a_thousand()
{
    static const std::string frames = [] {
        const Workspace w;
        thousand_configurations(w);
        const so2w::testing::ProgramResult result = so2w::testing::run_program(SO2W_EXECUTABLE, frames_arguments, w.run());
        if (result.exit_status != 0) throw std::runtime_error("the reference run failed: " + result.standard_error);
        return frames_without_their_root(read_file(w.run() / "frames.xyz"));
    }();
    return frames;
}

// Whether the program, with `arguments`, completes the thousand under `limits`.
bool completes_under(const so2w::testing::ChildLimits& limits, const std::vector<std::string>& arguments)
{
    const Workspace w;
    thousand_configurations(w);
    const so2w::testing::ChildResult child =
        so2w::testing::run_program_limited(SO2W_EXECUTABLE, arguments, w.run(), limits);
    return !child.hung && child.signal == 0 && child.exit_status == 0;
}

so2w::testing::ChildLimits on_cpus(unsigned cpus)
{
    so2w::testing::ChildLimits limits;
    limits.cpus = cpus;
    return limits;
}

so2w::testing::ChildLimits address_space(long long mebibytes)
{
    so2w::testing::ChildLimits limits = on_cpus(6);
    limits.address_space = mebibytes << 20;
    return limits;
}

// Where root runs the tests, as the user nobody: root ignores RLIMIT_NPROC.
so2w::testing::ChildLimits processes(long long count)
{
    so2w::testing::ChildLimits limits = on_cpus(6);
    limits.processes = count;
    limits.as_nobody = true;
    return limits;
}

// Waits (a while at most) for the program to create `count` temporary
// files, or to end first.
void wait_for_temporary_file(const Workspace& w, pid_t child, std::size_t count = 1)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (temporary_files(w).size() < count && so2w::testing::child_running(child) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(Faults, ResultsFile)
{
    const so2w::testing::ChildLimits no_limits;
    std::vector<FaultCase> cases = {
        {"a directory in place of the results file",
         [](const Workspace& w) {
             w.valid_run();
             fs::create_directory(w.results());
         },
         1, {"fort.100: ", "Is a directory", "(unit 100)"}, ResultsFile::as_set_up, false,
         [](const Workspace& w) { EXPECT_TRUE(fs::is_directory(w.results())); }},
        {"a link to /dev/full",
         [](const Workspace& w) {
             w.valid_run();
             fs::create_symlink("/dev/full", w.results());
         },
         1, {"fort.100: ", "No space left on device", "(unit 100)"}, ResultsFile::as_set_up, false,
         [](const Workspace& w) { EXPECT_TRUE(fs::is_symlink(w.results())); }},
        {"a link into a missing directory",
         [](const Workspace& w) {
             w.valid_run();
             fs::create_symlink("missing/fort.100", w.results());
         },
         1, {"fort.100: ", "No such file or directory", "(unit 100)"}, ResultsFile::as_set_up},
        {"a link to a regular file: the target is replaced, the link stays",
         [](const Workspace& w) {
             w.valid_run();
             write_file(w.run() / "kept/results", earlier_results);
             fs::create_symlink("kept/results", w.results());
         },
         0, {}, ResultsFile::as_set_up, false,
         [](const Workspace& w) {
             EXPECT_TRUE(fs::is_symlink(w.results()));
             EXPECT_EQ(fs::file_size(w.run() / "kept/results"), 2 * record_length);
             EXPECT_FALSE(fs::exists(w.run() / "kept/results.partial"));
         }},
        // A run removes only its own temporary files: this one may be
        // another writer's.
        {"the temporary file of a run killed by SIGKILL: left alone",
         [](const Workspace& w) {
             w.valid_run();
             write_file(w.run() / "fort.100.partial-k1LLed", "cut off mid-rec");
             write_file(w.run() / "fort.100.partial", "of an earlier version");
         },
         0, {}, ResultsFile::written, false,
         [](const Workspace& w) {
             EXPECT_EQ(read_file(w.run() / "fort.100.partial-k1LLed"), "cut off mid-rec");
             EXPECT_EQ(read_file(w.run() / "fort.100.partial"), "of an earlier version");
         }},
        {"an empty configuration file, no earlier results", [](const Workspace& w) { w.write_configuration(""); }, 0,
         {}, ResultsFile::as_set_up, false,
         [](const Workspace& w) {
             ASSERT_TRUE(fs::is_regular_file(w.results()));
             EXPECT_EQ(fs::file_size(w.results()), 0u);
         }},
        // A full file system after some records, as the size limit gives it
        // (EFBIG where ENOSPC would come, through the same path).
        {"a file size limit after 100 records and a half", thousand_configurations, 1,
         {"so2w: fort.100: write error: File too large (unit 100)"}, ResultsFile::unchanged, true, {},
         [] {
             so2w::testing::ChildLimits limits;
             limits.file_size = 100 * record_length + record_length / 2;
             return limits;
         }()},
        {"a FIFO whose reader stops after 1000 bytes",
         [](const Workspace& w) {
             thousand_configurations(w);
             ASSERT_EQ(::mkfifo(w.results().c_str(), 0600), 0);
         },
         1, {"so2w: fort.100: write error: Broken pipe (unit 100)"}, ResultsFile::as_set_up, true,
         [](const Workspace& w) { EXPECT_TRUE(fs::is_fifo(w.results())); }, no_limits,
         [](const Workspace& w, pid_t) {
             const int reader = ::open(w.results().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
             std::string text(1000, '\0');
             std::size_t got = 0;
             pollfd descriptor{reader, POLLIN, 0};
             while (got < text.size() && ::poll(&descriptor, 1, 30000) > 0) {
                 const ssize_t count = ::read(reader, &text[got], text.size() - got);
                 if (count <= 0 && errno != EAGAIN) break;
                 if (count > 0) got += static_cast<std::size_t>(count);
             }
             ::close(reader);
             EXPECT_EQ(got, text.size());
         }},
        // Whenever the signal comes, the earlier file stays or the new one is
        // complete; 100,000 configurations on one CPU take the program some
        // tenths of a second to write.
        {"SIGTERM while the results are written",
         [](const Workspace& w) {
             w.copy_networks();
             w.write_configuration(thousands_of_configurations(100000));
         },
         128 + SIGTERM, {}, ResultsFile::complete_or_unchanged, false,
         [](const Workspace& w) {
             if (fs::exists(w.results()) && read_file(w.results()) != earlier_results) {
                 EXPECT_EQ(fs::file_size(w.results()), 100000 * record_length);
             }
         },
         on_cpus(1),
         [](const Workspace& w, pid_t child) {
             wait_for_temporary_file(w, child);
             ::kill(child, SIGTERM);
         }},
        // The program starts no thread but the caller's, or two more.
        {"RLIMIT_NPROC 1 on six CPUs", thousand_configurations, 0, {}, ResultsFile::written, false,
         expect_results_of_a_thousand, processes(1)},
        {"RLIMIT_NPROC 3 on six CPUs", thousand_configurations, 0, {}, ResultsFile::written, false,
         expect_results_of_a_thousand, processes(3)},
    };
    if (!address_sanitizer) {
        // Once the pthread OpenBLAS completed the file and then spun at exit.
        cases.push_back({"an address-space limit of 300 MiB on six CPUs", thousand_configurations, 0, {},
                         ResultsFile::written, false, expect_results_of_a_thousand, address_space(300)});
        for (const long long mebibytes : {160, 100, 80, 64, 48}) {
            cases.push_back({"an address-space limit of " + std::to_string(mebibytes) + " MiB on six CPUs",
                             thousand_configurations, 1, {"so2w: "}, ResultsFile::complete_or_unchanged, false,
                             [](const Workspace& w) {
                                 if (read_file(w.results()) != earlier_results) expect_results_of_a_thousand(w);
                             },
                             address_space(mebibytes)});
        }
        // Far more threads than the work and the memory have room for (a
        // thousand configurations are 16 blocks): the program starts those
        // whose storage there is memory for, and completes where the default
        // count does, with the same results and frames.
        for (const long long mebibytes : {176, 144, 112}) {
            for (const bool frames : {false, true}) {
                std::vector<std::string> arguments = frames ? frames_arguments : std::vector<std::string>();
                const bool default_completes = completes_under(address_space(mebibytes), arguments);
                arguments.insert(arguments.begin(), {"-j", "1024"});
                FaultCase fault{std::string("-j 1024") + (frames ? " with frames and forces" : "") +
                                    " under an address-space limit of " + std::to_string(mebibytes) + " MiB on six CPUs",
                                thousand_configurations, 0, {}, ResultsFile::written, false,
                                [frames](const Workspace& w) {
                                    if (fs::exists(w.results()) && read_file(w.results()) == earlier_results) return;
                                    expect_results_of_a_thousand(w);
                                    if (frames) {
                                        EXPECT_TRUE(frames_without_their_root(read_file(w.run() / "frames.xyz")) == frames_of_a_thousand())
                                            << "other frames than a run without limits";
                                    }
                                },
                                address_space(mebibytes)};
                fault.arguments = arguments;
                // Where the default count does not complete (a machine that
                // maps more), neither need this.
                if (!default_completes) {
                    fault.exit_status = 1;
                    fault.messages = {"so2w: "};
                    fault.results = ResultsFile::complete_or_unchanged;
                }
                cases.push_back(fault);
            }
        }
    }
    for (const FaultCase& fault : cases) run_case(fault);
}

so2w::testing::ChildStreams output_to(const std::string& file)
{
    so2w::testing::ChildStreams streams;
    streams.output = so2w::testing::ChildStreams::Kind::file;
    streams.output_file = file;
    return streams;
}

// Everything written into the FIFO at path until its writer closes it (or a
// while has passed), read without blocking on a writer that never comes.
std::string read_fifo(const fs::path& path, pid_t writer)
{
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    if (reader < 0) return {};
    std::string text;
    bool connected = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{reader, POLLIN, 0};
        ::poll(&descriptor, 1, 100);
        char buffer[65536];
        const ssize_t count = ::read(reader, buffer, sizeof buffer);
        if (count > 0) {
            connected = true;
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 && (connected || (descriptor.revents & POLLHUP) || !so2w::testing::child_running(writer))) {
            break;
        }
    }
    ::close(reader);
    return text;
}

// The program's outputs where a user points them: standard streams closed
// or on a log, a pipe or a deleted file; output paths through /proc; two
// writers of one path; two outputs of one run, one of them failing.
TEST(Faults, Outputs)
{
    using Kind = so2w::testing::ChildStreams::Kind;
    const auto with_log = [](const Workspace& w) {
        thousand_configurations(w);
        write_file(w.run() / "log", "keep\n");
    };
    const auto log_keeps_its_text = [](const Workspace& w) {
        EXPECT_TRUE(read_file(w.run() / "log") == "keep\n" + results_of_a_thousand()) << "the log lost what it held";
    };
    const auto with_file_f = [](const Workspace& w) {
        thousand_configurations(w);
        write_file(w.run() / "F", earlier_results);
        fs::create_symlink("F", w.run() / "link");
    };
    std::vector<FaultCase> cases;
    // Standard output named four ways, appended to a log.
    for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})
        cases.push_back({"-o " + name + " appended to a log", with_log, 0, {}, ResultsFile::absent, false,
                         log_keeps_its_text, {}, {}, {"-o", name}, output_to("log")});
    so2w::testing::ChildStreams output_to_pipe;
    output_to_pipe.output = Kind::pipe;
    so2w::testing::ChildStreams deleted = output_to("out.txt");
    deleted.output_file_removed = true;
    so2w::testing::ChildStreams error_closed;
    error_closed.error_closed = true;
    so2w::testing::ChildStreams input_from_file;
    input_from_file.input = Kind::file;
    input_from_file.input_file = "input.xyz";
    so2w::testing::ChildStreams input_closed;
    input_closed.input = Kind::closed;
    const auto input_file = [](const Workspace& w) {
        w.copy_networks();
        write_file(w.run() / "input.xyz", thousands_of_configurations(1000));
    };
    const std::vector<FaultCase> others = {
        {"-o /dev/stdout into a pipe", thousand_configurations, 0, {}, ResultsFile::absent, false, {}, {}, {},
         {"-o", "/dev/stdout"}, output_to_pipe, results_of_a_thousand},
        {"-o /dev/stdout into a named pipe",
         [](const Workspace& w) {
             thousand_configurations(w);
             ASSERT_EQ(::mkfifo((w.run() / "pipe").c_str(), 0600), 0);
         },
         0, {}, ResultsFile::absent, false, {}, {},
         [](const Workspace& w, pid_t child) {
             EXPECT_TRUE(read_fifo(w.run() / "pipe", child) == results_of_a_thousand()) << "other text in the pipe";
         },
         {"-o", "/dev/stdout"}, output_to("pipe")},
        {"-o /dev/stdout on a deleted file", thousand_configurations, 0, {}, ResultsFile::absent, false,
         [](const Workspace& w) {
             EXPECT_FALSE(fs::exists(w.run() / "out.txt (deleted)"));
             EXPECT_FALSE(fs::exists(w.run() / "out.txt"));
         },
         {}, {}, {"-o", "/dev/stdout"}, deleted},
        {"-o - on a full disk", thousand_configurations, 1, {"so2w: -: write error: No space left on device (unit 100)"},
         ResultsFile::absent, true, {}, {}, {}, {"-o", "-"}, output_to("/dev/full")},
        {"--progress with standard error closed", thousand_configurations, 0, {}, ResultsFile::written, false,
         expect_results_of_a_thousand, {}, {}, {"--progress"}, error_closed},
        {"-i - reads standard input", input_file, 0, {}, ResultsFile::written, false, expect_results_of_a_thousand, {},
         {}, {"-i", "-"}, input_from_file},
        {"-i - in the free format reads standard input as it comes", input_file, 0, {}, ResultsFile::written, false,
         expect_results_of_a_thousand, {}, {}, {"-i", "-", "--format", "free"}, input_from_file},
        {"-i /dev/stdin with standard input closed: nothing to read", [](const Workspace& w) { w.copy_networks(); }, 0,
         {}, ResultsFile::emptied, false, {}, {}, {}, {"-i", "/dev/stdin"}, input_closed},
        {"--version on a full disk", [](const Workspace&) {}, 1,
         {"so2w: standard output: write error: No space left on device"}, ResultsFile::absent, true, {}, {}, {},
         {"--version"}, output_to("/dev/full")},
        {"--help on a full disk", [](const Workspace&) {}, 1,
         {"so2w: standard output: write error: No space left on device"}, ResultsFile::absent, true, {}, {}, {},
         {"--help"}, output_to("/dev/full")},
        // Both outputs are written and synced before either is replaced.
        {"a failing results file with an extended XYZ file: neither is replaced",
         [](const Workspace& w) {
             thousand_configurations(w);
             fs::create_symlink("/dev/full", w.run() / "full");
             write_file(w.run() / "ok.xyz", "earlier frames\n");
         },
         1, {"so2w: full: write error: No space left on device (unit 100)"}, ResultsFile::absent, true,
         [](const Workspace& w) { EXPECT_EQ(read_file(w.run() / "ok.xyz"), "earlier frames\n"); }, {}, {},
         with_frames({"-o", "full"}, "ok.xyz")},
        // Its messages name no unit: the extended XYZ file has none.
        {"a failing extended XYZ file: the results file is not replaced",
         [](const Workspace& w) {
             thousand_configurations(w);
             fs::create_symlink("/dev/full", w.run() / "full");
         },
         1, {"so2w: full: write error: No space left on device"}, ResultsFile::unchanged, true, {}, {}, {},
         with_frames({}, "full")},
        {"-o F --extxyz F", with_file_f, 2, {"so2w: -o and --extxyz name one file, F; usage: "}, ResultsFile::absent,
         false, [](const Workspace& w) { EXPECT_EQ(read_file(w.run() / "F"), earlier_results); }, {}, {},
         with_frames({"-o", "F"}, "F")},
        {"-o F --extxyz link-to-F", with_file_f, 2, {"so2w: -o and --extxyz name one file, link; usage: "},
         ResultsFile::absent, false, [](const Workspace& w) { EXPECT_EQ(read_file(w.run() / "F"), earlier_results); },
         {}, {}, with_frames({"-o", "F"}, "link")},
        {"-o - --extxyz /dev/stdout", thousand_configurations, 2,
         {"so2w: -o and --extxyz name one file, /dev/stdout; usage: "}, ResultsFile::absent, false, {}, {}, {},
         with_frames({"-o", "-"}, "/dev/stdout")},
        {"a replaced results file keeps its mode, owner and group",
         [](const Workspace& w) {
             w.valid_run();
             write_file(w.results(), earlier_results);
             fs::permissions(w.results(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             uid_t user = 0;
             gid_t group = 0;
             if (so2w::testing::nobody_ids(user, group)) {
                 ASSERT_EQ(::chown(w.results().c_str(), user, group), 0);
             }
         },
         0, {}, ResultsFile::written, false,
         [](const Workspace& w) {
             struct stat status {};
             ASSERT_EQ(::stat(w.results().c_str(), &status), 0);
             EXPECT_EQ(status.st_mode & 07777, 0640u);
             uid_t user = ::geteuid();
             gid_t group = ::getegid();
             so2w::testing::nobody_ids(user, group);
             EXPECT_EQ(status.st_uid, user);
             EXPECT_EQ(status.st_gid, group);
         }},
        // Whichever run puts its file in place last, the file holds the whole
        // output of one of them, and each run's status is true of its own.
        {"a second run replaces the same file while the first writes it",
         [](const Workspace& w) {
             w.copy_networks();
             w.write_configuration(thousands_of_configurations(100000));
             write_file(w.run() / "second.xyz", thousands_of_configurations(1000));
         },
         0, {}, ResultsFile::as_set_up, false,
         [](const Workspace& w) {
             std::string first;
             for (int i = 0; i < 100; ++i) first += results_of_a_thousand();
             const std::string results = read_file(w.results());
             EXPECT_TRUE(results == first || results == results_of_a_thousand())
                 << "fort.100 holds neither run's whole output: " << results.size() << " bytes";
         },
         on_cpus(1),
         [](const Workspace& w, pid_t child) {
             wait_for_temporary_file(w, child);
             const so2w::testing::ProgramResult second =
                 so2w::testing::run_program(SO2W_EXECUTABLE, {"-i", "second.xyz"}, w.run());
             EXPECT_EQ(second.exit_status, 0) << second.standard_error;
             EXPECT_EQ(second.standard_error, "");
         }},
        // Every temporary file of the run goes (the table's check).
        {"SIGTERM while the results and an extended XYZ file are written",
         [](const Workspace& w) {
             w.copy_networks();
             w.write_configuration(thousands_of_configurations(100000));
         },
         128 + SIGTERM, {}, ResultsFile::complete_or_unchanged, false, {}, on_cpus(1),
         [](const Workspace& w, pid_t child) {
             wait_for_temporary_file(w, child, 2);
             ::kill(child, SIGTERM);
         },
         with_frames({}, "frames.xyz")},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const FaultCase& fault : cases) run_case(fault);
}

// Files from other systems and editors that hold the same numbers must give
// results identical, byte for byte, to the plain file: line ends, blanks,
// commas, very long records, and values that straddle the reader's 1 MiB
// blocks.
TEST(Faults, HostileSpellingsOfAValidFileGiveTheSameResults)
{
    const std::string& plain = two_configurations();
    const auto results_of = [](const std::string& configuration) {
        const Workspace w;
        w.copy_networks();
        w.write_configuration(configuration);
        const so2w::testing::ProgramResult result = run_so2w(w.run());
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(result.standard_error, "");
        return fs::exists(w.results()) ? read_file(w.results()) : std::string();
    };
    const std::string expected = results_of(plain);
    ASSERT_EQ(expected.size(), 2 * record_length);

    const std::vector<std::string> lines = lines_of(plain);
    const auto each_line = [&lines](const std::function<std::string(const std::string&, std::size_t)>& change) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) text += change(lines[i], i);
        return text;
    };
    const auto without_line_end = [](const std::string& line) { return line.substr(0, line.size() - 1); };
    const std::size_t first_value = lines[1].find(' ') + 1;  // first coordinate of atom 1
    const std::string first_coordinate = lines[1].substr(first_value, lines[1].find(' ', first_value) - first_value);
    // Zeros appended to it must not change its value.
    ASSERT_TRUE(first_coordinate.find('.') != std::string::npos && first_coordinate.find('e') == std::string::npos)
        << first_coordinate;

    std::vector<std::pair<std::string, std::string>> variants = {
        {"CRLF line ends", each_line([&](const std::string& l, std::size_t) { return without_line_end(l) + "\r\n"; })},
        {"line ends of a carriage return alone",
         each_line([&](const std::string& l, std::size_t) { return without_line_end(l) + "\r"; })},
        {"tabs and commas",
         each_line([](std::string l, std::size_t i) {
             std::replace(l.begin(), l.end(), ' ', i % 2 ? ',' : '\t');
             return l;
         })},
        {"blank records everywhere and trailing text",
         each_line([&](const std::string& l, std::size_t) { return "\n \t\n" + without_line_end(l) + " end\n"; })},
        {"no line end at the end of the file", plain.substr(0, plain.size() - 1)},
        {"1 MiB of text after the count",
         each_line([&](const std::string& l, std::size_t i) {
             return i == 0 ? "9 " + std::string(mebibyte, 'x') + "\n" : l;
         })},
        {"an element symbol as long as a value may be",
         each_line([&](const std::string& l, std::size_t i) {
             return i == 1 ? "S" + std::string(so2w::max_value_length - 1, 'x') + l.substr(1) : l;
         })},
        {"a coordinate spelt with trailing zeros as long as a value may be",
         each_line([&](const std::string& l, std::size_t i) {
             const std::size_t end = l.find(' ', first_value);
             return i == 1 ? l.substr(0, end) + std::string(so2w::max_value_length - first_coordinate.size(), '0') +
                                 l.substr(end)
                           : l;
         })},
        {"1 MiB of blanks before a coordinate",
         each_line([&](const std::string& l, std::size_t i) {
             return i == 1 ? l.substr(0, first_value) + std::string(mebibyte, ' ') + l.substr(first_value) : l;
         })},
    };
    // Padding on the count record puts the end of the first 1 MiB block
    // after each byte from the blank before the first value of atom 1 into
    // the value, with LF and with CRLF line ends.
    for (const bool crlf : {false, true}) {
        const std::string text = crlf ? variants[0].second : plain;
        const std::string body = text.substr(text.find('\n') + 1);
        const std::size_t blank = body.find(' ');
        for (std::size_t shift = 0; shift < 6; ++shift) {
            const std::string line_end = crlf ? "\r\n" : "\n";
            // "9 " + padding + line end + body[0 .. blank + shift] fill the block.
            const std::size_t padding = mebibyte - 2 - line_end.size() - (blank + shift + 1);
            variants.emplace_back("block end " + std::to_string(shift) + " bytes after the blank before a value" +
                                      (crlf ? " (CRLF)" : ""),
                                  "9 " + std::string(padding, 'x') + line_end + body);
        }
    }
    for (const auto& [name, text] : variants) {
        SCOPED_TRACE(name);
        EXPECT_EQ(results_of(text), expected);
    }
}

}  // namespace
