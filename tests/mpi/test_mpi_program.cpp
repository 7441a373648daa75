// so2w-mpi under mpirun: the results file of so2w, byte for byte, for 1, 2
// and 3 ranks and 1 or 2 threads a rank, also when rank 0 alone is given the
// parameter files; failures reported once with so2w's message, a non-zero
// exit status, and the earlier results file kept.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "network.hpp"
#include "network_files.hpp"
#include "network_sets.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using so2w::testing::read_file;
using so2w::testing::write_file;

const std::string earlier_results = "the results of an earlier run\n";

// A run directory with networks (small ones unless sizes are given) in
// weights/ beside it.
class MpiWorkspace {
public:
    explicit MpiWorkspace(const std::vector<std::string>& network_sizes = so2w::testing::small_network_sizes())
    {
        fs::create_directories(run());
        so2w::testing::make_networks(weights(), network_sizes);
    }
    fs::path run() const { return root_ / "run"; }
    fs::path weights() const { return root_ / "weights"; }
    // A parameter root beside weights/ that holds no file.
    fs::path no_weights() const { return root_ / "no_weights"; }
    fs::path configuration() const { return run() / "input.xyz"; }

    std::vector<std::string> arguments(const std::string& results, unsigned threads) const
    {
        return arguments(results, threads, weights());
    }
    std::vector<std::string> arguments(const std::string& results, unsigned threads, const fs::path& root) const
    {
        return {"-i", configuration().string(), "-o", (run() / results).string(), "-w", root.string() + "/",
                "-j", std::to_string(threads)};
    }

private:
    so2w::testing::TemporaryDirectory root_;
};

// The options of one group of `ranks` ranks that run the same program with
// the same arguments. Under the sanitizers the ranks do not report what
// Open MPI keeps allocated to the end as leaks, and an interpreter, which is
// not instrumented, loads the sanitizer runtime first.
std::vector<std::string> group_options(int ranks, bool interpreter)
{
    std::vector<std::string> options = {"-n", std::to_string(ranks)};
#ifdef SO2W_MPI_SANITIZER_PRELOAD
    options.insert(options.end(), {"-x", "ASAN_OPTIONS=detect_leaks=0"});
    if (interpreter) options.insert(options.end(), {"-x", "LD_PRELOAD=" SO2W_MPI_SANITIZER_PRELOAD});
#else
    (void)interpreter;
#endif
    return options;
}

// The launcher's options for one group of `ranks` ranks.
std::vector<std::string> launcher_options(int ranks, bool interpreter)
{
    std::vector<std::string> options = {"--oversubscribe"};
    if (::geteuid() == 0) options.insert(options.begin(), "--allow-run-as-root");
    const std::vector<std::string> group = group_options(ranks, interpreter);
    options.insert(options.end(), group.begin(), group.end());
    return options;
}

so2w::testing::ProgramResult run_mpi(const MpiWorkspace& w, int ranks, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = launcher_options(ranks, false);
    command.push_back(SO2W_MPI_EXECUTABLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return so2w::testing::run_program(SO2W_MPIEXEC, command, w.run());
}

// One job of two groups of ranks (the launcher's `A : B` form): rank 0 runs
// so2w-mpi with rank_0_arguments, ranks 1 to others with other_arguments.
so2w::testing::ProgramResult run_mpi_split(const MpiWorkspace& w, const std::vector<std::string>& rank_0_arguments,
                                           int others, const std::vector<std::string>& other_arguments)
{
    std::vector<std::string> command = launcher_options(1, false);
    command.push_back(SO2W_MPI_EXECUTABLE);
    command.insert(command.end(), rank_0_arguments.begin(), rank_0_arguments.end());
    command.push_back(":");
    const std::vector<std::string> group = group_options(others, false);
    command.insert(command.end(), group.begin(), group.end());
    command.push_back(SO2W_MPI_EXECUTABLE);
    command.insert(command.end(), other_arguments.begin(), other_arguments.end());
    return so2w::testing::run_program(SO2W_MPIEXEC, command, w.run());
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// 0, 1 and 50 configurations (fewer than the ranks, and ranges of unequal
// size) on every count of ranks and threads; and 50 with commas between the
// values of one record, which the ranks leave to rank 0's reading of the
// whole file.
TEST(MpiProgram, ResultsAreThoseOfSo2wForEveryRankAndThreadCount)
{
    const MpiWorkspace w;
    for (const int configurations : {0, 1, 50, -50}) {
        if (configurations == 0)
            write_file(w.configuration(), "");
        else
            so2w::testing::make_geometries(w.configuration(), std::abs(configurations), 3);
        if (configurations < 0) {
            std::string text = read_file(w.configuration());
            const std::size_t record = text.find("\nO ", text.size() / 2) + 1;
            const std::size_t record_end = text.find('\n', record);
            for (std::size_t blank = text.find(' ', record + 2); blank < record_end; blank = text.find(' ', blank + 2))
                text.replace(blank, 1, ", ");
            write_file(w.configuration(), text);
        }
        const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("single", 2), w.run());
        ASSERT_EQ(single.exit_status, 0) << single.standard_error;
        const std::string expected = read_file(w.run() / "single");
        ASSERT_EQ(expected.size(), 288u * static_cast<unsigned>(std::abs(configurations)));
        for (const int ranks : {1, 2, 3})
            for (const unsigned threads : {1u, 2u}) {
                SCOPED_TRACE(std::to_string(configurations) + " configurations, " + std::to_string(ranks) +
                             " ranks, " + std::to_string(threads) + " threads");
                write_file(w.run() / "parallel", earlier_results);
                const auto result = run_mpi(w, ranks, w.arguments("parallel", threads));
                EXPECT_EQ(result.exit_status, 0) << result.standard_error;
                EXPECT_TRUE(read_file(w.run() / "parallel") == expected);
                EXPECT_FALSE(fs::exists(w.run() / "parallel.partial"));
            }
    }
}

// Rewrites network k of a set as a network of the given sizes (its inputs
// and hidden layers) whose node records edit changes from fully connected
// layers, so that it is evaluated node by node from its records.
void write_edited_network(const fs::path& weights, const so2w::NetworkLimits& limits, int k,
                          const std::vector<int>& sizes,
                          void (*edit)(std::vector<so2w::NodeRecord>&))
{
    std::vector<int> all = sizes;
    all.push_back(1);
    so2w::NetworkFile file{sizes, so2w::fully_connected_weights(all), {}, so2w::fully_connected_nodes(all), {}};
    for (int m = 0; m < sizes[0]; ++m) file.scaling.push_back({"-1", "4"});
    file.scaling.push_back({"-0.5", "0.25"});
    edit(file.nodes);
    for (int i = 1; i <= file.weight_count; ++i)
        file.weights.push_back(so2w::shortest_text(0.01 * ((i * 37 + k) % 101 - 50)));
    const std::string text = so2w::network_file_text(file);
    EXPECT_FALSE(so2w::parse_network(limits, text, "the edited network").fully_connected);
    write_file(so2w::parameter_file_name(limits, k, weights.string() + "/"), text);
}

struct NetworkTree {
    const char* name;
    std::vector<std::string> sizes;                  // make_networks' sizes
    void (*edit)(const fs::path& weights) = nullptr;  // then changes some files
};

const NetworkTree network_trees[] = {
    {"SmallNetworks", so2w::testing::small_network_sizes()},
    {"ZeroOneAndTwoHiddenLayers",
     {"net1=3-1", "net2=58-5-1", "net3=727-4-3-1", "net_dms1=4-3-1", "net_dms2=19-1", "net_dms3=43-2-6-1"}},
    {"NodesNotFullyConnected", so2w::testing::small_network_sizes(),
     [](const fs::path& weights) {
         write_edited_network(weights, so2w::net1_limits, 1, {3, 6, 5},
                              [](std::vector<so2w::NodeRecord>& r) { r[1].first_weight = r[0].first_weight; });
         write_edited_network(weights, so2w::net_dms2_limits, 2, {19, 4, 3},
                              [](std::vector<so2w::NodeRecord>& r) { r[1].first_value = 2; });
     }},
};

void PrintTo(const NetworkTree& tree, std::ostream* out) { *out << tree.name; }

class MpiNetworkTrees : public ::testing::TestWithParam<NetworkTree> {};

// Rank 0 is given the parameter files, ranks 1 and 2 a parameter root that
// holds none: the run succeeds with so2w's results only if the other ranks
// open no parameter file and evaluate with rank 0's networks, every field
// of them as loading made it.
TEST_P(MpiNetworkTrees, OnlyRank0ReadsTheParameterFiles)
{
    const MpiWorkspace w(GetParam().sizes);
    if (GetParam().edit != nullptr) GetParam().edit(w.weights());
    so2w::testing::make_geometries(w.configuration(), 50, 7);
    const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("single", 1), w.run());
    ASSERT_EQ(single.exit_status, 0) << single.standard_error;
    ASSERT_FALSE(fs::exists(w.no_weights()));

    write_file(w.run() / "parallel", earlier_results);
    const auto result =
        run_mpi_split(w, w.arguments("parallel", 1), 2, w.arguments("parallel", 2, w.no_weights()));
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(read_file(w.run() / "parallel") == read_file(w.run() / "single"));
    EXPECT_FALSE(fs::exists(w.run() / "parallel.partial"));
}

INSTANTIATE_TEST_SUITE_P(Trees, MpiNetworkTrees, ::testing::ValuesIn(network_trees),
                         [](const ::testing::TestParamInfo<NetworkTree>& info) { return std::string(info.param.name); });

// The help names so2w-mpi and leaves out the options it refuses; given, they
// are a one-line usage error with status 2.
TEST(MpiProgram, HelpNamesSo2wMpiAndRefusesTheExtendedXyzOptions)
{
    const MpiWorkspace w;
    // The launcher's standard output into a file.
    std::vector<std::string> command = {"-c", "\"$0\" \"$@\" > help.txt", SO2W_MPIEXEC};
    const std::vector<std::string> launcher = launcher_options(1, false);
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.insert(command.end(), {SO2W_MPI_EXECUTABLE, "--help"});
    const auto help = so2w::testing::run_program("/bin/sh", command, w.run());
    ASSERT_EQ(help.exit_status, 0) << help.standard_error;
    const std::string text = read_file(w.run() / "help.txt");
    EXPECT_NE(text.find("so2w-mpi"), std::string::npos) << text;
    EXPECT_NE(text.find("--progress"), std::string::npos) << text;
    EXPECT_NE(text.find("rank 0's own range"), std::string::npos) << text;
    for (const char* refused : {"--extxyz", "--length-unit", "--energy-unit", "--dipole-unit", "--forces"})
        EXPECT_EQ(text.find(refused), std::string::npos) << refused << " in\n" << text;

    so2w::testing::make_geometries(w.configuration(), 4, 2);
    const std::vector<std::string> units = {"--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1"};
    std::vector<std::vector<std::string>> refused = {{"--extxyz", "frames.xyz"}, {"--extxyz", "frames.xyz", "--forces"},
                                                     {"--forces"},       {"--length-unit", "1"},
                                                     {"--energy-unit", "1"}, {"--dipole-unit", "1"}};
    // As so2w takes them.
    for (std::size_t k = 0; k < 2; ++k) refused[k].insert(refused[k].begin() + 2, units.begin(), units.end());
    for (const auto& options : refused) {
        std::vector<std::string> arguments = w.arguments("results", 1);
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto result = run_mpi(w, 2, arguments);
        EXPECT_EQ(result.exit_status, 2) << ::testing::PrintToString(options);
        EXPECT_EQ(occurrences(result.standard_error, "so2w-mpi: " + options[0] + " is for so2w only"), 1u)
            << result.standard_error;
        EXPECT_EQ(occurrences(result.standard_error, "; usage: so2w-mpi "), 1u) << result.standard_error;
        EXPECT_FALSE(fs::exists(w.run() / "results"));
        EXPECT_FALSE(fs::exists(w.run() / "frames.xyz"));
    }
}

// --progress on two ranks: rank 0's reading line, its summary line of every
// rank's configurations on standard error, once, and the results file of so2w.
TEST(MpiProgram, ProgressEndsWithASummaryOfEveryRank)
{
    const MpiWorkspace w;
    so2w::testing::make_geometries(w.configuration(), 30, 6);
    const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("single", 1), w.run());
    ASSERT_EQ(single.exit_status, 0) << single.standard_error;
    std::vector<std::string> arguments = w.arguments("parallel", 1);
    arguments.push_back("--progress");
    const auto result = run_mpi(w, 2, arguments);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(occurrences(result.standard_error, "so2w: 30 configurations in "), 1u) << result.standard_error;
    EXPECT_EQ(occurrences(result.standard_error, "so2w: reading "), 1u) << result.standard_error;
    EXPECT_EQ(occurrences(result.standard_error, "; networks from /"), 1u) << result.standard_error;
    ASSERT_FALSE(result.standard_error.empty());
    EXPECT_EQ(result.standard_error.back(), '\n');
    EXPECT_TRUE(read_file(w.run() / "parallel") == read_file(w.run() / "single"));
    // Without --progress, off a terminal, nothing.
    const auto quiet = run_mpi(w, 2, w.arguments("parallel", 1));
    EXPECT_EQ(quiet.exit_status, 0) << quiet.standard_error;
    EXPECT_EQ(occurrences(quiet.standard_error, "configurations"), 0u) << quiet.standard_error;
}

// A results file that takes records in order only: the ranks' records reach
// a named pipe through rank 0, in file order.
TEST(MpiProgram, RecordsReachANamedPipeInOrder)
{
    const MpiWorkspace w;
    so2w::testing::make_geometries(w.configuration(), 40, 4);
    const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("single", 1), w.run());
    ASSERT_EQ(single.exit_status, 0) << single.standard_error;
    const std::string expected = read_file(w.run() / "single");
    const fs::path pipe = w.run() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opened for reading and writing, so that the open does not wait for
    // so2w-mpi and the reads end with the expected bytes, or after a minute.
    const int reader = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string received;
    std::thread drain([&] {
        char piece[65536];
        pollfd descriptor{reader, POLLIN, 0};
        while (received.size() < expected.size() && ::poll(&descriptor, 1, 60000) > 0) {
            const ssize_t count = ::read(reader, piece, sizeof piece);
            if (count > 0) received.append(piece, static_cast<std::size_t>(count));
        }
    });
    const auto result = run_mpi(w, 3, w.arguments("pipe", 2));
    drain.join();
    ::close(reader);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
    EXPECT_TRUE(fs::is_fifo(pipe));
}

using so2w::testing::temporary_files;

// SIGTERM to the launcher once rank 0 has made its temporary results file:
// the launcher continues the ranks at once and sends them SIGTERM a second
// later, time enough for the run to end; rank 0 waits for that signal before
// it puts the file in place, says in one line that it stopped, and the
// earlier results file stays.
TEST(MpiProgram, StoppedByTheLauncherItReplacesNothingAndSaysSo)
{
    const MpiWorkspace w;
    so2w::testing::make_geometries(w.configuration(), 1000, 6);
    const std::string thousand = read_file(w.configuration());
    std::string text;
    for (int i = 0; i < 100; ++i) text += thousand;
    write_file(w.configuration(), text);
    write_file(w.run() / "results", earlier_results);
    std::vector<std::string> command = launcher_options(2, false);
    command.push_back(SO2W_MPI_EXECUTABLE);
    const std::vector<std::string> arguments = w.arguments("results", 1);
    command.insert(command.end(), arguments.begin(), arguments.end());
    bool signalled = false;
    const so2w::testing::ChildResult result = so2w::testing::run_program_limited(
        SO2W_MPIEXEC, command, w.run(), so2w::testing::ChildLimits{.watchdog_seconds = 120}, [&](pid_t launcher) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (temporary_files(w.run()).empty() && so2w::testing::child_running(launcher) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            signalled = so2w::testing::child_running(launcher) && ::kill(launcher, SIGTERM) == 0;
        });
    ASSERT_TRUE(signalled) << "the run ended before its temporary file was seen: " << result.standard_error;
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(occurrences(result.standard_error, "so2w-mpi: stopped by SIGTERM; no output was replaced\n"), 1u)
        << result.standard_error;
    EXPECT_TRUE(read_file(w.run() / "results") == earlier_results) << "the results file was replaced";
    // The ranks may outlive the launcher by a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!temporary_files(w.run()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(temporary_files(w.run()).empty());
    EXPECT_TRUE(read_file(w.run() / "results") == earlier_results) << "the results file was replaced";
}

#ifdef SO2W_PYTHON
// The mpi4py example of the documentation on 2 ranks writes the program's
// results file.
TEST(MpiProgram, TheMpi4pyExampleWritesTheResultsOfSo2w)
{
    const MpiWorkspace w;
    so2w::testing::make_geometries(w.configuration(), 41, 9);
    const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("single", 1), w.run());
    ASSERT_EQ(single.exit_status, 0) << single.standard_error;
    std::vector<std::string> command = launcher_options(2, true);
    command.insert(command.end(), {"-x", "PYTHONPATH=" SO2W_PYTHON_MODULE_DIR, "-x", "SO2W_NUM_THREADS=1", SO2W_PYTHON,
                                   SO2W_MPI4PY_EXAMPLE, w.configuration().string(), (w.run() / "parallel").string(),
                                   w.weights().string() + "/"});
    const auto result = so2w::testing::run_program(SO2W_MPIEXEC, command, w.run());
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(read_file(w.run() / "parallel") == read_file(w.run() / "single"));
}
#endif

struct FaultCase {
    const char* name;
    void (*set_up)(const MpiWorkspace&);
};

void thirty_configurations(const MpiWorkspace& w) { so2w::testing::make_geometries(w.configuration(), 30, 5); }

const FaultCase fault_cases[] = {
    {"BadCoordinateInTheLastRanksRange",
     [](const MpiWorkspace& w) {
         thirty_configurations(w);
         std::string text = read_file(w.configuration());
         const std::size_t last_atom = text.rfind("\nH ");
         ASSERT_NE(last_atom, std::string::npos);
         text[last_atom + 3] = 'x';  // "x.25", "x0.5": not a number
         write_file(w.configuration(), text);
     }},
    {"BadRecordAcrossTheBoundaryOfTwoRanks",
     [](const MpiWorkspace& w) {
         // The atom record holding the first byte of the second of three
         // ranks' shares: read by the first rank, past the end of its share.
         thirty_configurations(w);
         std::string text = read_file(w.configuration());
         std::size_t line = text.rfind('\n', text.size() / 3) + 1;
         if (text[line] == '9') line = text.find('\n', line) + 1;
         text[text.find(' ', line) + 1] = 'x';
         write_file(w.configuration(), text);
     }},
    {"CountOf8AtTheVeryEnd",
     [](const MpiWorkspace& w) {
         thirty_configurations(w);
         write_file(w.configuration(), read_file(w.configuration()) + "8\n");
     }},
    {"MissingParameterFile",
     [](const MpiWorkspace& w) {
         thirty_configurations(w);
         for (const auto& entry : fs::recursive_directory_iterator(w.weights()))
             if (entry.is_regular_file()) {
                 fs::remove(entry.path());
                 break;
             }
     }},
    {"MissingConfigurationFile", [](const MpiWorkspace&) {}},
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class MpiFaults : public ::testing::TestWithParam<FaultCase> {};

// so2w's message, once, on 1 and 3 ranks; the earlier results stay.
TEST_P(MpiFaults, ReportedOnceWithTheEarlierResultsKept)
{
    const MpiWorkspace w;
    GetParam().set_up(w);
    write_file(w.run() / "results", earlier_results);
    const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("results", 1), w.run());
    ASSERT_EQ(single.exit_status, 1);
    const std::string message = first_line(single.standard_error);
    ASSERT_FALSE(message.empty());
    for (const int ranks : {1, 3}) {
        const auto result = run_mpi(w, ranks, w.arguments("results", 1));
        EXPECT_NE(result.exit_status, 0) << ranks << " ranks";
        EXPECT_EQ(occurrences(result.standard_error, message + "\n"), 1u)
            << ranks << " ranks, expected once: " << message << "\nstandard error:\n" << result.standard_error;
        EXPECT_EQ(read_file(w.run() / "results"), earlier_results);
        EXPECT_TRUE(temporary_files(w.run()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MpiFaults, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
