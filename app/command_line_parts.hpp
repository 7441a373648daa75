// The pieces of a command line that so2w and so2w-driver parse alike: the
// help's layout, -j's thread count and a unit factor.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace so2w {

// The help text is at most this wide; option descriptions start at
// description_column.
inline constexpr std::size_t help_width = 80;
inline constexpr std::size_t description_column = 26;

// The message of a parse error on one line.
std::string one_line(std::string text);

// The words of text in lines of at most width characters (a longer word
// alone on its line), joined by line feeds.
std::string wrapped(const std::string& text, std::size_t width);

// The count of -j: a whole number from 0 to max_thread_count, 0 being every
// CPU as for SO2W_NUM_THREADS. Nothing for any other value.
std::optional<unsigned> thread_count_option(const std::string& value);

// A unit factor: a positive finite real, as from_chars reads it (an
// optional leading '+' aside), the whole argument. Nothing otherwise.
std::optional<double> unit_option(const std::string& value);

}  // namespace so2w
