// Free-format reading: separators, record handling and number conversion.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "free_format.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

std::vector<double> read_groups(const std::string& text, const std::vector<int>& group_sizes)
{
    FreeFormatReader reader(text, "test.dat", 120);
    std::vector<double> values;
    for (const int size : group_sizes) {
        std::vector<double> group(static_cast<std::size_t>(size));
        reader.read_reals(group, NonFinite::rejected);
        values.insert(values.end(), group.begin(), group.end());
    }
    return values;
}

struct SeparatorCase {
    const char* name;
    std::string text;
    std::vector<int> groups;
    std::vector<double> expected;
};

TEST(FreeFormatReader, SeparatorsAndRecords)
{
    const std::vector<SeparatorCase> cases = {
        {"blanks", "1 2 3\n", {3}, {1, 2, 3}},
        {"commas without blanks", "1,2,3\n", {3}, {1, 2, 3}},
        {"commas with blanks", "1 , 2,  3\n", {3}, {1, 2, 3}},
        {"tabs and carriage returns", "1\t2\r\n3\r\n", {2, 1}, {1, 2, 3}},
        {"group continues on the next records", "1\n\n  \n2\n3\n", {2, 1}, {1, 2, 3}},
        {"rest of the record is discarded", "1 2 trailing text\n3 x\n", {1, 1}, {1, 3}},
        {"comma at the end of a record", "1,\n2\n", {2}, {1, 2}},
        {"comma at the start of the next record", "1\n,2\n", {2}, {1, 2}},
        {"no final line feed", "1 2\n3", {2, 1}, {1, 2, 3}},
        {"node record over two lines", "1 0\n3 0\n7\n", {4, 1}, {1, 0, 3, 0, 7}},
    };
    for (const SeparatorCase& c : cases) EXPECT_EQ(read_groups(c.text, c.groups), c.expected) << c.name;
}

TEST(FreeFormatReader, RefusesSyntaxItDoesNotSupport)
{
    const std::vector<std::string> texts = {"1,,2\n", ",1 2\n", "2*1.0\n", "'1' 2\n", "1 / 2\n"};
    for (const std::string& text : texts) {
        FreeFormatReader reader(text, "test.dat", 120);
        std::vector<double> values(2);
        EXPECT_THROW(reader.read_reals(values, NonFinite::rejected), InputOutputError) << text;
    }
}

TEST(FreeFormatReader, ErrorsNameFileLineAndUnit)
{
    FreeFormatReader reader("1\n\n2.5\n", "weights/net.1", 120);
    std::vector<int> values(2);
    try {
        reader.read_integers(values);
        FAIL() << "a real where an integer is expected must not read";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "weights/net.1:3: cannot read '2.5' as an integer (unit 120)");
    }

    FreeFormatReader truncated("1 2\n3\n", "min-02.xyz", 1);
    std::vector<double> four(4);
    try {
        truncated.read_reals(four, NonFinite::rejected);
        FAIL() << "the end of the file inside a read must not pass";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "min-02.xyz:2: end of file during a read (unit 1)");
    }
}

TEST(FreeFormatReader, EndOfFileBeforeAnyValueIsReported)
{
    FreeFormatReader reader("7\n\n  \n", "x", 1);
    EXPECT_EQ(reader.read_integer_or_end(), 7);
    EXPECT_EQ(reader.read_integer_or_end(), std::nullopt);
}

TEST(FreeFormatReader, ReadsFilesLongerThanItsBuffer)
{
    testing::TemporaryDirectory directory;
    // Long records and a value split across the reader's 1 MiB blocks.
    std::string text;
    std::vector<double> expected;
    for (int i = 0; i < 200000; ++i) {
        text += std::to_string(i) + ".25 " + std::string(static_cast<std::size_t>(i % 7), ' ') + "\n";
        expected.push_back(i + 0.25);
    }
    testing::write_file(directory / "big.dat", text);
    FreeFormatReader reader((directory / "big.dat").string(), 1);
    std::vector<double> values(expected.size());
    for (double& value : values) reader.read_reals(std::span<double>(&value, 1), NonFinite::rejected);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(reader.read_integer_or_end(), std::nullopt);
}

TEST(FreeFormatReader, MissingFileAndDirectory)
{
    testing::TemporaryDirectory directory;
    const std::string missing = (directory / "absent").string();
    try {
        FreeFormatReader reader(missing, 1);
        FAIL();
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), missing + ": file not found (unit 1)");
    }
    EXPECT_THROW(FreeFormatReader(directory.path().string(), 1), InputOutputError);
}

TEST(ParseInteger, AcceptsSignAndDigitsOnly)
{
    EXPECT_EQ(parse_integer("9"), 9);
    EXPECT_EQ(parse_integer("+9"), 9);
    EXPECT_EQ(parse_integer("-12"), -12);
    EXPECT_EQ(parse_integer("2147483647"), 2147483647);
    for (const char* bad : {"9.0", "9e0", "", "+", "-", "+-1", "--1", "1x", "99999999999", "0x10"})
        EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
}

TEST(ParseReal, DecimalForms)
{
    struct Case {
        const char* text;
        double value;
    };
    const std::vector<Case> cases = {
        {"1", 1.0},          {"-2.5", -2.5},       {"+.5", 0.5},         {"3.", 3.0},
        {"1.5E3", 1500.0},   {"1.5e-3", 1.5e-3},   {"2D2", 200.0},       {"2d+2", 200.0},
        {"0.1", 0.1},        {"-0", -0.0},         {"1e-400", 0.0},      {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
    };
    for (const Case& c : cases) {
        const auto value = parse_real(c.text, NonFinite::rejected);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
        EXPECT_EQ(std::signbit(*value), std::signbit(c.value)) << c.text;
    }
    for (const char* bad : {"", ".", "e5", "1e", "1e+", "1.2.3", "1,5", "0x1p3", "1e400", "-1e400", "1f", "--1"})
        EXPECT_EQ(parse_real(bad, NonFinite::rejected), std::nullopt) << bad;
}

// plain_real_at takes a value only where a blank or a line feed ends it, and
// then exactly as parse_real takes the value's whole text.
TEST(PlainRealAt, AgreesWithParseRealOrDeclines)
{
    const std::vector<std::string> values = {"1",   "-2.5", "0.1",  ".5",    "3.",    "1.5e-3", "-0",     "1e-400",
                                             "+.5", "2D2",  "1e",   "1.2.3", "1e400", "inf",    "-NaN",   "x1",
                                             "1x",  "1'",   "-",    "",      "4.9e-324"};
    for (const std::string& value : values) {
        for (const std::string ending : {" ", "\n", "\t1", ",", "", "'", "D0 "}) {
            const std::string text = value + ending;
            const auto plain = plain_real_at(text);
            if (!plain) continue;
            EXPECT_TRUE(ending == " " || ending == "\n" || ending == "\t1") << text;
            EXPECT_EQ(plain->length, value.size()) << text;
            const auto parsed = parse_real(value, NonFinite::rejected);
            ASSERT_TRUE(parsed.has_value()) << text;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(plain->value), std::bit_cast<std::uint64_t>(*parsed)) << text;
        }
    }
    // The plain forms the files hold are taken.
    for (const char* text : {"1 ", "-2.5\n", "0.1 ", ".5\n", "-0.7300154568057531 ", "-7.2293806567284707E-03\n"})
        EXPECT_TRUE(plain_real_at(text).has_value()) << text;
}

TEST(ParseReal, NonFiniteOnlyWhereAccepted)
{
    for (const char* text : {"Inf", "-inf", "+Infinity", "INFINITY", "NaN", "nan", "-NAN"}) {
        EXPECT_EQ(parse_real(text, NonFinite::rejected), std::nullopt) << text;
        const auto value = parse_real(text, NonFinite::accepted);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_FALSE(std::isfinite(*value)) << text;
    }
    EXPECT_LT(*parse_real("-Infinity", NonFinite::accepted), 0.0);
    EXPECT_EQ(parse_real("infinit", NonFinite::accepted), std::nullopt);
    EXPECT_EQ(parse_real("nan(1)", NonFinite::accepted), std::nullopt);
}

TEST(QuotedValue, EscapesAndShortens)
{
    EXPECT_EQ(quoted_value(std::string("a\0b", 3)), "'a\\x00b'");
    EXPECT_EQ(quoted_value(std::string(100, 'x')), "'" + std::string(40, 'x') + "...'");
}

}  // namespace
}  // namespace so2w
