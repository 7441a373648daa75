// Checks shared by the fuzz targets. A failed check prints what was wrong
// and aborts, which libFuzzer reports as a crash and saves the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace so2w::fuzz {

[[noreturn]] inline void finding(const std::string& what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::abort();
}

inline void check(bool condition, const std::string& what)
{
    if (!condition) finding(what);
}

// Lines as the reader counts them: a line ends at a line feed, a carriage
// return and line feed, or a carriage return alone.
inline std::size_t line_count(std::string_view text)
{
    std::size_t line_ends = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line_ends;
    return line_ends + 1;
}

// An error message of a read from memory is one printable line of the form
// "FILE:LINE: cause (unit UNIT)", the line being one of the text's lines, and
// under --format auto the other format named after it.
inline void check_read_error_message(std::string_view message, std::string_view file_name, int unit,
                                     std::size_t lines)
{
    const std::string text(message);
    check(!message.empty(), "empty error message");
    check(std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7f; }),
          "error message is not one printable line: " + text);
    check(message.starts_with(std::string(file_name) + ":"), "error message does not name the file: " + text);
    // Under --format auto a failure ends by naming the other format.
    for (const std::string_view other_format : {"; --format xyz reads it as XYZ", "; --format free reads it as the free format"})
        if (message.ends_with(other_format)) message.remove_suffix(other_format.size());
    const std::string unit_suffix = " (unit " + std::to_string(unit) + ")";
    check(message.ends_with(unit_suffix), "error message does not name the unit: " + text);

    std::string_view rest = message.substr(file_name.size() + 1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    check(digits > 0 && digits <= 12 && rest.substr(digits).starts_with(": "),
          "error message has no line number: " + text);
    const std::size_t line = std::stoull(std::string(rest.substr(0, digits)));
    check(line >= 1 && line <= lines,
          "error message names line " + std::to_string(line) + " of " + std::to_string(lines) + ": " + text);
    rest.remove_prefix(digits + 2);
    check(rest.size() > unit_suffix.size(), "error message states no cause: " + text);
}

}  // namespace so2w::fuzz
