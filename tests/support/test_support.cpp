#include "test_support.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "parameter_root.hpp"

namespace so2w::testing {

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "so2w-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_directory)
{
    int error_pipe[2];
    if (::pipe(error_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(error_pipe[1], STDERR_FILENO);
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        if (::chdir(working_directory.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(error_pipe[1]);
    ProgramResult result{-1, {}};
    std::array<char, 4096> buffer;
    ssize_t count;
    while ((count = ::read(error_pipe[0], buffer.data(), buffer.size())) > 0)
        result.standard_error.append(buffer.data(), static_cast<std::size_t>(count));
    ::close(error_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

ProgramResult run_so2w(const std::filesystem::path& working_directory)
{
    return run_program(SO2W_EXECUTABLE, {}, working_directory);
}

void make_networks(const std::filesystem::path& directory, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments = extra;
    arguments.push_back(directory.string());
    const ProgramResult result = run_program(SO2W_MAKE_NETWORKS, arguments, std::filesystem::current_path());
    if (result.exit_status != 0) throw std::runtime_error("make_networks failed: " + result.standard_error);
}

const std::vector<std::string>& small_network_sizes()
{
    static const std::vector<std::string> sizes = {"net1=3-6-5-1",    "net2=58-6-5-1",     "net3=727-6-5-1",
                                                   "net_dms1=4-6-5-1", "net_dms2=19-6-5-1", "net_dms3=43-6-5-1"};
    return sizes;
}

const std::filesystem::path& use_small_networks()
{
    static const TemporaryDirectory directory;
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
    std::mt19937_64 random(seed);
    auto uniform = [&random] { return static_cast<double>(random() >> 11) * 0x1.0p-53; };
    // A random rotation from a random unit quaternion, then a shift.
    std::array<double, 4> q{};
    double norm = 0.0;
    for (double& component : q) component = uniform() * 2.0 - 1.0, norm += component * component;
    norm = std::sqrt(norm);
    for (double& component : q) component /= norm;
    const auto [w, x, y, z] = q;
    const double rotation[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
        {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
    };
    const std::array<double, 3> shift = {uniform() * 4 - 2, uniform() * 4 - 2, uniform() * 4 - 2};
    std::vector<double> turned(27);
    for (int atom = 0; atom < 9; ++atom)
        for (int i = 0; i < 3; ++i)
            turned[3 * atom + i] = rotation[i][0] * cluster[3 * atom] + rotation[i][1] * cluster[3 * atom + 1] +
                                   rotation[i][2] * cluster[3 * atom + 2] + shift[i];
    return turned;
}

std::string configuration_block(std::span<const double> cluster)
{
    static const char* const symbols[] = {"S", "O", "O", "O", "O", "H", "H", "H", "H"};
    std::string text = "9\n";
    char number[32];
    for (std::size_t atom = 0; atom < 9; ++atom) {
        text += symbols[atom];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            text += ' ';
            text.append(number, std::to_chars(number, number + sizeof number, cluster[3 * atom + axis]).ptr);
        }
        text += '\n';
    }
    return text;
}

double read_number_field(std::string_view field)
{
    const std::size_t first = field.find_first_not_of(' ');
    const std::string_view text = field.substr(first == std::string_view::npos ? field.size() : first);
    if (text == "Infinity") return INFINITY;
    if (text == "-Infinity") return -INFINITY;
    if (text == "NaN") return std::nan("");
    // Put the letter back where a three-digit exponent dropped it.
    std::array<char, 32> buffer{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size() && length + 1 < buffer.size(); ++i) {
        const bool exponent_sign = i > 1 && (text[i] == '+' || text[i] == '-') && text[i - 1] != 'E';
        if (exponent_sign) buffer[length++] = 'E';
        buffer[length++] = text[i];
    }
    double value = 0.0;
    const auto result = std::from_chars(buffer.data(), buffer.data() + length, value);
    if (result.ec != std::errc() || result.ptr != buffer.data() + length)
        throw std::runtime_error("not a results field: '" + std::string(field) + "'");
    return value;
}

::testing::AssertionResult near(double actual, double expected, double relative, double absolute)
{
    const double difference = std::fabs(actual - expected);
    if (difference <= absolute || difference <= relative * std::fabs(expected) || actual == expected)
        return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "actual %.17g, expected %.17g (relative tolerance %g, absolute %g)", actual,
                  expected, relative, absolute);
    return ::testing::AssertionFailure() << text;
}

}  // namespace so2w::testing
