// The program end to end, in temporary directories laid out as a run
// expects: min-02.xyz in the working directory, networks in ../weights/.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch.hpp"
#include "configuration.hpp"
#include "parameter_root.hpp"
#include "run_driver.hpp"
#include "term_sums.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

double field_value(const std::string& line, int field)
{
    return testing::read_number_field(std::string_view(line).substr(static_cast<std::size_t>(24 * field), 23));
}

class Program : public ::testing::Test {
protected:
    // A run directory next to a weights tree of small random networks.
    void SetUp() override
    {
        run_ = directory_ / "run";
        std::filesystem::create_directories(run_);
    }
    void make_weights() { testing::make_networks(directory_ / "weights", testing::small_network_sizes()); }

    testing::TemporaryDirectory directory_;
    std::filesystem::path run_;
};

TEST_F(Program, WritesOneRecordPerConfigurationWithTheTermsValues)
{
    make_weights();
    const std::vector<double> first = testing::sample_cluster(1);
    const std::vector<double> second = testing::sample_cluster(2);
    testing::write_file(run_ / "min-02.xyz",
                        testing::configuration_block(first) + testing::configuration_block(second) + "\n" + testing::configuration_block(first));
    const testing::ProgramResult result = testing::run_so2w(run_);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");

    const std::vector<std::string> lines = lines_of(testing::read_file(run_ / "fort.100"));
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 143u);
    EXPECT_EQ(lines[0], lines[4]) << "identical configurations give identical records";
    EXPECT_EQ(lines[1], lines[5]);

    // The values are exactly those of the batch path and of the terms called
    // one by one.
    set_parameter_root((directory_ / "weights").string());
    const ConfigurationStore store = read_configurations((run_ / "min-02.xyz").string());
    std::vector<double> clusters;
    for (std::size_t k = 0; k < 2; ++k) clusters.insert(clusters.end(), store.cluster(k).begin(), store.cluster(k).end());
    std::vector<double> batch(24);
    evaluate_batch(clusters, batch);
    for (std::size_t k = 0; k < 2; ++k) {
        const ResultsRecord record = evaluate_configuration_term_by_term(
            store.cluster(k), store.dimer_a(k), store.dimer_b(k));
        for (int i = 0; i < 12; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const double written = field_value(lines[2 * k + i / 6], i % 6);
            EXPECT_EQ(written, batch[12 * k + at]) << k << " " << i;
            EXPECT_EQ(written, record[at]) << k << " " << i;
        }
    }
}

TEST_F(Program, NoConfigurationsGiveAnEmptyResultsFile)
{
    // No networks at all: nothing is evaluated, so nothing is loaded; the
    // results file is that of this run, with no records.
    testing::write_file(run_ / "min-02.xyz", "\n  \n");
    testing::write_file(run_ / "fort.100", "from an earlier run\n");
    const testing::ProgramResult result = testing::run_so2w(run_);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(testing::read_file(run_ / "fort.100"), "");
}

TEST_F(Program, AMissingParameterFileStopsBeforeAnyRecord)
{
    make_weights();
    std::filesystem::remove(directory_ / "weights/dms2b_SO2_H2O/dms2bSO3H2.3");
    testing::write_file(run_ / "min-02.xyz", testing::configuration_block(testing::sample_cluster(0)));
    const testing::ProgramResult result = testing::run_so2w(run_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, "so2w: ../weights/dms2b_SO2_H2O/dms2bSO3H2.3: file not found (unit 120)\n");
    EXPECT_FALSE(std::filesystem::exists(run_ / "fort.100"));
}

TEST_F(Program, ALimitStopPrintsItsMessageAlone)
{
    make_weights();
    testing::write_file(directory_ / "weights/pes3b_SO2_2H2O/SO4H4net.1", "3\n1\n1\n1\n1\n");
    testing::write_file(run_ / "min-02.xyz", testing::configuration_block(testing::sample_cluster(0)));
    testing::write_file(run_ / "fort.100", "kept\n");
    const testing::ProgramResult result = testing::run_so2w(run_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, "max_nhid... (../weights/pes3b_SO2_2H2O/SO4H4net.1: network 1 of net3)\n");
    EXPECT_EQ(testing::read_file(run_ / "fort.100"), "kept\n");
}

// The results of a seeded input, stored with the tests: 300 geometries
// (make_geometries -n 300 -s 2026) and networks of the demo's sizes
// (make_networks -s 7 -g on them). A change of the numbers shows as a
// difference from the stored file, not only as a disagreement between two of
// the program's own paths. The block path gives the same bits on every
// instruction set; only the maths library may differ from machine to machine,
// so each energy is held within 1e-13 relative (1e-18 absolute for values
// near zero) and each dipole within 1e-13 of its size.
TEST_F(Program, GivesTheStoredResultsOfASeededInput)
{
    const std::filesystem::path geometries = run_ / "min-02.xyz";
    testing::make_geometries(geometries, 300, 2026);
    testing::make_networks(directory_ / "weights", {"-s", "7", "-g", geometries.string()});
    const testing::ProgramResult result = testing::run_so2w(run_);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;

    const std::vector<std::string> lines = lines_of(testing::read_file(run_ / "fort.100"));
    const std::vector<std::string> stored =
        lines_of(testing::read_file(std::filesystem::path(SO2W_TEST_DATA) / "seeded_300.fort.100"));
    ASSERT_EQ(lines.size(), 600u);
    ASSERT_EQ(lines.size(), stored.size());
    std::size_t different_bits = 0;
    for (std::size_t k = 0; k < 300; ++k) {
        std::array<double, 12> value{}, reference{};
        for (int i = 0; i < 12; ++i) {
            value[static_cast<std::size_t>(i)] = field_value(lines[2 * k + static_cast<std::size_t>(i / 6)], i % 6);
            reference[static_cast<std::size_t>(i)] =
                field_value(stored[2 * k + static_cast<std::size_t>(i / 6)], i % 6);
        }
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(testing::near(value[i], reference[i], 1e-13, 1e-18)) << "configuration " << k + 1 << " energy " << i + 1;
        for (std::size_t term = 0; term < 3; ++term) {
            double difference = 0.0, size = 0.0;
            for (std::size_t c = 3 + 3 * term; c < 6 + 3 * term; ++c) {
                difference += (value[c] - reference[c]) * (value[c] - reference[c]);
                size += reference[c] * reference[c];
            }
            EXPECT_LE(std::sqrt(difference), 1e-13 * std::sqrt(size)) << "configuration " << k + 1 << " dipole " << term + 1;
        }
        for (std::size_t i = 0; i < 12; ++i) different_bits += value[i] != reference[i];
    }
    std::printf("%zu of 3600 values differ from the stored ones in their last bits\n", different_bits);
}

// --help, whatever follows it, exits with status 0 without a run: the
// results file of an earlier run stays as it was.
TEST_F(Program, HelpAmongOtherArgumentsExitsWithoutARun)
{
    make_weights();
    testing::write_file(run_ / "min-02.xyz", testing::configuration_block(testing::sample_cluster(0)));
    const testing::ProgramResult plain = testing::run_so2w(run_);
    EXPECT_EQ(plain.exit_status, 0) << plain.standard_error;
    const std::string earlier = testing::read_file(run_ / "fort.100") + "earlier run\n";
    testing::write_file(run_ / "fort.100", earlier);
    const testing::ProgramResult with_arguments = testing::run_program(SO2W_EXECUTABLE, {"--help", "x"}, run_);
    EXPECT_EQ(with_arguments.exit_status, 0);
    EXPECT_EQ(testing::read_file(run_ / "fort.100"), earlier);
}

// SO2W_NUM_THREADS chooses the threads of a run and changes no byte of the
// results; a value that is not a thread count stops the run with one line
// naming it, before the results file is touched.
TEST_F(Program, TheThreadCountVariableChangesNoByteAndABadValueStopsTheRun)
{
    make_weights();
    std::string configurations;
    for (unsigned seed = 0; seed < 3 * 64 + 5; ++seed)
        configurations += testing::configuration_block(testing::sample_cluster(seed));
    testing::write_file(run_ / "min-02.xyz", configurations);
    ASSERT_EQ(testing::run_so2w(run_).exit_status, 0);
    const std::string expected = testing::read_file(run_ / "fort.100");

    const auto run_with = [&](const std::string& value) {
        std::filesystem::remove(run_ / "fort.100");
        return testing::run_program("/usr/bin/env", {"SO2W_NUM_THREADS=" + value, SO2W_EXECUTABLE}, run_);
    };
    for (const char* value : {"1", "2", "7", "0"}) {
        const testing::ProgramResult result = run_with(value);
        EXPECT_EQ(result.exit_status, 0) << value << ": " << result.standard_error;
        EXPECT_EQ(result.standard_error, "") << value;
        EXPECT_EQ(testing::read_file(run_ / "fort.100"), expected) << value;
    }
    for (const char* value : {"", "many", "-1", "1025"}) {
        const testing::ProgramResult result = run_with(value);
        EXPECT_EQ(result.exit_status, 1) << value;
        EXPECT_EQ(result.standard_error, std::string("so2w: SO2W_NUM_THREADS=\"") + value +
                                             "\": not a whole number of threads from 0 (every CPU) to 1024\n");
        EXPECT_FALSE(std::filesystem::exists(run_ / "fort.100")) << value;
    }
}

}  // namespace
}  // namespace so2w
