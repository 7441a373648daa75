// Fuzzes the free-format reader with sequences of read operations.
//
// Input: byte 0 gives the length L (0 to 16) of a plan of read operations in
// bytes 1 to L; the remaining bytes are the text. The plan is repeated until
// the text is used up. Each plan byte chooses an operation (byte % 5) and its
// number of values (byte / 5 + 1, 1 to 52):
//   0 integers, 1 finite reals, 2 reals that may be non-finite,
//   3 one integer or the end of the file, 4 raw values.
// Every raw value is also converted by the number parsers and compared with
// the C library's conversions.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "free_format.hpp"
#include "fuzz_support.hpp"

namespace {

using so2w::fuzz::check;

constexpr std::string_view file_name = "fuzz.txt";
constexpr int unit = 7;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool is_plain_integer(std::string_view text)
{
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// parse_integer against strtoll: a plain integer converts exactly when it
// fits in 32 bits, and nothing else converts.
void check_integer_conversion(std::string_view value)
{
    const auto parsed = so2w::parse_integer(value);
    if (!is_plain_integer(value)) {
        check(!parsed, "parse_integer accepted '" + std::string(value) + "'");
        return;
    }
    const std::string text(value);
    errno = 0;
    const long long expected = std::strtoll(text.c_str(), nullptr, 10);
    const bool fits = errno == 0 && expected >= INT_MIN && expected <= INT_MAX;
    check(parsed.has_value() == fits, "parse_integer range check wrong for '" + text + "'");
    if (parsed) check(*parsed == expected, "parse_integer value wrong for '" + text + "'");
}

// parse_real against strtod (correctly rounded in glibc) on the same text
// with a D exponent mapped to E. Over the characters of decimal numbers,
// strtod consuming the whole text is exactly the syntax of the rules, so a
// value converts exactly when strtod reads it whole to a finite double
// (an overflow is refused), and then to the same double. Infinities and NaN
// are words, accepted only where non-finite values are.
void check_real_conversion(std::string_view value)
{
    const std::string text(value);
    std::string mapped = text;
    for (char& c : mapped)
        if (c == 'D' || c == 'd') c = 'E';
    char* end = nullptr;
    const double expected = std::strtod(mapped.c_str(), &end);
    const bool read_whole = end == mapped.c_str() + mapped.size();

    const auto finite = so2w::parse_real(value, so2w::NonFinite::rejected);
    const auto any = so2w::parse_real(value, so2w::NonFinite::accepted);
    if (finite) check(any && same_bits(*finite, *any), "parse_real differs between modes for '" + text + "'");

    if (text.find_first_not_of("0123456789+-.eEdD") == std::string::npos) {
        const bool convertible = read_whole && std::isfinite(expected);
        check(finite.has_value() == convertible,
              "parse_real " + std::string(finite ? "accepted" : "refused") + " '" + text + "'");
        check(!finite || same_bits(*finite, expected), "parse_real is not correctly rounded for '" + text + "'");
        check(any.has_value() == convertible, "parse_real accepts '" + text + "' only as non-finite");
    } else {
        check(!finite, "parse_real accepted '" + text + "' as a finite number");
        if (any) {
            check(read_whole && !std::isfinite(expected) && std::isnan(*any) == std::isnan(expected) &&
                      (std::isnan(*any) || same_bits(*any, expected)),
                  "parse_real read '" + text + "' as a non-finite value that strtod does not give");
        }
    }
}

// Runs the plan over the text; returns normally at the end of the file.
void run_plan(so2w::FreeFormatReader& reader, const std::vector<std::uint8_t>& plan, std::string_view text)
{
    const std::size_t lines = so2w::fuzz::line_count(text);
    std::size_t last_line = 1;
    auto check_line = [&](std::size_t line) {
        check(line >= last_line && line <= lines, "line number " + std::to_string(line) + " out of order or range");
        last_line = line;
    };

    // Every operation that does not meet the end of the file consumes at
    // least one byte, so more operations than bytes means a hang.
    const std::size_t operation_bound = text.size() + 2;
    std::size_t operations = 0;
    std::vector<int> integers;
    std::vector<double> reals;
    while (true) {
        for (const std::uint8_t step : plan) {
            check(++operations <= operation_bound, "the reader makes no progress");
            const int kind = step % 5;
            const std::size_t count = step / 5 + 1u;
            switch (kind) {
            case 0:
                integers.assign(count, 0);
                reader.read_integers(integers);
                break;
            case 1:
                reals.assign(count, 0.0);
                reader.read_reals(reals, so2w::NonFinite::rejected);
                for (const double value : reals) check(std::isfinite(value), "a finite read gave a non-finite value");
                break;
            case 2:
                reals.assign(count, 0.0);
                reader.read_reals(reals, so2w::NonFinite::accepted);
                break;
            case 3:
                if (!reader.read_integer_or_end()) return;
                break;
            default: {
                reader.begin_read();
                for (std::size_t i = 0; i < count; ++i) {
                    const auto value = reader.next_value();
                    if (!value) return;
                    check(!value->empty(), "an empty value");
                    check(std::none_of(value->begin(), value->end(), is_separator), "a value holds a separator");
                    check(value->data() >= text.data() && value->data() + value->size() <= text.data() + text.size(),
                          "a value lies outside the text");
                    check_line(reader.line());
                    check_integer_conversion(*value);
                    check_real_conversion(*value);
                }
                reader.end_read();
                break;
            }
            }
            check_line(reader.line());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t plan_length = std::min<std::size_t>(data[0] % 17, size - 1);
    std::vector<std::uint8_t> plan(data + 1, data + 1 + plan_length);
    if (plan.empty()) plan.push_back(4);  // raw values, one at a time
    const std::string_view text(reinterpret_cast<const char*>(data + 1 + plan_length), size - 1 - plan_length);

    so2w::FreeFormatReader reader(text, std::string(file_name), unit);
    try {
        run_plan(reader, plan, text);
    } catch (const so2w::Error& error) {
        so2w::fuzz::check_read_error_message(error.what(), file_name, unit, so2w::fuzz::line_count(text));
    }
    return 0;
}
