// Helpers shared by the tests: temporary directories, files, running the
// program and the tools, and a numeric tolerance check.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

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

// The temporary files of outputs in directory and below (names with
// ".partial" in them), in order.
std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& directory);
std::string read_file(const std::filesystem::path& path);

struct ProgramResult {
    int exit_status;  // -1 when the program did not exit normally
    std::string standard_error;
    std::string standard_output = {};  // where it was read through a pipe
};

// Runs a program with arguments in a working directory and returns its exit
// status and standard error.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory);

// Runs so2w in the directory.
ProgramResult run_so2w(const std::filesystem::path& working_directory);

// The options of so2w that write an extended XYZ file at path with the
// networks' units all 1, so that it holds the networks' values as they are.
std::vector<std::string> extended_xyz_arguments(const std::string& path);

// Limits a child process runs under, set in the child before it starts its
// work (the defaults change nothing).
struct ChildLimits {
    long long address_space = -1;  // RLIMIT_AS in bytes
    long long file_size = -1;      // RLIMIT_FSIZE in bytes
    long long processes = -1;      // RLIMIT_NPROC
    unsigned cpus = 0;             // the first `cpus` CPUs of the parent's affinity mask
    bool as_nobody = false;        // as the user nobody, when run as root (root ignores RLIMIT_NPROC)
    int watchdog_seconds = 60;     // then it is killed (SIGKILL) and counted as hung
};

// The child's standard streams: inherited from the test (standard error is
// read by the test), closed, a file (a path relative to the working
// directory; output is appended to it, so that what it held stays), or, for
// output, a pipe that the test reads (ChildResult::standard_output).
struct ChildStreams {
    enum class Kind { inherited, closed, file, pipe };
    Kind input = Kind::inherited;
    std::string input_file;
    Kind output = Kind::inherited;
    std::string output_file;
    bool output_file_removed = false;  // removed once opened: output to a deleted file
    bool error_closed = false;
};

// The user nobody's ids when this process runs as root and the user exists.
bool nobody_ids(uid_t& user, gid_t& group);

struct ChildResult {
    int exit_status = -1;  // -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, or 0
    bool hung = false;     // killed by the watchdog
    std::string standard_error;
    std::string standard_output;  // with ChildStreams::Kind::pipe
};

// Runs a program like run_program under limits; while_running (if any) is
// called in the parent with the child's process id once it has started,
// before its standard error is read to the end.
ChildResult run_program_limited(const std::string& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& working_directory, const ChildLimits& limits,
                                const std::function<void(pid_t child)>& while_running = {},
                                const ChildStreams& streams = {});

// Runs body in a forked child under limits and gives its exit status (the
// value body returns), or -1 when the child did not exit normally or hung.
int run_in_child(const ChildLimits& limits, const std::function<int()>& body);

// Whether the child is still running (not yet exited), without reaping it.
bool child_running(pid_t child);

// In a child of run_in_child: limits its address space to what it has mapped
// now and `bytes` more, and, as the program does under such a limit, has its
// threads share the allocator's arena (an arena of a thread's own reserves
// 64 MiB, which the limit counts). False when the limit cannot be read or set.
bool limit_address_space_beyond_current(std::size_t bytes);

// AddressSanitizer's shadow memory needs terabytes of address space: limits
// on address space cannot be tested under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
inline constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool address_sanitizer = false;
#endif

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
