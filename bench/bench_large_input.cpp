// A large input: 1,000,000 configurations read and evaluated in one run,
// with small random networks, and the peak resident size compared with the
// store's 216 bytes per configuration (the cluster geometry) plus what the
// process held before the run.
//
// It writes a configuration file of about 250 MB in a temporary directory
// and takes tens of seconds, so quick runs leave it out:
//   so2w_bench --benchmark_filter=-large_input
// and it is best run on its own, so that earlier benchmarks do not raise
// the peak before it starts:
//   so2w_bench --benchmark_filter=large_input
//
// Counters: peak_rss and rss_before_run (bytes), store_bytes (216 per
// configuration) and peak_over_stores, the growth of the peak during the run
// divided by store_bytes (1.0 means exactly the store).

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "error.hpp"
#include "parameter_root.hpp"
#include "run_driver.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t configurations = 1000000;
constexpr double store_bytes_per_configuration = 216.0;

class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = (fs::temp_directory_path() / "so2w-large-input-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
        path_ = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The network generator of the build tree: named by the build when it
// defines SO2W_MAKE_NETWORKS, otherwise found beside this program's
// directory (build/bench/so2w_bench next to build/tools/make_networks).
fs::path make_networks_program()
{
#ifdef SO2W_MAKE_NETWORKS
    return SO2W_MAKE_NETWORKS;
#else
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "make_networks";
#endif
}

void run(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run " + arguments[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

// Plausible geometries: one cluster structure with every coordinate moved
// at random by up to 0.1, written with six decimals. The file is written in
// pieces so that its text never raises this process's peak.
void write_configurations(const fs::path& path, std::size_t count)
{
    constexpr std::array<double, 27> structure = {
        0.00,  0.10,  0.05,  1.24,  0.02,  0.75,  -1.22, -0.05, 0.78,  0.30,  2.90,  0.40,  -0.40, -2.80,
        -0.90, 1.10,  3.30,  0.10,  -0.35, 3.55,  0.20,  -1.20, -3.30, -0.50, 0.30,  -3.40, -1.05,
    };
    constexpr std::array<char, 9> symbols = {'S', 'O', 'O', 'O', 'O', 'H', 'H', 'H', 'H'};
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
    std::mt19937_64 random(2024);
    std::string text;
    char number[32];
    for (std::size_t k = 0; k < count; ++k) {
        text += "9\n";
        for (int atom = 0; atom < 9; ++atom) {
            text += symbols[atom];
            for (int axis = 0; axis < 3; ++axis) {
                const double shift = static_cast<double>(random() >> 11) * 0x1.0p-53 * 0.2 - 0.1;
                text += ' ';
                text.append(number, std::to_chars(number, number + sizeof number, structure[3 * atom + axis] + shift,
                                                  std::chars_format::fixed, 6)
                                        .ptr);
            }
            text += '\n';
        }
        if (text.size() > (std::size_t{1} << 20) || k + 1 == count) {
            if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
                throw std::runtime_error("cannot write " + path.string());
            text.clear();
        }
    }
    if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path.string());
}

double peak_resident_bytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
}

void large_input(benchmark::State& state)
{
    const ScratchDirectory directory;
    const fs::path configuration = directory.path() / "min-02.xyz";
    try {
        run({make_networks_program().string(), "net1=3-4-1", "net2=58-4-1", "net3=727-4-1", "net_dms1=4-4-1",
             "net_dms2=19-4-1", "net_dms3=43-4-1", (directory.path() / "weights").string()});
        write_configurations(configuration, configurations);
        so2w::set_parameter_root((directory.path() / "weights").string());
    } catch (const std::exception& error) {
        state.SkipWithError((std::string(error.what()) + "; run it alone: --benchmark_filter=large_input").c_str());
        return;
    }

    const double before = peak_resident_bytes();
    std::size_t evaluated = 0;
    for (auto _ : state) {
        // The records go to /dev/null: the run's memory, not the disk, is
        // what is measured.
        evaluated = so2w::run_batch(configuration.string(), "/dev/null");
    }
    const double peak = peak_resident_bytes();

    const double store_bytes = store_bytes_per_configuration * static_cast<double>(evaluated);
    state.counters["configurations"] = static_cast<double>(evaluated);
    state.counters["rss_before_run"] = before;
    state.counters["peak_rss"] = peak;
    state.counters["store_bytes"] = store_bytes;
    state.counters["peak_over_stores"] = (peak - before) / store_bytes;
    state.SetItemsProcessed(static_cast<long long>(evaluated));
}
BENCHMARK(large_input)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
