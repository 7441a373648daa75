// so2w-mpi under mpirun: the results file of so2w, byte for byte, for 1, 2
// and 3 ranks and 1 or 2 threads a rank; failures reported once with so2w's
// message, a non-zero exit status, and the earlier results file kept.

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using so2w::testing::read_file;
using so2w::testing::write_file;

const std::string earlier_results = "the results of an earlier run\n";

// A run directory with small networks in weights/ beside it.
class MpiWorkspace {
public:
    MpiWorkspace()
    {
        fs::create_directories(run());
        so2w::testing::make_networks(weights(), so2w::testing::small_network_sizes());
    }
    fs::path run() const { return root_ / "run"; }
    fs::path weights() const { return root_ / "weights"; }
    fs::path configuration() const { return run() / "input.xyz"; }

    std::vector<std::string> arguments(const std::string& results, unsigned threads) const
    {
        return {"-i", configuration().string(), "-o", (run() / results).string(), "-w", weights().string() + "/",
                "-j", std::to_string(threads)};
    }

private:
    so2w::testing::TemporaryDirectory root_;
};

// The launcher's options for `ranks` ranks. Under the sanitizers the ranks
// do not report what Open MPI keeps allocated to the end as leaks, and an
// interpreter, which is not instrumented, loads the sanitizer runtime first.
std::vector<std::string> launcher_options(int ranks, bool interpreter)
{
    std::vector<std::string> options = {"--oversubscribe", "-n", std::to_string(ranks)};
    if (::geteuid() == 0) options.insert(options.begin(), "--allow-run-as-root");
#ifdef SO2W_MPI_SANITIZER_PRELOAD
    options.insert(options.end(), {"-x", "ASAN_OPTIONS=detect_leaks=0"});
    if (interpreter) options.insert(options.end(), {"-x", "LD_PRELOAD=" SO2W_MPI_SANITIZER_PRELOAD});
#else
    (void)interpreter;
#endif
    return options;
}

so2w::testing::ProgramResult run_mpi(const MpiWorkspace& w, int ranks, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = launcher_options(ranks, false);
    command.push_back(SO2W_MPI_EXECUTABLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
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
// size) on every count of ranks and threads.
TEST(MpiProgram, ResultsAreThoseOfSo2wForEveryRankAndThreadCount)
{
    const MpiWorkspace w;
    for (const int configurations : {0, 1, 50}) {
        if (configurations == 0)
            write_file(w.configuration(), "");
        else
            so2w::testing::make_geometries(w.configuration(), configurations, 3);
        const auto single = so2w::testing::run_program(SO2W_EXECUTABLE, w.arguments("single", 2), w.run());
        ASSERT_EQ(single.exit_status, 0) << single.standard_error;
        const std::string expected = read_file(w.run() / "single");
        ASSERT_EQ(expected.size(), 288u * static_cast<unsigned>(configurations));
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
        EXPECT_FALSE(fs::exists(w.run() / "results.partial"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MpiFaults, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
