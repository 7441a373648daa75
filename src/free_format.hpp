// Record-oriented free-format reading, shared by the configuration file and
// the network parameter files.
//
// A file is a sequence of records (lines). Each read operation starts at the
// beginning of a record, takes its values from that record and, when the
// record holds too few, from the records that follow, and discards the rest
// of the record on which its last value stood. Values are separated by
// blanks (space, tab, and a carriage return before the line feed), by a comma
// with optional blanks around it, or by the end of a record, which counts as
// a blank.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "large_memory.hpp"

namespace so2w {

// What a byte is to the reader: part of a value, a blank (space, tab,
// carriage return), the line feed, a comma, or a character of syntax that
// list-directed input of other systems knows but these files do not use:
// quoted strings, repeat counts "n*value" and the slash that ends a read
// early. Such syntax is refused rather than misread.
enum class ByteKind : unsigned char { value, blank, line_feed, comma, unsupported };

inline constexpr std::array<ByteKind, 256> byte_kinds = [] {
    std::array<ByteKind, 256> kinds{};
    kinds.fill(ByteKind::value);
    for (const unsigned char c : {' ', '\t', '\r'}) kinds[c] = ByteKind::blank;
    kinds['\n'] = ByteKind::line_feed;
    kinds[','] = ByteKind::comma;
    for (const unsigned char c : {'\'', '"', '/', '*'}) kinds[c] = ByteKind::unsupported;
    return kinds;
}();

inline ByteKind byte_kind(char c) { return byte_kinds[static_cast<unsigned char>(c)]; }

// Whether a real value may be an infinity or a NaN.
enum class NonFinite { rejected, accepted };

class FreeFormatReader {
public:
    // Reads text held in memory; file_name and unit appear in error messages.
    FreeFormatReader(std::string_view text, std::string file_name, int unit);
    // Reads the file at path in large blocks. Throws InputOutputError when it
    // cannot be opened.
    FreeFormatReader(const std::string& path, int unit);
    ~FreeFormatReader();
    FreeFormatReader(const FreeFormatReader&) = delete;
    FreeFormatReader& operator=(const FreeFormatReader&) = delete;

    // Starts a read operation at the beginning of the next record.
    void begin_read();
    // The next value of the current read operation, or nothing at the end of
    // the file. The view stays valid until the next call.
    std::optional<std::string_view> next_value();
    // The next value of the current read operation converted by parse_real,
    // or nothing at the end of the file; a value that does not convert fails
    // with "cannot read '<value>' as <what>".
    std::optional<double> next_real(NonFinite non_finite, std::string_view what);
    // Ends the read operation: the rest of the record on which its last value
    // stood is skipped.
    void end_read();

    // One read operation of integers. Throws at the end of the file.
    void read_integers(std::span<int> values);
    // One read operation of reals. Throws at the end of the file.
    void read_reals(std::span<double> values, NonFinite non_finite);
    // One read operation of one integer; returns nothing when the end of the
    // file comes before the value.
    std::optional<int> read_integer_or_end();

    // Bulk access, for a reader that parses whole records itself. The text
    // not consumed yet, after reading more of the file until it holds at
    // least `wanted` bytes or the file has ended; it may hold more. The view
    // stays valid until the next call on the reader.
    std::string_view pending_text(std::size_t wanted);
    // The bytes of a regular file not read into the pending text yet, or
    // nothing when that cannot be told.
    std::optional<std::size_t> bytes_left_in_file() const;
    // Whether the last pending_text reached the end of the file.
    bool pending_text_is_complete() const { return input_done_; }
    // Consumes the first `bytes` bytes of the pending text, which hold
    // `line_feeds` line feeds and end at the end of a record.
    void consume_records(std::size_t bytes, std::size_t line_feeds);

    // Line number (1-based) of the last value returned, or of the current
    // position before any value.
    std::size_t line() const { return value_line_; }
    const std::string& file_name() const { return file_name_; }
    int unit() const { return unit_; }

    // Throws an InputOutputError naming the file, the current line, the unit
    // and the cause.
    [[noreturn]] void fail(std::string_view cause) const;

private:
    bool fill(std::size_t size = read_block_size);  // reads more input; false at the end of the file
    static constexpr std::size_t read_block_size = std::size_t{1} << 20;
    bool at_end();
    // Skips the separators before the next value; false at the end of the file.
    bool skip_to_value();
    // Consumes the value of `length` bytes at the current position.
    void take_value(std::size_t length);
    // Consumes the value at the current position and returns its text.
    std::string_view take_text_value();
    void skip_to_next_record();

    std::string file_name_;
    int unit_;
    int descriptor_ = -1;  // -1 when reading from memory
    std::vector<char, LargeAllocator<char>> buffer_;
    std::string_view text_;  // the bytes not yet consumed are text_[position_, ...)
    std::size_t position_ = 0;
    std::size_t line_ = 1;        // line of position_
    std::size_t value_line_ = 1;  // line of the last value
    bool after_newline_ = true;   // the last byte consumed ended a record
    bool value_seen_ = false;     // a value was returned in this read operation
    bool input_done_ = false;     // no more input can come from the descriptor
};

// Conversions of one value, exposed for the tests and the fuzzers. Each
// returns nothing when the value is not of the required form, and throws
// nothing.
std::optional<int> parse_integer(std::string_view text);
// A real: optional sign, digits with an optional decimal point, an optional
// exponent introduced by E, e, D or d; correctly rounded. A magnitude beyond
// the double range gives nothing; one below it gives the nearest double.
std::optional<double> parse_real(std::string_view text, NonFinite non_finite);

// The common value, a decimal real that parse_real converts in one step
// ([-] then a digit or a point, converted by from_chars to a finite double),
// when a blank or a line feed follows it within text: its value and its
// length, found without a separate scan for its end. Nothing otherwise; the
// value is then converted from its whole text by parse_real.
struct PlainReal {
    double value;
    std::size_t length;
};
std::optional<PlainReal> plain_real_at(std::string_view text);

// The value as it is shown in an error message: quoted, with bytes that are
// not printable escaped and long values cut short.
std::string quoted_value(std::string_view text);

}  // namespace so2w
