// The results file: the number field and the record layout, and write
// failures.

#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "results.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

std::string field(double value)
{
    std::array<char, number_field_width> text{};
    format_number(value, text);
    return std::string(text.data(), text.size());
}

TEST(NumberField, TableOfValues)
{
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0.0, " 0.0000000000000000E+00"},
        {-0.0, " 0.0000000000000000E+00"},
        {1.0, " 1.0000000000000000E+00"},
        {-2.5, "-2.5000000000000000E+00"},
        {0.1, " 1.0000000000000001E-01"},
        {1.5e-100, " 1.5000000000000000-100"},
        {-1.5e100, "-1.4999999999999999+100"},
        {123456789.0, " 1.2345678900000000E+08"},
        {1e23, " 9.9999999999999992E+22"},
        // Exactly halfway between two 17-digit decimals: ties go to the even digit.
        {0x1p-25, " 2.9802322387695312E-08"},
        {0x3p-25, " 8.9406967163085938E-08"},
        {std::numeric_limits<double>::max(), " 1.7976931348623157+308"},
        {std::numeric_limits<double>::min(), " 2.2250738585072014-308"},
        {-std::numeric_limits<double>::denorm_min(), "-4.9406564584124654-324"},
        {INFINITY, "               Infinity"},
        {-INFINITY, "              -Infinity"},
        {std::nan(""), "                    NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(field(c.value), c.text) << c.text;
}

TEST(NumberField, ReadsBackToTheSameDouble)
{
    // 17 significant digits identify every double.
    std::uint64_t bits = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 20000; ++i) {
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = field(value);
        ASSERT_EQ(text.size(), 23u);
        const double read = testing::read_number_field(text);
        ASSERT_EQ(read, value == 0.0 ? 0.0 : value) << text;
    }
}

// The field as to_chars gives the correctly rounded digits.
std::string field_from_to_chars(double value)
{
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::scientific, 16);
    std::string text(digits, result.ptr);
    const std::size_t e = text.find('e');
    if (text.size() - e == 4) text[e] = 'E';  // two exponent digits
    else text.erase(e, 1);
    return (value < 0 ? "-" : " ") + text;
}

TEST(NumberField, MatchesTheCorrectlyRoundedDigitsAtEveryScale)
{
    // Random significands at every binary exponent from 2^-80 to 2^80, their
    // neighbours, and small multiples of powers of two (exact decimals, some
    // of them halfway between two 17-digit decimals).
    std::uint64_t state = 0x2545f4914f6cdd1du;
    std::vector<double> values;
    for (int exponent = -80; exponent <= 80; ++exponent) {
        for (int i = 0; i < 300; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            const double significand = 1.0 + static_cast<double>(state >> 12) * 0x1p-52;
            const double value = std::ldexp(significand, exponent);
            values.insert(values.end(), {value, std::nextafter(value, 0.0), -std::nextafter(value, INFINITY)});
        }
        for (int odd = 1; odd < 200; odd += 2) values.push_back(std::ldexp(odd, exponent));
    }
    for (int k = -15; k <= 20; ++k) {
        const double power = std::pow(10.0, k);
        values.insert(values.end(), {power, std::nextafter(power, 0.0), std::nextafter(power, INFINITY)});
    }
    for (const double value : values) ASSERT_EQ(field(value), field_from_to_chars(value)) << field_from_to_chars(value);
}

TEST(ResultsRecord, TwoLinesOf143Characters)
{
    std::array<double, 12> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = (i % 2 ? -1.0 : 1.0) * static_cast<double>(i + 1) / 3.0;
    std::array<char, results_record_length> record{};
    ASSERT_EQ(format_record(values, record), results_record_length);
    const std::string text(record.data(), record.size());
    const std::size_t end_of_first = text.find('\n');
    EXPECT_EQ(end_of_first, 143u);
    EXPECT_EQ(text.size(), 288u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 47), " 3.3333333333333331E-01 -6.6666666666666663E-01");
    EXPECT_EQ(text.substr(144, 23), " 2.3333333333333335E+00");
    EXPECT_NE(text[142], ' ');
}

using testing::temporary_files;

// The records go to a temporary file of the writer's own beside the results
// file, which takes its place at close(); a writer that is not closed (a
// failure) leaves the earlier file as it was, one closed without records an
// empty file.
TEST(ResultsWriter, ReplacesTheFileWholeAtClose)
{
    testing::TemporaryDirectory directory;
    const auto path = directory / "fort.100";
    testing::write_file(path, "old results\n");
    const std::array<double, 12> values{};
    {
        ResultsWriter writer(path.string());
        EXPECT_TRUE(temporary_files(directory.path()).empty()) << "nothing is opened before the first record";
        for (int i = 0; i < 10000; ++i) writer.write_record(values);
        const auto temporary = temporary_files(directory.path());
        ASSERT_EQ(temporary.size(), 1u);
        EXPECT_TRUE(temporary.front().filename().string().starts_with("fort.100.partial-"));
        EXPECT_EQ(testing::read_file(path), "old results\n");
    }
    EXPECT_EQ(testing::read_file(path), "old results\n");
    EXPECT_TRUE(temporary_files(directory.path()).empty());

    {
        ResultsWriter writer(path.string());
        for (int i = 0; i < 10000; ++i) writer.write_record(values);
        writer.close();
    }
    EXPECT_EQ(testing::read_file(path).size(), 10000u * 288u);
    EXPECT_TRUE(temporary_files(directory.path()).empty());

    {
        ResultsWriter writer(path.string());
        writer.close();
    }
    EXPECT_EQ(testing::read_file(path), "");
}

// Records written at their places from several threads, in no order, give
// the file that writing them in order gives; the file is sized for all of
// them before any is written and replaces the earlier one only at close().
TEST(ResultsWriter, RecordsAtTheirPlacesFromSeveralThreads)
{
    testing::TemporaryDirectory directory;
    const auto in_order = directory / "in_order";
    const auto in_place = directory / "in_place";
    constexpr std::size_t count = 1000;
    constexpr std::size_t per_part = 37;  // parts that are not a divisor of the count
    std::vector<double> values(12 * count);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<double>(i)) * 1e3;
    std::string text;
    format_records(values, text);
    {
        ResultsWriter writer(in_order.string());
        writer.write_formatted(text);
        writer.close();
    }
    testing::write_file(in_place, "old results\n");
    {
        ResultsWriter writer(in_place.string());
        ASSERT_TRUE(writer.write_in_place(count));
        EXPECT_EQ(writer.temporary_path().rfind(in_place.string() + ".partial-", 0), 0u) << writer.temporary_path();
        EXPECT_EQ(std::filesystem::file_size(writer.temporary_path()), count * results_record_length);
        std::vector<std::thread> threads;
        const std::size_t parts = (count + per_part - 1) / per_part;
        for (unsigned t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Each thread opens the temporary file, as a rank of so2w-mpi
                // does, and takes every fourth part, from the last one back.
                const int descriptor = ::open(writer.temporary_path().c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(descriptor, 0);
                for (std::size_t p = parts - 1 - t; p < parts; p -= 4) {
                    const std::size_t first = p * per_part;
                    const std::size_t n = std::min(per_part, count - first);
                    const auto bytes = static_cast<ssize_t>(n * results_record_length);
                    EXPECT_EQ(::pwrite(descriptor, text.data() + first * results_record_length,
                                       static_cast<std::size_t>(bytes), static_cast<off_t>(first * results_record_length)),
                              bytes);
                    if (p < 4) break;
                }
                ::close(descriptor);
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(testing::read_file(in_place), "old results\n");
        writer.close();
    }
    EXPECT_EQ(testing::read_file(in_place), testing::read_file(in_order));
    EXPECT_TRUE(temporary_files(directory.path()).empty());

    // Not closed: the earlier file stays, the temporary file goes.
    testing::write_file(in_place, "old results\n");
    {
        ResultsWriter writer(in_place.string());
        ASSERT_TRUE(writer.write_in_place(count));
        testing::write_file(writer.temporary_path(), text);
    }
    EXPECT_EQ(testing::read_file(in_place), "old results\n");
    EXPECT_TRUE(temporary_files(directory.path()).empty());
}

// A FIFO is written straight through, in order: no places to write at.
TEST(ResultsWriter, AFifoTakesItsRecordsInOrder)
{
    testing::TemporaryDirectory directory;
    const auto fifo = directory / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader holds the FIFO open, so that opening it for writing returns.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        ResultsWriter writer(fifo.string());
        EXPECT_FALSE(writer.write_in_place(10));
        writer.write_formatted(std::string(results_record_length, ' '));
        writer.close();
    }
    std::string received(2 * results_record_length, '\0');
    const ssize_t count = ::read(reader, received.data(), received.size());
    EXPECT_EQ(count, static_cast<ssize_t>(results_record_length));
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(ResultsWriter, WriteFailuresNameTheFileAndUnit)
{
    testing::TemporaryDirectory directory;
    const auto full = directory / "full";
    std::filesystem::create_symlink("/dev/full", full);
    const std::array<double, 12> values{};
    try {
        ResultsWriter writer(full.string());
        writer.write_record(values);
        writer.close();
        FAIL() << "a full disk must not pass silently";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), full.string() + ": write error: No space left on device (unit 100)");
    }

    try {
        ResultsWriter writer(directory.path().string());
        writer.write_record(values);
        FAIL() << "a directory cannot be the results file";
    } catch (const InputOutputError& error) {
        EXPECT_NE(std::string(error.what()).find("(unit 100)"), std::string::npos);
    }
}

}  // namespace
}  // namespace so2w

namespace so2w {
namespace {

// Regular files, through links or not, and paths where nothing is yet are
// replaced; "-" and the process's own descriptor links of /proc are written
// through their descriptor; FIFOs and devices straight through.
TEST(OutputDestination, TellsHowEachPathIsWritten)
{
    using Kind = OutputDestination::Kind;
    testing::TemporaryDirectory directory;
    const std::string d = directory.path().string();
    testing::write_file(directory / "file", "x");
    std::filesystem::create_symlink("file", directory / "link");
    std::filesystem::create_symlink("link", directory / "link_to_link");
    std::filesystem::create_symlink("/dev/stdout", directory / "link_to_stdout");
    ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        Kind kind;
        std::string replaced;  // replace: the file replaced
        int descriptor;        // descriptor: its number
    };
    const Case cases[] = {
        {d + "/file", Kind::replace, d + "/file", -1},
        {d + "/link", Kind::replace, d + "/file", -1},
        {d + "/link_to_link", Kind::replace, d + "/file", -1},
        {d + "/missing", Kind::replace, d + "/missing", -1},
        {d + "/missing_directory/file", Kind::replace, d + "/missing_directory/file", -1},
        {d + "/fifo", Kind::direct, "", -1},
        {"/dev/null", Kind::direct, "", -1},
        {d, Kind::direct, "", -1},
        {"-", Kind::descriptor, "", 1},
        {"/dev/stdout", Kind::descriptor, "", 1},
        {"/dev/fd/2", Kind::descriptor, "", 2},
        {"/proc/self/fd/1", Kind::descriptor, "", 1},
        {"/proc/thread-self/fd/2", Kind::descriptor, "", 2},
        {d + "/link_to_stdout", Kind::descriptor, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const OutputDestination destination = output_destination(c.path);
        EXPECT_EQ(destination.kind, c.kind);
        if (c.kind == Kind::replace) {
            EXPECT_EQ(std::filesystem::path(destination.path).lexically_normal(),
                      std::filesystem::path(c.replaced).lexically_normal());
        }
        if (c.kind == Kind::descriptor) {
            EXPECT_EQ(destination.descriptor, c.descriptor);
        }
    }

    EXPECT_TRUE(same_output(d + "/file", d + "/file"));
    EXPECT_TRUE(same_output(d + "/file", d + "/link_to_link"));
    EXPECT_TRUE(same_output(d + "/missing", d + "/./missing"));
    EXPECT_TRUE(same_output("-", "/dev/stdout"));
    EXPECT_FALSE(same_output(d + "/file", d + "/missing"));
    EXPECT_FALSE(same_output(d + "/file", d + "/fifo"));
    EXPECT_FALSE(same_output(d + "/missing", d + "/other"));
}

}  // namespace
}  // namespace so2w
