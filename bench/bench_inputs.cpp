/*
 * Prepares benchmark inputs by running two command-line tools from the build tree and then loading
 * what they wrote. The BenchmarkInputs constructor makes a temporary directory and fills it; if
 * the directory or a tool fails, it leaves a message in error_ for callers to check. Loading the
 * networks is a separate step that needs the written weights, and LoadedBenchmarkInputs chains
 * both before reading the geometries. The destructor deletes the directory, so the paths are good
 * only while the object lives.
 */
#include "bench_inputs.hpp"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#include "blas.hpp"
#include "floating_point_mode.hpp"
#include "network.hpp"
#include "network_sets.hpp"

namespace so2w::bench {

namespace {

namespace fs = std::filesystem;

bool run_tool(const fs::path& tool, const std::string& arguments)
{
    // Appended piece by piece: GCC 12 warns falsely on "'" + std::string.
    std::string command = "'";
    command += tool.string();
    command += "' ";
    command += arguments;
    command += " > /dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace

BenchmarkInputs::BenchmarkInputs(int configurations)
{
    // The tools stand in the build tree beside the benchmark's directory.
    const fs::path tools = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that holds the
    // final name afterwards.
    std::string pattern = (fs::temp_directory_path() / "so2w-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot create a temporary directory";
        return;
    }
    directory_ = pattern;
    std::string geometries_argument = "-n ";
    geometries_argument += std::to_string(configurations);
    geometries_argument += " -s 2026 -o '";
    geometries_argument += geometries().string();
    geometries_argument += "'";
    std::string networks_argument = "-s 7 -g '";
    networks_argument += geometries().string();
    networks_argument += "' '";
    networks_argument += weights().string();
    networks_argument += "'";
    // The order matters: make_networks reads the geometry file through -g, and || skips it when
    // make_geometries fails.
    if (!run_tool(tools / "make_geometries", geometries_argument) || !run_tool(tools / "make_networks", networks_argument))
        error_ = "cannot run make_geometries and make_networks from " + tools.string();
}

BenchmarkInputs::~BenchmarkInputs()
{
    // Taking an error code keeps remove_all from reporting failure by an exception, which must not
    // leave a destructor.
    std::error_code ignored;
    if (!directory_.empty()) fs::remove_all(directory_, ignored);
}

void BenchmarkInputs::load_networks() const
{
    set_flush_to_zero_mode();
    blas::use_single_thread();
    const std::string root = weights().string() + "/";
    for (NetworkSet* set : all_network_sets)
        if (set->init_flag == 0) load_network_set(*set, root);
}

LoadedBenchmarkInputs::LoadedBenchmarkInputs() : files(100000)
{
    // After a failure the store stays as default-constructed, so users test error() before asking
    // for a cluster.
    if (!files.error().empty()) return;
    files.load_networks();
    store = read_configurations(files.geometries().string());
}

const LoadedBenchmarkInputs& loaded_benchmark_inputs()
{
    static const LoadedBenchmarkInputs prepared;
    return prepared;
}

}  // namespace so2w::bench
