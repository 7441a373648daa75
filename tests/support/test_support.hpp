// Helpers shared by the tests: temporary directories, files, running the
// program and the tools, and a numeric tolerance check.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace so2w::testing {

// A fresh directory that is removed with everything in it when the object
// goes out of scope.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

struct ProgramResult {
    int exit_status;  // -1 when the program did not exit normally
    std::string standard_error;
};

// Runs a program with arguments in a working directory and returns its exit
// status and standard error.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory);

// Runs so2w in the directory.
ProgramResult run_so2w(const std::filesystem::path& working_directory);

// Writes a tree of random networks (make_networks) into directory; extra
// arguments such as "net1=3-5-1" or "-g file" come first.
void make_networks(const std::filesystem::path& directory, const std::vector<std::string>& extra = {});

// Small random networks of every set (inputs as the terms provide), for
// quick tests.
const std::vector<std::string>& small_network_sizes();

// Writes small random networks into a directory that lives until the process
// ends and makes it the parameter root of this process. Returns the root.
const std::filesystem::path& use_small_networks();

// Writes a configuration file of count plausible geometries.
void make_geometries(const std::filesystem::path& file, int count, int seed = 1);

// A cluster geometry in the order S, O1, O2, O3, O4, H1, H2, H3, H4: a
// plausible structure, or one turned and moved randomly by seed.
std::vector<double> sample_cluster(unsigned seed = 0);

// The value of a 23-character results field, whose exponent may lack its
// letter ("-100" form).
double read_number_field(std::string_view field);

// One configuration block (count record and nine atom records, symbols S O
// O O O H H H H, coordinates as shortest round-trip decimals) of a cluster
// geometry.
std::string configuration_block(std::span<const double> cluster);

// Passes when actual and expected agree within a relative tolerance or an
// absolute floor; on failure both are shown with 17 significant digits.
::testing::AssertionResult near(double actual, double expected, double relative, double absolute = 0.0);

}  // namespace so2w::testing
