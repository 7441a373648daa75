// Record-oriented free-format reading, shared by the configuration file and
// the network parameter files.
//
// A file is a sequence of records (lines). Each read operation starts at the
// beginning of a record, takes its values from that record and, when the
// record holds too few, from the records that follow, and discards the rest
// of the record on which its last value stood. Values are separated by
// blanks (space, tab), by a comma with optional blanks around it, or by the
// end of a record, which counts as a blank. A record ends at a line feed, a
// carriage return and line feed, or a carriage return alone.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "large_memory.hpp"

namespace so2w {

// What a byte is to the reader: part of a value, a blank (space, tab), the
// line feed, the carriage return (a line end of its own unless a line feed
// follows it), a comma, or a character of syntax that list-directed input of
// other systems knows but these files do not use: quoted strings, repeat
// counts "n*value" and the slash that ends a read early. Such syntax is
// refused rather than misread.
enum class ByteKind : unsigned char { value, blank, line_feed, carriage_return, comma, unsupported };

inline constexpr std::array<ByteKind, 256> byte_kinds = [] {
    std::array<ByteKind, 256> kinds{};
    kinds.fill(ByteKind::value);
    for (const unsigned char c : {' ', '\t'}) kinds[c] = ByteKind::blank;
    kinds['\n'] = ByteKind::line_feed;
    kinds['\r'] = ByteKind::carriage_return;
    kinds[','] = ByteKind::comma;
    for (const unsigned char c : {'\'', '"', '/', '*'}) kinds[c] = ByteKind::unsupported;
    return kinds;
}();

inline ByteKind byte_kind(char c) { return byte_kinds[static_cast<unsigned char>(c)]; }

// Characters are compared as ASCII, whatever the locale of the process.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The longest value (run of value bytes) a read takes, in bytes: far more
// than any number needs (a 10,000-digit number reads exactly), and a bound on
// what one value can make the reader hold, whatever the input.
inline constexpr std::size_t max_value_length = std::size_t{64} << 10;

// Told the input offset reached, in bytes from where reading began, as the
// input is read: on the reading thread, after each block read in order and
// after each round of parts read on several threads.
using ReadingProgress = std::function<void(std::size_t bytes_read)>;

// Whether a real value may be an infinity or a NaN.
enum class NonFinite { rejected, accepted };

class FreeFormatReader {
public:
    // Reads text held in memory; file_name and unit appear in error messages.
    FreeFormatReader(std::string_view text, std::string file_name, int unit);
    // Reads the file at path in large blocks; "-" is standard input, read from
    // where it stands as a stream (named "standard input" in messages).
    // Throws InputOutputError when it cannot be opened.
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
    // or nothing at the end of the file. A value that does not convert comes
    // with an empty value and its text (valid until the next call), for the
    // caller's message.
    struct Real {
        std::optional<double> value;
        std::string_view text;  // empty when the value converted
    };
    std::optional<Real> next_real_or_text(NonFinite non_finite);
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
    // stays valid until the next call on the reader. Throws std::bad_alloc,
    // the reader left as it was, when the memory for them cannot be had.
    std::string_view pending_text(std::size_t wanted);
    // The bytes of the input not consumed yet, or nothing when that cannot
    // be told (a pipe, a device).
    std::optional<std::size_t> unconsumed_bytes() const;
    // Whether the last pending_text reached the end of the file.
    bool pending_text_is_complete() const { return input_done_; }
    // Consumes the first `bytes` bytes of the pending text, which hold
    // `line_feeds` line feeds, no carriage return but one right before a line
    // feed, and end at the end of a record or of the file.
    void consume_records(std::size_t bytes, std::size_t line_feeds);

    // Random access, for a reader that parses parts of the input on several
    // threads. The size of the input when it is text in memory or a regular
    // file, nothing for a pipe or a device.
    std::optional<std::size_t> input_size() const;
    // The input itself when it is text in memory.
    std::optional<std::string_view> text_in_memory() const;
    // Copies up to buffer.size() bytes of the file from `offset` on into
    // buffer, fewer only at its end, and returns their count; nothing on a
    // read error. For a regular file (text in memory is text_in_memory()).
    std::optional<std::size_t> read_at(std::size_t offset, std::span<char> buffer) const;
    // Before any record has been consumed: skips the first `offset` bytes of
    // the input, which hold `line_feeds` line feeds, no carriage return but
    // one right before a line feed, and end just after a line feed.
    void skip_records_to(std::size_t offset, std::size_t line_feeds);

    // Line number (1-based) of the last value returned, or of the current
    // position before any value.
    std::size_t line() const { return value_line_; }
    const std::string& file_name() const { return file_name_; }
    int unit() const { return unit_; }

    // Throws an InputOutputError naming the file, the current line, the unit
    // and the cause, followed by " while reading " and what is being read
    // when the reads are described.
    [[noreturn]] void fail(std::string_view cause) const;
    // The same, naming the given line.
    [[noreturn]] void fail(std::string_view cause, std::size_t line) const;

    // What the reads are for, named in every message from now on: `what`
    // gives it (say "atom 3 of configuration 7") when a message is made, so
    // that reading costs nothing for it. An empty function names nothing.
    void describe_reads(std::function<std::string()> what) { describe_reads_ = std::move(what); }

    // Called with each block of bytes as it is read from the file, in file
    // order, so that a digest of what was parsed needs no second read. Set
    // before the first read; the skip of skip_records_to is not seen.
    void observe_input(std::function<void(std::string_view block)> observer) { observe_input_ = std::move(observer); }
    // Reads the rest of the file, dropping it (for the observer to see the
    // whole file); no read operation follows.
    void read_to_end();
    // Called as the input is read (see ReadingProgress); an empty function
    // is not called. Text in memory has no blocks to read: only the rounds
    // of parts read_range reads from it are told.
    void report_progress(ReadingProgress progress) { progress_ = std::move(progress); }
    const ReadingProgress& progress() const { return progress_; }

private:
    static constexpr std::size_t read_block_size = std::size_t{1} << 20;
    // Each reads more input, false at the end of the file: fill a block,
    // failing with "out of memory" where read_more throws std::bad_alloc.
    bool read_more(std::size_t size);
    bool fill();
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
    bool stream_ = false;  // standard input: read in order only, its size not taken
    std::vector<char, LargeAllocator<char>> buffer_;
    std::string_view text_;  // the bytes not yet consumed are text_[position_, ...)
    std::size_t position_ = 0;
    std::size_t line_ = 1;        // line of position_
    std::size_t value_line_ = 1;  // line of the last value
    bool after_newline_ = true;   // the last byte consumed ended a record
    bool value_seen_ = false;     // a value was returned in this read operation
    bool input_done_ = false;     // no more input can come from the descriptor
    // The last byte consumed was a carriage return, counted as a line end: a
    // line feed right after it belongs to the same line end.
    bool after_carriage_return_ = false;
    std::function<std::string()> describe_reads_;
    std::function<void(std::string_view)> observe_input_;
    ReadingProgress progress_;
    std::size_t input_offset_ = 0;  // the offset of the descriptor, counted from where reading began
};

// Conversions of one value, exposed for the tests and the fuzzers. Each
// returns nothing when the value is not of the required form, and throws
// nothing.
std::optional<int> parse_integer(std::string_view text);
// A real: optional sign, digits with an optional decimal point, an optional
// exponent introduced by E, e, D or d; correctly rounded. A magnitude beyond
// the double range gives nothing; one below it gives the nearest double
// (zero or a subnormal, with the value's sign). Inf, Infinity and NaN, in any
// case, where accepted. Neither conversion depends on the locale.
std::optional<double> parse_real(std::string_view text, NonFinite non_finite);

// The common value, a decimal real of at most max_value_length bytes that
// parse_real converts in one step ([-] then a digit or a point, converted by
// from_chars to a finite double), when a blank or a line end follows it
// within text: its value and its length, found without a separate scan for
// its end. Nothing otherwise; the value is then converted from its whole
// text by parse_real.
struct PlainReal {
    double value;
    std::size_t length;
};
// Inline: it is called for every coordinate of the file.
inline std::optional<PlainReal> plain_real_at(std::string_view text)
{
    const std::size_t lead = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() <= lead || !(is_digit(text[lead]) || text[lead] == '.')) return std::nullopt;
    // A value beyond the length limit reaches the end of this view and is
    // left to the reader, which refuses it.
    text = text.substr(0, max_value_length + 1);
    const char* const last = text.data() + text.size();
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
    if (error != std::errc() || end == last || !std::isfinite(value)) return std::nullopt;
    const ByteKind next = byte_kind(*end);
    if (next != ByteKind::blank && next != ByteKind::line_feed && next != ByteKind::carriage_return)
        return std::nullopt;
    return PlainReal{value, static_cast<std::size_t>(end - text.data())};
}

// The value as it is shown in an error message: quoted, with bytes that are
// not printable escaped and long values cut short.
std::string quoted_value(std::string_view text);

}  // namespace so2w
