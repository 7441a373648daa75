/*
 * Gives tests their scratch files, child processes, small networks, sample clusters and number
 * comparisons. Programs and in-process bodies both run in a forked child that first applies its
 * limits, while the parent collects output and enforces a deadline through one shared wait loop.
 * The generators for networks and geometries are run through the same route and turn a nonzero
 * exit status into an exception carrying the child's standard error. Work that allocates or looks
 * up users is done before the fork, so that the child needs little more than system calls before
 * it starts a program.
 */
#include "test_support.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "parameter_root.hpp"

namespace so2w::testing {

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
    // finished name is read back from that string.
    std::string pattern = (std::filesystem::temp_directory_path() / "so2w-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    // Missing parent directories are made first; an existing file of that name is then truncated
    // by the open.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> files;
    // Matches the marker anywhere in the file name, in subdirectories too. Directory order is
    // unspecified, hence the sort before returning.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.path().filename().string().find(".partial") != std::string::npos) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    // An empty file sets the fail bit on the string stream here, but the result is still the empty
    // string.
    text << file.rdbuf();
    return text.str();
}

namespace {

bool set_limit(int resource, long long value)
{
    // A negative value leaves the inherited limit alone. Otherwise soft and hard limits are set
    // together, so an unprivileged child cannot raise the soft one again.
    if (value < 0) return true;
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    return ::setrlimit(resource, &limit) == 0;
}

// In the child, before it starts: only calls that are safe after fork.
bool enter_limits(const ChildLimits& limits, bool as_nobody, uid_t user, gid_t group)
{
    // Zero keeps the inherited affinity. Otherwise the lowest-numbered allowed processors are
    // picked: with 2, 3 and 6 allowed and two wanted, the child gets 2 and 3. Asking for more than
    // are allowed yields all the allowed ones.
    if (limits.cpus > 0) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return false;
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        unsigned taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < limits.cpus; ++cpu)
            if (CPU_ISSET(cpu, &cpus)) {
                CPU_SET(cpu, &chosen);
                ++taken;
            }
        if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) return false;
    }
    // The user is changed last, because dropping it first would take away the right to change the
    // groups. The limits follow the switch, so the process limit is set for the user it will be
    // counted against.
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)) return false;
    return set_limit(RLIMIT_NPROC, limits.processes) && set_limit(RLIMIT_FSIZE, limits.file_size) &&
           set_limit(RLIMIT_AS, limits.address_space);
}

// In the child: descriptor becomes the stream that kind says.
bool redirect(int descriptor, ChildStreams::Kind kind, const char* file, int flags)
{
    // A pipe counts as done here because the caller connects it itself; inherited needs no action.
    switch (kind) {
    case ChildStreams::Kind::inherited:
    case ChildStreams::Kind::pipe: return true;
    case ChildStreams::Kind::closed: ::close(descriptor); return true;
    case ChildStreams::Kind::file: {
        const int opened = ::open(file, flags, 0644);
        if (opened < 0) return false;
        // open returns the lowest free descriptor, which is the wanted one if that was closed.
        // Going on would then close the stream just opened.
        if (opened == descriptor) return true;
        const bool moved = ::dup2(opened, descriptor) == descriptor;
        ::close(opened);
        return moved;
    }
    }
    // Reached only for a value outside the enumeration.
    return false;
}

// Reads the child's standard error and output (each when its descriptor is
// >= 0) to their ends and waits for the child, killing it when the
// watchdog's time is up.
void finish_child(pid_t child, int error_fd, int output_fd, std::chrono::steady_clock::time_point deadline,
                  ChildResult& result)
{
    // Clamped to 0..100 ms: 30 s left gives 100, a passed deadline gives 0. A negative timeout
    // would make poll wait without end, and the cap makes the loop look at the deadline regularly.
    const auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 100)));
    };
    int status = 0;
    std::array<int, 2> descriptors = {error_fd, output_fd};
    std::array<std::string*, 2> texts = {&result.standard_error, &result.standard_output};
    for (;;) {
        if (descriptors[0] >= 0 || descriptors[1] >= 0) {
            // poll ignores negative descriptors and reports no events for them, so a finished or
            // unused stream can keep its slot.
            std::array<pollfd, 2> polled = {pollfd{descriptors[0], POLLIN, 0}, pollfd{descriptors[1], POLLIN, 0}};
            if (::poll(polled.data(), polled.size(), remaining_ms()) > 0) {
                for (std::size_t i = 0; i < polled.size(); ++i) {
                    // Tests for any event, not just readable data, since a hang-up must also lead
                    // to the read that sees the end of the stream.
                    if (descriptors[i] < 0 || polled[i].revents == 0) continue;
                    std::array<char, 65536> buffer;
                    const ssize_t count = ::read(descriptors[i], buffer.data(), buffer.size());
                    if (count > 0) {
                        texts[i]->append(buffer.data(), static_cast<std::size_t>(count));
                    } else if (count == 0 || errno != EINTR) {
                        ::close(descriptors[i]);
                        // Marks the stream as finished, for this loop and for the cleanup after
                        // it. An interrupted read keeps its descriptor and is tried again.
                        descriptors[i] = -1;
                    }
                }
            }
        } else {
            // Asked only once both streams have ended, so all output is collected before the child
            // is reaped. Without blocking, the deadline below still applies to a child that has
            // closed its streams but runs on.
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) break;
            if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
            ::usleep(5000);
        }
    // Checked on each pass, also while data keeps coming, so a child that writes forever is
    // stopped too.
    if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            // The blocking wait after the kill reaps the child, and its status normally reports
            // SIGKILL, so a hung result usually carries a signal as well.
            result.hung = true;
            ::waitpid(child, &status, 0);
            break;
        }
    }
    // After a kill, streams may still be open.
    for (const int descriptor : descriptors)
        if (descriptor >= 0) ::close(descriptor);
    // Only one of the two fields is set; the other keeps the value it had in a fresh result.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

// Returns false, leaving both arguments untouched, unless the process is root and the user exists.
// Callers then run the child under the current user, even if the limits asked for the switch.
bool nobody_ids(uid_t& user, gid_t& group)
{
    if (::geteuid() != 0) return false;
    const passwd* const entry = ::getpwnam("nobody");
    if (entry == nullptr) return false;
    user = entry->pw_uid;
    group = entry->pw_gid;
    return true;
}

// Forks, sets up streams, directory and limits in the child, and executes the program. Exit status
// 126 means that this setup failed and 127 that the program could not be executed; a program may
// return the same numbers itself.
ChildResult run_program_limited(const std::string& program, const std::vector<std::string>& arguments,
                                const std::filesystem::path& working_directory, const ChildLimits& limits,
                                const std::function<void(pid_t child)>& while_running, const ChildStreams& streams)
{
    uid_t user = 0;
    gid_t group = 0;
    const bool as_nobody = limits.as_nobody && nobody_ids(user, group);
    // The pointers refer to the caller's strings, which outlive the call to execv. Built before
    // the fork so that the child allocates nothing.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int error_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 do
    // not inherit the flag and stay open.
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int output_pipe[2] = {-1, -1};
    if (streams.output == ChildStreams::Kind::pipe && ::pipe2(output_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Taken before the fork, so time spent in while_running counts against the child. The callback
    // itself is not interrupted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.watchdog_seconds);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (streams.error_closed)
            ::close(STDERR_FILENO);
        else
            ::dup2(error_pipe[1], STDERR_FILENO);
        // Standard error is connected before this step, whereas input and output follow it.
        if (::chdir(working_directory.c_str()) != 0 || !enter_limits(limits, as_nobody, user, group)) ::_exit(126);
        // Opened after the directory is entered, so that the names are relative to it.
        if (!redirect(STDIN_FILENO, streams.input, streams.input_file.c_str(), O_RDONLY) ||
            (streams.output == ChildStreams::Kind::pipe ? ::dup2(output_pipe[1], STDOUT_FILENO) < 0
                                                        : !redirect(STDOUT_FILENO, streams.output,
                                                                    streams.output_file.c_str(),
                                                                    O_WRONLY | O_CREAT | O_APPEND)) ||
            (streams.output_file_removed && ::unlink(streams.output_file.c_str()) != 0))
            ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(error_pipe[1]);
    // The parent must drop its write ends, or reading would never see the end of the stream after
    // the child exits.
    if (output_pipe[1] >= 0) ::close(output_pipe[1]);
    ChildResult result;
    if (while_running) {
        try {
            // Nothing is read from the pipes until the callback returns, so a child that fills one
            // blocks until then.
            while_running(child);
        } catch (...) {
            ::kill(child, SIGKILL);
            // Reaps the killed child and closes the pipes before the callback's exception goes on
            // to the caller.
            finish_child(child, error_pipe[0], output_pipe[0], deadline, result);
            throw;
        }
    }
    finish_child(child, error_pipe[0], output_pipe[0], deadline, result);
    return result;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory)
{
    // No limits; the watchdog only as long as a test may take.
    const ChildResult result = run_program_limited(program, arguments, working_directory, ChildLimits{.watchdog_seconds = 600});
    // Only the exit status and standard error are passed on; whether the child hung or died by a
    // signal is dropped.
    return {result.exit_status, result.standard_error};
}

ProgramResult run_so2w(const std::filesystem::path& working_directory)
{
    return run_program(SO2W_EXECUTABLE, {}, working_directory);
}

std::vector<std::string> extended_xyz_arguments(const std::string& path)
{
    // Each option and its value are separate arguments, as execv passes them without a shell to
    // split them.
    return {"--extxyz", path, "--length-unit", "1", "--energy-unit", "1", "--dipole-unit", "1"};
}

// Runs body in a forked copy of this process, so limits and changes to memory do not reach the
// caller. Returns the low 8 bits of body's result, 125 if it throws, 126 if the limits cannot be
// set, and -1 if the watchdog ends it.
int run_in_child(const ChildLimits& limits, const std::function<int()>& body)
{
    uid_t user = 0;
    gid_t group = 0;
    const bool as_nobody = limits.as_nobody && nobody_ids(user, group);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.watchdog_seconds);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (!enter_limits(limits, as_nobody, user, group)) ::_exit(126);
        // Stays in force when body throws. The child leaves through _exit, so neither exit
        // handlers nor buffered output inherited from the parent run a second time.
        int status = 125;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    ChildResult result;
    // With no streams to read, the loop goes straight to polling for the child's end.
    finish_child(child, -1, -1, deadline, result);
    return result.hung ? -1 : result.exit_status;
}

bool child_running(pid_t child)
{
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so finish_child can still collect its status. With
    // no ended child, the call succeeds and si_pid stays 0.
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Caps the address space of the calling process itself at its present size plus bytes. Under glibc
// it also holds malloc to one arena, since each further arena reserves address space of its own
// and would use up the margin.
bool limit_address_space_beyond_current(std::size_t bytes)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmSize:")) continue;
        std::size_t kilobytes = 0;
        // Position 7 is just past "VmSize:". The number ends at the blank before the unit, where
        // from_chars stops.
        const char* const first = line.c_str() + line.find_first_not_of(" \t", 7);
        if (std::from_chars(first, line.c_str() + line.size(), kilobytes).ec != std::errc{}) return false;
        // The size is given in units of 1024 bytes: 200000 with a margin of 1048576 gives a limit
        // of 205848576 bytes.
        const rlimit limit{kilobytes * 1024 + bytes, kilobytes * 1024 + bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
#ifdef __GLIBC__
        ::mallopt(M_ARENA_MAX, 1);
#endif
        return true;
    }
    return false;
}

void make_networks(const std::filesystem::path& directory, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments = extra;
    // The target directory goes last, after the extra arguments.
    arguments.push_back(directory.string());
    const ProgramResult result = run_program(SO2W_MAKE_NETWORKS, arguments, std::filesystem::current_path());
    if (result.exit_status != 0) throw std::runtime_error("make_networks failed: " + result.standard_error);
}

const std::vector<std::string>& small_network_sizes()
{
    // The first number of each entry is the input count. The 58 and 727 here match the invariant
    // arrays that the error bounds feed to net2 and net3.
    static const std::vector<std::string> sizes = {"net1=3-6-5-1",    "net2=58-6-5-1",     "net3=727-6-5-1",
                                                   "net_dms1=4-6-5-1", "net_dms2=19-6-5-1", "net_dms3=43-6-5-1"};
    return sizes;
}

const std::filesystem::path& use_small_networks()
{
    // Declared before root, so the directory exists when the weights are written and is removed
    // only at program exit.
    static const TemporaryDirectory directory;
    // The initialiser runs once per process, even with several threads calling. If it throws, the
    // next call tries again.
    static const std::filesystem::path root = [] {
        const std::filesystem::path weights = directory / "weights";
        make_networks(weights, small_network_sizes());
        set_parameter_root(weights.string());
        return weights;
    }();
    return root;
}

void make_geometries(const std::filesystem::path& file, int count, int seed)
{
    const ProgramResult result =
        run_program(SO2W_MAKE_GEOMETRIES, {"-n", std::to_string(count), "-s", std::to_string(seed), "-o", file.string()},
                    std::filesystem::current_path());
    if (result.exit_status != 0) throw std::runtime_error("make_geometries failed: " + result.standard_error);
}

std::vector<double> sample_cluster(unsigned seed)
{
    // A hand-built structure: SO2 in the xz-plane tilted off it, two waters
    // around it about 3 angstrom away.
    std::vector<double> cluster = {
        0.00,  0.10,  0.05,   // S
        1.24,  0.02,  0.75,   // O1
        -1.22, -0.05, 0.78,   // O2
        0.30,  2.90,  0.40,   // O3
        -0.40, -2.80, -0.90,  // O4
        1.10,  3.30,  0.10,   // H1
        -0.35, 3.55,  0.20,   // H2
        -1.20, -3.30, -0.50,  // H3
        0.30,  -3.40, -1.05,  // H4
    };
    if (seed == 0) return cluster;
    // The engine's sequence is fixed by the standard, while the library's distributions are not;
    // scaling the bits by hand makes a seed give the same draws with any standard library.
    std::mt19937_64 random(seed);
    auto uniform = [&random] { return static_cast<double>(random() >> 11) * 0x1.0p-53; };
    // A random rotation from a random unit quaternion, then a shift.
    std::array<double, 4> q{};
    double norm = 0.0;
    for (double& component : q) component = uniform() * 2.0 - 1.0, norm += component * component;
    norm = std::sqrt(norm);
    for (double& component : q) component /= norm;
    const auto [w, x, y, z] = q;
    // Indexed by row and then column, unlike the flat column-by-column matrices of the orientation
    // helpers.
    const double rotation[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
        {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
    };
    // Each component lies in [-2, 2). Braces evaluate the draws from left to right, which keeps x,
    // y and z in a fixed order.
    const std::array<double, 3> shift = {uniform() * 4 - 2, uniform() * 4 - 2, uniform() * 4 - 2};
    std::vector<double> turned(27);
    for (int atom = 0; atom < 9; ++atom)
        for (int i = 0; i < 3; ++i)
            turned[3 * atom + i] = rotation[i][0] * cluster[3 * atom] + rotation[i][1] * cluster[3 * atom + 1] +
                                   rotation[i][2] * cluster[3 * atom + 2] + shift[i];
    return turned;
}

// Needs at least 27 coordinates, in the atom order of the symbols below.
std::string configuration_block(std::span<const double> cluster)
{
    static const char* const symbols[] = {"S", "O", "O", "O", "O", "H", "H", "H", "H"};
    std::string text = "9\n";
    char number[32];
    for (std::size_t atom = 0; atom < 9; ++atom) {
        text += symbols[atom];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            text += ' ';
            // to_chars writes the shortest text that reads back as the same double and adds no
            // terminator, so the end pointer marks what to append. Such a text fits easily in 32
            // characters.
            text.append(number, std::to_chars(number, number + sizeof number, cluster[3 * atom + axis]).ptr);
        }
        text += '\n';
    }
    return text;
}

double read_number_field(std::string_view field)
{
    const std::size_t first = field.find_first_not_of(' ');
    // A blank field becomes empty text, which fails the parse below and throws.
    const std::string_view text = field.substr(first == std::string_view::npos ? field.size() : first);
    if (text == "Infinity") return INFINITY;
    if (text == "-Infinity") return -INFINITY;
    if (text == "NaN") return std::nan("");
    // Put the letter back where a three-digit exponent dropped it.
    std::array<char, 32> buffer{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size() && length + 1 < buffer.size(); ++i) {
        // "1.5-103" becomes "1.5E-103". A leading sign is spared by the position test, and the
        // sign in "1.0E-05" by the E before it.
        const bool exponent_sign = i > 1 && (text[i] == '+' || text[i] == '-') && text[i - 1] != 'E';
        if (exponent_sign) buffer[length++] = 'E';
        buffer[length++] = text[i];
    }
    double value = 0.0;
    const auto result = std::from_chars(buffer.data(), buffer.data() + length, value);
    // The whole text must be consumed, so trailing blanks or letters are refused, as is a number
    // beyond the range of double.
    if (result.ec != std::errc() || result.ptr != buffer.data() + length)
        throw std::runtime_error("not a results field: '" + std::string(field) + "'");
    return value;
}

::testing::AssertionResult near(double actual, double expected, double relative, double absolute)
{
    const double difference = std::fabs(actual - expected);
    // Passing either tolerance is enough; the absolute one matters near an expected 0. Equality is
    // tested separately because equal infinities differ by NaN, which fails both comparisons. NaN
    // never passes, not even against NaN.
    if (difference <= absolute || difference <= relative * std::fabs(expected) || actual == expected)
        return ::testing::AssertionSuccess();
    char text[160];
    // Seventeen significant digits tell any two different doubles apart in the message.
    std::snprintf(text, sizeof text, "actual %.17g, expected %.17g (relative tolerance %g, absolute %g)", actual,
                  expected, relative, absolute);
    return ::testing::AssertionFailure() << text;
}

}  // namespace so2w::testing
