// Fuzzes the results number formatter.
//
// Input: each group of 8 bytes is one double (its bit pattern). Every value
// is formatted into its 23-character field and compared with the C
// library's "%.16E" conversion, reshaped to the field layout; a finite value
// read back from its field must give the same double (17 significant digits
// identify every double). With at least twelve values, the first twelve are
// also formatted as one results record.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "results.hpp"

namespace {

using so2w::fuzz::check;
using Field = std::array<char, so2w::number_field_width>;

std::string right_justified(std::string_view text)
{
    return std::string(so2w::number_field_width - text.size(), ' ') + std::string(text);
}

// The field of a finite non-zero value, built from printf: "%.16E" gives
// d.ddddddddddddddddE+dd or E+ddd; the letter goes when the exponent has
// three digits, and a blank stands where a minus sign would.
std::string expected_field(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.16E", std::fabs(value));
    const std::string_view printed(text);
    const std::size_t e = printed.find('E');
    const std::string_view mantissa = printed.substr(0, e);
    const std::string_view exponent = printed.substr(e + 1);
    std::string field(1, value < 0 ? '-' : ' ');
    field += mantissa;
    if (exponent.size() == 3) field += 'E';
    field += exponent;
    return field;
}

// The value a field holds; the letter dropped before a three-digit
// exponent is put back for from_chars.
double read_back(std::string_view field)
{
    std::string text(field);
    if (text[19] != 'E') text.insert(19, 1, 'E');
    const std::size_t start = text.find_first_not_of(' ');
    double value = 0.0;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    check(result.ec == std::errc() && result.ptr == text.data() + text.size(), "the field does not read back: " + text);
    return value;
}

std::string describe(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

Field check_number(double value)
{
    Field field;
    field.fill('\0');
    so2w::format_number(value, field);
    const std::string_view written(field.data(), field.size());
    check(written.find('\0') == std::string_view::npos, "not all 23 columns written for " + describe(value));

    std::string expected;
    if (std::isnan(value))
        expected = right_justified("NaN");
    else if (std::isinf(value))
        expected = right_justified(value < 0 ? "-Infinity" : "Infinity");
    else if (value == 0.0)
        expected = " 0.0000000000000000E+00";
    else
        expected = expected_field(value);
    check(written == expected,
          "field '" + std::string(written) + "' for " + describe(value) + ", expected '" + expected + "'");

    if (std::isfinite(value)) {
        const double back = read_back(written);
        check(back == value && (value == 0.0 || std::signbit(back) == std::signbit(value)),
              "field '" + std::string(written) + "' reads back as " + describe(back) + ", not " + describe(value));
    }
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::size_t count = size / sizeof(double);
    std::array<double, 12> values{};
    std::array<Field, 12> fields{};
    for (std::size_t i = 0; i < count; ++i) {
        double value;
        std::memcpy(&value, data + i * sizeof value, sizeof value);
        const Field field = check_number(value);
        if (i < values.size()) values[i] = value, fields[i] = field;
    }
    if (count < values.size()) return 0;

    std::array<char, so2w::results_record_length> record;
    record.fill('\0');
    const std::size_t length = so2w::format_record(values, record);
    check(length == 2 * 144, "a record of " + std::to_string(length) + " characters");
    std::string expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        expected.append(fields[i].data(), fields[i].size());
        expected += i % 6 == 5 ? '\n' : ' ';
    }
    check(std::string_view(record.data(), length) == expected, "the record is not its fields joined");
    return 0;
}
