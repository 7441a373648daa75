// Free-format reading: separators, record handling and number conversion.

#include <algorithm>
#include <array>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configuration.hpp"
#include "error.hpp"
#include "free_format.hpp"
#include "results.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

// Checks number reading from the reader down to single values: reads of several values from text
// in memory or from files, then the conversion of one text by parse_integer, parse_real and
// plain_real_at, and last the quoting of a value for messages. A read takes as many values as the
// span it is given holds, running on over records as needed, and the next read starts on a new
// record. The reader tests therefore shape their texts around where one read ends. Syntax errors
// and a file ending inside a read throw InputOutputError, while the conversions return nullopt.
// Doubles are compared as bit patterns where the sign of zero or a NaN matters.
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

// Each entry of groups is the size of one read, so the sizes add up to the length of expected.
// Splitting the same values differently changes what is discarded: with {1, 1} the text "1 2
// trailing text\n3 x\n" gives 1 and 3, because the 2 goes with the rest of its record.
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
        {"carriage returns alone end records", "1 2 x\r3\r\r4 y\r5", {1, 1, 1, 1}, {1, 3, 4, 5}},
        {"carriage return and line feed end one record", "1 x\r\n2\r\n\r\n3\n", {1, 2}, {1, 2, 3}},
    };
    for (const SeparatorCase& c : cases) EXPECT_EQ(read_groups(c.text, c.groups), c.expected) << c.name;
}

TEST(FreeFormatReader, RefusesSyntaxItDoesNotSupport)
{
    // In Fortran list-directed input these forms mean null values, repeat counts, quoted strings
    // and an early end of the read. Here they must fail rather than give other numbers. A comma is
    // refused with no value before it in the read, as in ",1 2", yet accepted at the start of a
    // later record, as in the "1\n,2\n" case above.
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

    // Three values for a read of four. The line reported is 2, the last one with text, although a
    // line feed follows it.
    FreeFormatReader truncated("1 2\n3\n", "min-02.xyz", 1);
    std::vector<double> four(4);
    try {
        truncated.read_reals(four, NonFinite::rejected);
        FAIL() << "the end of the file inside a read must not pass";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "min-02.xyz:2: end of file during a read (unit 1)");
    }

    // Lines counted alike whatever ends them: LF, CR LF, or CR alone.
    for (const std::string line_end : {"\n", "\r\n", "\r"}) {
        const std::string text = "1 x" + line_end + line_end + "2" + line_end + "2.5" + line_end;
        FreeFormatReader reader(text, "net.1", 120);
        std::vector<int> values(2);
        try {
            // Reading a single value leaves " x" behind, which the next read has to skip up to the
            // line end under test. That skipping must count lines too.
            reader.read_integers(std::span<int>(values.data(), 1));
            reader.read_integers(values);
            ADD_FAILURE() << "a real where an integer is expected must not read";
        } catch (const InputOutputError& error) {
            EXPECT_EQ(std::string(error.what()), "net.1:4: cannot read '2.5' as an integer (unit 120)");
        }
    }
}

// A value runs to the length limit at most: one as long reads (a number of
// that many characters to its exact value), one longer fails on its line,
// from memory or from a file in blocks; a long line of short values reads.
TEST(FreeFormatReader, ValuesUpToTheLengthLimit)
{
    // Two characters, then max_value_length - 3 zeros, then the final 1 make exactly
    // max_value_length. The last digit is far too small to move the result off 1.0, so the exact
    // value expected below is 1.0.
    const std::string longest = "1." + std::string(max_value_length - 3, '0') + "1";
    ASSERT_EQ(longest.size(), max_value_length);
    // A trailing zero leaves the value as it was, so length alone can be the reason for refusing
    // it.
    const std::string too_long = longest + "0";
    // From a file, the values straddle the end of the reader's first 1 MiB block.
    const std::string padding(std::size_t{1} << 20, ' ');
    testing::TemporaryDirectory directory;
    for (const bool from_file : {false, true}) {
        // A reader from memory reads the text where it stands: it must outlive the reader.
        const auto reader_of = [&](const std::string& text) {
            if (!from_file) return std::make_unique<FreeFormatReader>(text, "test.dat", 120);
            testing::write_file(directory / "test.dat", text);
            return std::make_unique<FreeFormatReader>((directory / "test.dat").string(), 120);
        };
        // The 0 and 1,047,576 blanks fill the first line, so with its line feed the long value
        // starts at offset 1,047,578. That is 998 characters before the block boundary at
        // 1,048,576, and the remaining 64,538 come from the next block.
        const std::string text = "0" + padding.substr(1000) + "\n" + longest + "\n";
        const auto reader = reader_of(text);
        std::vector<double> values(2);
        reader->read_reals(values, NonFinite::rejected);
        EXPECT_EQ(values[1], 1.0) << from_file;

        const std::string refused_text = "0" + padding.substr(1000) + "\n\n0 " + too_long + " 0\n";
        const auto refusing = reader_of(refused_text);
        try {
            std::vector<double> three(3);
            refusing->read_reals(three, NonFinite::rejected);
            ADD_FAILURE() << "a value beyond the limit read";
        } catch (const InputOutputError& error) {
            EXPECT_EQ(std::string(error.what()), (from_file ? (directory / "test.dat").string() : "test.dat") +
                                                     ":3: value '1.00000000000000000000000000000000000000...' is "
                                                     "longer than the limit of 65536 characters (unit 120)");
        }
    }

    // Three million short values on one line without a line end.
    std::string line;
    // Six million characters on one record, far beyond the limit of 65536 and spanning several
    // blocks. The limit must therefore count the characters of one value, not those of the line.
    for (int i = 0; i < 3000000; ++i) line += "7 ";
    testing::write_file(directory / "line.dat", line);
    FreeFormatReader reader((directory / "line.dat").string(), 120);
    std::vector<int> values(3000000);
    reader.read_integers(values);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](int v) { return v == 7; }));
}

TEST(FreeFormatReader, EndOfFileBeforeAnyValueIsReported)
{
    FreeFormatReader reader("7\n\n  \n", "x", 1);
    EXPECT_EQ(reader.read_integer_or_end(), 7);
    // Only blank records are left, so the end is returned as nullopt. Inside a read that still
    // needs values, the end of the file is an error instead.
    EXPECT_EQ(reader.read_integer_or_end(), std::nullopt);
}

TEST(FreeFormatReader, ReadsFilesLongerThanItsBuffer)
{
    testing::TemporaryDirectory directory;
    // Long records and a value split across the reader's 1 MiB blocks.
    std::string text;
    std::vector<double> expected;
    for (int i = 0; i < 200000; ++i) {
        // The 0 to 6 extra blanks vary the record length, so block boundaries fall at no fixed
        // place in a record. The text comes to about 2.7 million characters, more than two blocks.
        // A fraction of .25 is exact in binary, which lets the results be compared with ==.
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
        // The constructor itself must throw, before any read. No line has been reached, so the
        // message has no line number.
        FreeFormatReader reader(missing, 1);
        FAIL();
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), missing + ": file not found (unit 1)");
    }
    // On POSIX systems opening a directory for reading can succeed and only the read fails, so a
    // successful open is not enough for the constructor to go by.
    EXPECT_THROW(FreeFormatReader(directory.path().string(), 1), InputOutputError);
}

TEST(ParseInteger, AcceptsSignAndDigitsOnly)
{
    EXPECT_EQ(parse_integer("9"), 9);
    EXPECT_EQ(parse_integer("+9"), 9);
    EXPECT_EQ(parse_integer("-12"), -12);
    EXPECT_EQ(parse_integer("2147483647"), 2147483647);
    // The whole text must be an integer: "9.0" and "1x" are not cut short at the 9 or the 1. The
    // value 99999999999 does not fit an int and gives nullopt instead of wrapping.
    for (const char* bad : {"9.0", "9e0", "", "+", "-", "+-1", "--1", "1x", "99999999999", "0x10"})
        EXPECT_EQ(parse_integer(bad), std::nullopt) << bad;
}

TEST(ParseReal, DecimalForms)
{
    struct Case {
        const char* text;
        double value;
    };
    // D and d serve as exponent letters, as Fortran writes them. A value too small for a double
    // becomes zero ("1e-400"), whereas one too large ("1e400" below) is refused.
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
        // Since -0.0 == 0.0 holds, the comparison above cannot notice a lost sign on "-0".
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
        // The ending "D0 " turns "1" into "1D0 ", where stopping after the 1 would drop the
        // exponent. The function has to decline there, since a result would fail the check on the
        // ending.
        for (const std::string ending : {" ", "\n", "\t1", ",", "", "'", "D0 "}) {
            const std::string text = value + ending;
            const auto plain = plain_real_at(text);
            // Declining is no failure in this loop, so a function that declined everything would
            // pass it. The loop at the end of the test rules that out.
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

// Values whose nearest double is decided by a digit far out or lies at the
// ends of the range: a 10,000-digit number just above the midpoint between
// 1 and the next double, or at it; the midpoint between zero and the
// smallest subnormal, and values on either side of it, underflowing to
// zero with their sign as in the C library's conversion.
TEST(ParseReal, ExactAtTheEdges)
{
    const std::string midpoint = "1.00000000000000011102230246251565404236316680908203125";
    // Together with the one digit appended below, the text is 10,000 characters long. The midpoint
    // is 1 + 2^-53 exactly: ending in 0 it is a tie, which goes to the even neighbour 1.0, and
    // ending in 1 it lies above the tie and rounds up.
    const std::string zeros(10000 - midpoint.size() - 1, '0');
    struct Case {
        std::string text;
        double value;
    };
    const std::vector<Case> cases = {
        {midpoint + zeros + "1", std::nextafter(1.0, 2.0)},
        {midpoint + zeros + "0", 1.0},
        {"2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125e-324",
         0.0},
        {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
        {"1.5e-400", 0.0},
        {"-1.5e-400", -0.0},
        {"-2.4703282292062327e-324", -0.0},
        {"0.0000000000000000000001e-302", 0.0},
        {"1000000000000000000000e-346", 0.0},
        {"1e-99999999999999999999999", 0.0},
        {"2.5D-400", 0.0},
        {"+1.5E-400", 0.0},
        {"4.4501477170144023e-308", 4.4501477170144023e-308},
    };
    for (const Case& c : cases) {
        const auto value = parse_real(c.text, NonFinite::rejected);
        ASSERT_TRUE(value.has_value()) << c.text.substr(0, 60);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), std::bit_cast<std::uint64_t>(c.value)) << c.text.substr(0, 60);
    }
    // The exponent alone does not decide: "1000e306" and "0.0001e313" are both 1e309, above the
    // largest double of about 1.8e308, though 306 by itself would fit.
    for (const char* overflow : {"1.8e308", "-1e309", "1e99999999999999999999999", "0.0001e313", "1000e306"})
        EXPECT_EQ(parse_real(overflow, NonFinite::rejected), std::nullopt) << overflow;
}

// The host process may set any locale: reading and writing numbers give
// what they give in the C locale. Skipped where no locale but C is installed.
TEST(ParseReal, SameUnderTheLocaleOfTheHostProcess)
{
    const std::vector<std::string> texts = {"1.5e-400", "-2.5D-400", "0.1", "-7.2293806567284707E-03", "1,5",
                                            "INF",      "-Infinity", "iNf",  "NAN",                     "1e999"};
    std::string configuration = "9\nS 1.5e-400 INF 0.25\n";
    for (int atom = 2; atom <= 9; ++atom) configuration += "I NaN -1.25e-3 2D1\n";
    const std::string weights_text = "0.5 1.5e-400\n-0.25D-400 2.5D-1\n";
    // Bit patterns, because a NaN is unequal to itself: the coordinates include NaN, and as
    // doubles two identical outcomes would compare as different.
    struct Outcome {
        std::vector<std::optional<std::uint64_t>> reals;
        std::vector<std::uint64_t> coordinates;
        std::vector<std::uint64_t> weights;
        std::string formatted;
    };
    const auto outcome = [&] {
        Outcome result;
        for (const std::string& text : texts) {
            const auto value = parse_real(text, NonFinite::accepted);
            // A refused text is kept as nullopt, so a locale that changes whether a text is
            // accepted shows up as well as one that changes its value.
            result.reals.push_back(value ? std::optional(std::bit_cast<std::uint64_t>(*value)) : std::nullopt);
        }
        const ConfigurationStore store = parse_configurations(configuration, "min-02.xyz");
        for (const double x : store.cluster(0)) result.coordinates.push_back(std::bit_cast<std::uint64_t>(x));
        FreeFormatReader reader(weights_text, "net.1", 120);
        std::vector<double> weights(4);
        reader.read_reals(weights, NonFinite::rejected);
        for (const double w : weights) result.weights.push_back(std::bit_cast<std::uint64_t>(w));
        std::array<char, number_field_width> field{};
        for (const double x : {4.9e-324, 0.1, -1234.5678, 1.5e-100, 6.02e23}) {
            format_number(x, field);
            result.formatted.append(field.data(), field.size());
        }
        return result;
    };

    // Must run before the loop below sets a locale, because a program starts in the C locale and
    // this outcome is the reference for the others.
    const Outcome in_c_locale = outcome();
    EXPECT_EQ(in_c_locale.coordinates[0], std::bit_cast<std::uint64_t>(0.0));
    EXPECT_EQ(in_c_locale.coordinates[1], std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity()));
    int locales = 0;
    for (const char* name : {"de_DE.UTF-8", "tr_TR.UTF-8", "fr_FR.UTF-8"}) {
        // The locale of the process is put back however the reads end.
        struct InLocale {
            // Declared before set, so it is initialized first and holds the old locale's name
            // before the constructor changes it. It is a copy, because a later setlocale call may
            // overwrite the string returned.
            std::string previous = std::setlocale(LC_ALL, nullptr);
            bool set;
            explicit InLocale(const char* locale) : set(std::setlocale(LC_ALL, locale) != nullptr) {}
            ~InLocale() { std::setlocale(LC_ALL, previous.c_str()); }
        };
        const InLocale locale(name);
        // A failed setlocale leaves the locale as it was. Comparing then would test C against C
        // and wrongly count as a locale tried.
        if (!locale.set) continue;
        ++locales;
        const Outcome in_locale = outcome();
        EXPECT_EQ(in_locale.reals, in_c_locale.reals) << name;
        EXPECT_EQ(in_locale.coordinates, in_c_locale.coordinates) << name;
        EXPECT_EQ(in_locale.weights, in_c_locale.weights) << name;
        EXPECT_EQ(in_locale.formatted, in_c_locale.formatted) << name;
    }
    if (locales == 0) GTEST_SKIP() << "no locale other than C is installed";
}

TEST(ParseReal, NonFiniteOnlyWhereAccepted)
{
    for (const char* text : {"Inf", "-inf", "+Infinity", "INFINITY", "NaN", "nan", "-NAN"}) {
        EXPECT_EQ(parse_real(text, NonFinite::rejected), std::nullopt) << text;
        const auto value = parse_real(text, NonFinite::accepted);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_FALSE(std::isfinite(*value)) << text;
    }
    // The check for a non-finite value above does not see the sign, so it is checked here.
    EXPECT_LT(*parse_real("-Infinity", NonFinite::accepted), 0.0);
    // The C library's strtod would take the "inf" in "infinit" and accept "nan(1)". Here the whole
    // text must be one of the accepted words.
    EXPECT_EQ(parse_real("infinit", NonFinite::accepted), std::nullopt);
    EXPECT_EQ(parse_real("nan(1)", NonFinite::accepted), std::nullopt);
}

TEST(QuotedValue, EscapesAndShortens)
{
    // The length is given because a string built from the literal alone would end at the zero
    // byte.
    EXPECT_EQ(quoted_value(std::string("a\0b", 3)), "'a\\x00b'");
    EXPECT_EQ(quoted_value(std::string(100, 'x')), "'" + std::string(40, 'x') + "...'");
}

}  // namespace
}  // namespace so2w
