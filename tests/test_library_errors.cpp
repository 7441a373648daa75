// Failures of loading through the C interface, in the order a user meets
// them: missing parameter files, then a file beyond a limit of its set, then
// corrected files. Each failure carries the program's message for the same
// tree, and leaves the set unloaded so that the next call retries and the
// parameter root free to change; the first successful load fixes the root.
// One test only: the parameter root and the loaded sets are the process's
// own.

#include "so2w.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using so2w::testing::TemporaryDirectory;

// The library's message for what the program reports on standard error: the
// program puts "so2w: " before library errors and ends the line.
std::string program_message(std::string standard_error, const std::string& root)
{
    if (standard_error.starts_with("so2w: ")) standard_error.erase(0, 6);
    if (standard_error.ends_with('\n')) standard_error.pop_back();
    for (std::size_t at = standard_error.find("../weights/"); at != std::string::npos;
         at = standard_error.find("../weights/", at + root.size()))
        standard_error.replace(at, 11, root);
    return standard_error;
}

TEST(LibraryErrors, LoadFailuresCarryTheProgramsMessageAndCanBeRetried)
{
    const TemporaryDirectory directory;
    const auto weights = directory / "weights";
    const auto run = directory / "run";
    std::filesystem::create_directories(weights);
    std::filesystem::create_directories(run);
    so2w::testing::make_geometries(run / "min-02.xyz", 1);
    const std::vector<double> values = so2w::testing::sample_cluster(2);
    std::array<double, 27> cluster{};
    std::copy(values.begin(), values.end(), cluster.begin());
    const std::string root = weights.string() + "/";
    // Asking for the root does not fix it.
    EXPECT_STREQ(so2w_parameter_root(), "../weights/");
    ASSERT_EQ(so2w_set_parameter_root(weights.c_str()), SO2W_OK) << so2w_last_error();
    EXPECT_EQ(so2w_parameter_root(), root);
    double energy = -7.0;
    // A root that may still change: another one is taken, and the root
    // under test again.
    const auto expect_root_free = [&](const char* after) {
        EXPECT_EQ(so2w_set_parameter_root(run.c_str()), SO2W_OK) << after << ": " << so2w_last_error();
        EXPECT_EQ(so2w_parameter_root(), run.string() + "/") << after;
        EXPECT_EQ(so2w_set_parameter_root(weights.c_str()), SO2W_OK) << after << ": " << so2w_last_error();
    };

    // No parameter files at all.
    const so2w::testing::ProgramResult missing = so2w::testing::run_so2w(run);
    ASSERT_NE(missing.exit_status, 0);
    EXPECT_EQ(so2w_f(cluster.data(), &energy), SO2W_INPUT_OUTPUT_ERROR);
    EXPECT_EQ(so2w_last_error(), program_message(missing.standard_error, root));
    EXPECT_NE(std::string(so2w_last_error()).find(root + "pesSO2/SO2net.1"), std::string::npos) << so2w_last_error();
    EXPECT_EQ(energy, -7.0);
    // The derivatives load through the same guard, with the same message.
    std::array<double, 27> forces{};
    forces.fill(-7.0);
    EXPECT_EQ(so2w_cluster_energy_forces(cluster.data(), &energy, forces.data()), SO2W_INPUT_OUTPUT_ERROR);
    EXPECT_EQ(so2w_last_error(), program_message(missing.standard_error, root));
    EXPECT_EQ(energy, -7.0);
    EXPECT_EQ(forces[0], -7.0);
    expect_root_free("missing files");

    // net1 with more weights than its set holds: the program's stop line,
    // naming the file below the root in use.
    const std::vector<std::string> small = so2w::testing::small_network_sizes();
    std::vector<std::string> oversized = small;
    oversized[0] = "net1=3-150-60-1";
    so2w::testing::make_networks(weights, oversized);
    const so2w::testing::ProgramResult stop = so2w::testing::run_so2w(run);
    EXPECT_EQ(so2w_f(cluster.data(), &energy), SO2W_LIMIT_STOP);
    EXPECT_EQ(so2w_last_error(), program_message(stop.standard_error, root));
    EXPECT_EQ(so2w_last_error(), "max_nw... (" + root + "pesSO2/SO2net.1: network 1 of net1)");
    expect_root_free("a limit stop");

    // Corrected files: the same calls load the sets and evaluate. The first
    // set loaded, net1, fixes the root; the refusal names it, also after
    // further sets have loaded, and holds for the root in use too.
    so2w::testing::make_networks(weights, small);
    EXPECT_EQ(so2w_f(cluster.data(), &energy), SO2W_OK) << so2w_last_error();
    EXPECT_NE(energy, -7.0);
    EXPECT_EQ(so2w_cluster_energy_forces(cluster.data(), &energy, forces.data()), SO2W_OK) << so2w_last_error();
    EXPECT_NE(forces[0], -7.0);
    const std::string refusal =
        "the parameter root cannot change once network parameters have been loaded (net1 was loaded from " + root + ")";
    for (const std::filesystem::path& wanted : {directory.path(), weights}) {
        EXPECT_EQ(so2w_set_parameter_root(wanted.c_str()), SO2W_ERROR) << wanted;
        EXPECT_EQ(so2w_last_error(), refusal);
    }
    EXPECT_EQ(so2w_parameter_root(), root);
}

}  // namespace
