// The C and Fortran interfaces and their example programs give the numbers
// that the program writes to its results file for the same geometries, bit
// for bit: through the whole-configuration entry points (one configuration
// and the batch) and through the terms called one by one.

#include "so2w.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "configuration.hpp"
#include "test_support.hpp"

namespace {

using so2w::testing::near;

// Result of one child process. exit_status stays -1 when the child did not end by a normal exit,
// for example after a signal, so it can't be mistaken for a success.
struct Output {
    int exit_status;
    std::string standard_output;
    std::string standard_error;
};

// Runs a program with arguments through the shell and collects both streams.
Output run_capturing(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& error_file)
{
    // Single quotes keep spaces and shell characters in a path literal. A path that itself holds a
    // single quote would end the quoting early, so callers must pass none.
    std::string command = "'" + program + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    // popen reads one stream, so standard error goes to a file, read back once the child has
    // ended.
    command += " 2>'" + error_file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    Output output{-1, {}, {}};
    std::array<char, 4096> buffer;
    std::size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.standard_output.append(buffer.data(), count);
    // pclose waits for the child to end, so the error file is complete before it is read below.
    const int status = ::pclose(pipe);
    if (WIFEXITED(status)) output.exit_status = WEXITSTATUS(status);
    output.standard_error = so2w::testing::read_file(error_file);
    return output;
}

// The records of a results file, twelve values each.
std::vector<std::array<double, 12>> read_results(const std::filesystem::path& path)
{
    std::istringstream text(so2w::testing::read_file(path));
    std::vector<std::array<double, 12>> records;
    std::string first, second;
    // A record takes two lines. The loop ends at the first missing line, so a single line left
    // over at the end adds no record.
    while (std::getline(text, first) && std::getline(text, second)) {
        std::array<double, 12> record{};
        for (std::size_t field = 0; field < 6; ++field) {
            // Fields start every 24 columns and are 23 wide: field 2 of a line covers columns 48
            // to 70. The first line fills values 0 to 5 and the second 6 to 11. A line too short
            // to reach a field's start makes substr throw std::out_of_range.
            record[field] = so2w::testing::read_number_field(std::string_view(first).substr(24 * field, 23));
            record[6 + field] = so2w::testing::read_number_field(std::string_view(second).substr(24 * field, 23));
        }
        records.push_back(record);
    }
    return records;
}

// Lines of whitespace-separated numbers, as the examples print them.
std::vector<std::vector<double>> read_lines(const std::string& text)
{
    std::vector<std::vector<double>> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        std::vector<double> values;
        std::string field;
        while (fields >> field) {
            char* end = nullptr;
            values.push_back(std::strtod(field.c_str(), &end));
            // strtod stops at the first character it can't use, so anything left over, as in
            // "1.0x", is an error and not a silently shortened number.
            if (*end != '\0') throw std::runtime_error("not a number: '" + field + "'");
        }
        // A blank line is kept as an empty list, so it counts as a line and fails the callers'
        // check for twelve values.
        lines.push_back(values);
    }
    return lines;
}

// One run of the program on a few geometries, next to the small networks
// that are also this process's parameter root.
class LibraryAgreement : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The networks must exist before the program
    // runs, and the geometry file is read again through the library's reader so that both sides
    // start from the same text.
    static void SetUpTestSuite()
    {
        weights_ = so2w::testing::use_small_networks();
        run_ = weights_.parent_path() / "agreement";
        std::filesystem::create_directories(run_);
        so2w::testing::make_geometries(run_ / "min-02.xyz", 6, 17);
        const so2w::testing::ProgramResult result = so2w::testing::run_so2w(run_);
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        records_ = read_results(run_ / "fort.100");
        clusters_ = so2w::read_configurations((run_ / "min-02.xyz").string());
        ASSERT_EQ(records_.size(), 6u);
        ASSERT_EQ(clusters_.size(), 6u);
    }

    // Compares an example's printed lines with the program's records. The size checks come first
    // because the loops index both sides. A failed ASSERT leaves this helper but not the test that
    // called it.
    void expect_program_records(const std::string& standard_output)
    {
        const std::vector<std::vector<double>> lines = read_lines(standard_output);
        ASSERT_EQ(lines.size(), records_.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            ASSERT_EQ(lines[k].size(), 12u) << "line " << k + 1;
            // The comparison is exact, with no tolerance, so the printed text must carry enough
            // digits to give back the same double. A NaN on either side fails, while 0.0 and -0.0
            // count as equal.
            for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(lines[k][i], records_[k][i]) << "record " << k + 1 << " value " << i + 1;
        }
    }

    // The examples take the parameter root first and the geometry file second. Each run overwrites
    // stderr.txt, whose text has by then been copied into the Output.
    Output run_example(const char* program, const std::filesystem::path& weights)
    {
        return run_capturing(program, {weights.string(), (run_ / "min-02.xyz").string()}, run_ / "stderr.txt");
    }

    // Static, so that one run of the program serves the whole suite; the tests only read these.
    static std::filesystem::path weights_;
    static std::filesystem::path run_;
    static std::vector<std::array<double, 12>> records_;
    static so2w::ConfigurationStore clusters_;
};

std::filesystem::path LibraryAgreement::weights_;
std::filesystem::path LibraryAgreement::run_;
std::vector<std::array<double, 12>> LibraryAgreement::records_;
so2w::ConfigurationStore LibraryAgreement::clusters_;

TEST_F(LibraryAgreement, ConfigurationEntryPointGivesTheResultsFileBitForBit)
{
    for (std::size_t k = 0; k < records_.size(); ++k) {
        std::array<double, 12> record{};
        ASSERT_EQ(so2w_evaluate_configuration(clusters_.cluster(k).data(), record.data()), SO2W_OK) << so2w_last_error();
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(record[i], records_[k][i]) << "record " << k + 1 << " value " << i + 1;
    }
}

TEST_F(LibraryAgreement, BatchGivesTheResultsFileBitForBit)
{
    const std::size_t count = records_.size();
    // Three energies and nine dipole components for each configuration. For k = 2 the batch writes
    // energies 6 to 8 and dipoles 18 to 26, which are compared with values 0 to 2 and 3 to 11 of
    // record 2.
    std::vector<double> energies(3 * count), dipoles(9 * count);
    // The pointer to the first cluster stands for all of them, so the store must hold its clusters
    // one after another without gaps.
    ASSERT_EQ(so2w_evaluate_batch(count, clusters_.cluster(0).data(), energies.data(), dipoles.data()), SO2W_OK)
        << so2w_last_error();
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(energies[3 * k + t], records_[k][t]) << k;
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(dipoles[9 * k + i], records_[k][3 + i]) << k;
    }
}

TEST_F(LibraryAgreement, TermsOneByOneGiveTheResultsFileBitForBit)
{
    for (std::size_t k = 0; k < records_.size(); ++k) {
        // The two-body terms are evaluated once for each dimer, a and b for the energy and p and q
        // for the dipole, and summed below. The one-body and three-body terms take the whole
        // cluster.
        double one_body = 0.0, a = 0.0, b = 0.0, three_body = 0.0;
        std::array<double, 3> one_body_dipole{}, p{}, q{}, three_body_dipole{};
        const double* cluster = clusters_.cluster(k).data();
        ASSERT_EQ(so2w_f(cluster, &one_body), SO2W_OK) << so2w_last_error();
        ASSERT_EQ(so2w_f2b(clusters_.dimer_a(k).data(), &a), SO2W_OK);
        ASSERT_EQ(so2w_f2b(clusters_.dimer_b(k).data(), &b), SO2W_OK);
        ASSERT_EQ(so2w_f3b(cluster, &three_body), SO2W_OK);
        ASSERT_EQ(so2w_dms_so2(cluster, one_body_dipole.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms2b_so3h2(clusters_.dimer_a(k).data(), p.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms2b_so3h2(clusters_.dimer_b(k).data(), q.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms3b_so4h4(cluster, three_body_dipole.data()), SO2W_OK);
        // Combined as the program combines them.
        const std::array<double, 12> record = {one_body,           a + b,              three_body,
                                               one_body_dipole[0], one_body_dipole[1], one_body_dipole[2],
                                               p[0] + q[0],        p[1] + q[1],        p[2] + q[2],
                                               three_body_dipole[0], three_body_dipole[1], three_body_dipole[2]};
        for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(record[i], records_[k][i]) << "record " << k + 1 << " value " << i + 1;
    }
}

TEST_F(LibraryAgreement, CExamplePrintsTheResultsFile)
{
    const Output output = run_example(SO2W_C_EXAMPLE, weights_);
    ASSERT_EQ(output.exit_status, 0) << output.standard_error;
    expect_program_records(output.standard_output);
}

TEST_F(LibraryAgreement, FortranExamplePrintsTheResultsFile)
{
    const Output output = run_example(SO2W_FORTRAN_EXAMPLE, weights_);
    ASSERT_EQ(output.exit_status, 0) << output.standard_error;
    expect_program_records(output.standard_output);
}

TEST_F(LibraryAgreement, FortranBindingsAgreeWithEachOther)
{
    const Output output = run_example(SO2W_FORTRAN_MODULE_CHECK, weights_);
    // The check program gives its verdict through its exit status and its error stream; its
    // standard output is not looked at.
    EXPECT_EQ(output.exit_status, 0) << output.standard_error;
    EXPECT_EQ(output.standard_error, "");
}

TEST_F(LibraryAgreement, ExamplesReportTheLibrarysErrors)
{
    const std::filesystem::path empty = run_ / "no-weights";
    std::filesystem::create_directories(empty);
    // The message must name this file below the root that was passed in, which shows that the
    // example handed its argument on to the library.
    const std::string missing_file = empty.string() + "/pesSO2/SO2net.1";
    for (const char* program : {SO2W_C_EXAMPLE, SO2W_FORTRAN_EXAMPLE}) {
        const Output output = run_example(program, empty);
        EXPECT_NE(output.exit_status, 0) << program;
        // An example that fails must print no numbers at all, so that its output can't be taken
        // for a result.
        EXPECT_EQ(output.standard_output, "") << program;
        EXPECT_NE(output.standard_error.find(missing_file), std::string::npos) << program << ": " << output.standard_error;
    }
}

}  // namespace
