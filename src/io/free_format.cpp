#include "free_format.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "error.hpp"

namespace so2w {

namespace {

// Characters are compared as ASCII, whatever the locale of the process.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view without_plus(std::string_view text)
{
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word)
{
    return text.size() == lower_word.size() &&
           std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

// True when text is [sign] (digits [. digits*] | . digits) [exponent], the
// exponent being one of E e D d, an optional sign and digits.
bool is_decimal_real(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'E' && text[i] != 'e' && text[i] != 'D' && text[i] != 'd') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    return exponent_digits > 0 && i == text.size();
}

// For a decimal real (as is_decimal_real accepts) that lies outside the
// double range: whether it lies above it. Such a value overflows when the
// power of ten of its first significant digit is 308 or more and underflows
// to zero when it is -324 or less, so its sign tells which.
bool above_double_range(std::string_view text)
{
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') ++i;
    bool significant = false;        // a nonzero digit has been seen
    long long leading_power = 0;     // the power of ten of the first one
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (significant)
            ++leading_power;
        else
            significant = text[i] != '0';
    }
    if (i < text.size() && text[i] == '.') {
        for (long long place = -1; ++i < text.size() && is_digit(text[i]); --place) {
            if (!significant && text[i] != '0') {
                significant = true;
                leading_power = place;
            }
        }
    }
    if (!significant) return false;  // zero is in range
    long long exponent = 0;
    bool negative_exponent = false;
    if (i < text.size()) {  // the exponent letter
        ++i;
        negative_exponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // Exponents are held within ±10^15: far beyond either end of the range.
        constexpr long long saturated = 1'000'000'000'000'000;
        for (; i < text.size(); ++i) exponent = std::min(saturated, exponent * 10 + (text[i] - '0'));
    }
    return leading_power + (negative_exponent ? -exponent : exponent) > 0;
}

std::optional<double> non_finite_value(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view word = negative ? text.substr(1) : without_plus(text);
    double value;
    if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity"))
        value = std::numeric_limits<double>::infinity();
    else if (equals_ignoring_case(word, "nan"))
        value = std::numeric_limits<double>::quiet_NaN();
    else
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::optional<int> parse_integer(std::string_view text)
{
    const std::string_view digits = without_plus(text);
    if (digits.empty() || (digits.size() != text.size() && digits.front() == '-')) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_real(std::string_view text, NonFinite non_finite)
{
    // The common form, digits after an optional minus, converts in one step:
    // from_chars then reads exactly the decimal forms accepted here, and a
    // finite result that consumed every character is the value.
    const std::size_t lead = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() > lead && (is_digit(text[lead]) || text[lead] == '.')) {
        double value = 0.0;
        const char* const last = text.data() + text.size();
        const auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
        if (error == std::errc() && end == last && std::isfinite(value)) return value;
    }
    if (!is_decimal_real(text)) {
        if (non_finite == NonFinite::accepted) return non_finite_value(text);
        return std::nullopt;
    }
    // from_chars takes neither a leading plus nor a D exponent; a value with
    // a D exponent is converted from a copy with E in its place.
    const std::string_view digits = without_plus(text);
    std::string copy;
    std::string_view convertible = digits;
    if (std::any_of(digits.begin(), digits.end(), [](char c) { return c == 'D' || c == 'd'; })) {
        copy.assign(digits);
        std::replace_if(copy.begin(), copy.end(), [](char c) { return c == 'D' || c == 'd'; }, 'e');
        convertible = copy;
    }
    double value = 0.0;
    const char* const last = convertible.data() + convertible.size();
    const auto [end, error] = std::from_chars(convertible.data(), last, value, std::chars_format::general);
    if (error == std::errc() && end == last) return value;
    if (error != std::errc::result_out_of_range || end != last) return std::nullopt;
    // Out of range: an overflow is refused. from_chars converts every value
    // that rounds to a subnormal, so an underflow is one that rounds to zero,
    // and zero with the value's sign is the nearest double.
    if (above_double_range(convertible)) return std::nullopt;
    return convertible.front() == '-' ? -0.0 : 0.0;
}

std::string quoted_value(std::string_view text)
{
    constexpr std::size_t shown = 40;
    std::string quoted = "'";
    for (const char c : text.substr(0, shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            quoted += c;
        } else {
            constexpr std::string_view hex = "0123456789abcdef";
            quoted += "\\x";
            quoted += hex[byte >> 4];
            quoted += hex[byte & 0xf];
        }
    }
    if (text.size() > shown) quoted += "...";
    quoted += "'";
    return quoted;
}

FreeFormatReader::FreeFormatReader(std::string_view text, std::string file_name, int unit)
    : file_name_(std::move(file_name)), unit_(unit), text_(text), input_done_(true)
{
}

FreeFormatReader::FreeFormatReader(const std::string& path, int unit) : file_name_(path), unit_(unit)
{
    // Failures to open name no line: nothing has been read.
    auto fail_open = [this](const std::string& cause) {
        throw InputOutputError(file_name_ + ": " + cause + " (unit " + std::to_string(unit_) + ")");
    };
    if (path == "-") {
        file_name_ = "standard input";
        stream_ = true;
        descriptor_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        if (descriptor_ < 0) fail_open("cannot read it: " + system_error_description(errno));
    } else {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (descriptor_ < 0) {
        const int cause = errno;
        fail_open(cause == ENOENT ? "file not found" : "cannot open file: " + system_error_description(cause));
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor_);
        descriptor_ = -1;
        fail_open("cannot open file: it is a directory");
    }
    text_ = std::string_view(buffer_.data(), buffer_.size());
}

FreeFormatReader::~FreeFormatReader()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

void FreeFormatReader::fail(std::string_view cause) const { fail(cause, value_line_); }

void FreeFormatReader::fail(std::string_view cause, std::size_t line) const
{
    std::string message = file_name_ + ":" + std::to_string(line) + ": " + std::string(cause);
    if (describe_reads_) message += " while reading " + describe_reads_();
    throw InputOutputError(message + " (unit " + std::to_string(unit_) + ")");
}

// Appends the next `size` bytes of the file (or fewer) to the buffer, first
// dropping the bytes already consumed. Memory that cannot be had leaves the
// reader as it was, with std::bad_alloc.
bool FreeFormatReader::read_more(std::size_t size)
{
    if (input_done_) return false;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = 0;
    const std::size_t kept = buffer_.size();
    try {
        buffer_.resize(kept + size);
    } catch (const std::bad_alloc&) {
        text_ = std::string_view(buffer_.data(), buffer_.size());
        throw;
    }
    ssize_t count;
    do {
        count = ::read(descriptor_, buffer_.data() + kept, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        const int cause = errno;
        buffer_.resize(kept);
        text_ = std::string_view(buffer_.data(), buffer_.size());
        fail("read error: " + system_error_description(cause));
    }
    buffer_.resize(kept + static_cast<std::size_t>(count));
    text_ = std::string_view(buffer_.data(), buffer_.size());
    if (count == 0) input_done_ = true;
    if (count > 0 && observe_input_) observe_input_(text_.substr(kept));
    input_offset_ += static_cast<std::size_t>(count);
    if (count > 0 && progress_) progress_(input_offset_);
    return count > 0;
}

void FreeFormatReader::read_to_end()
{
    do {
        position_ = text_.size();
    } while (fill());
}

bool FreeFormatReader::fill()
{
    try {
        return read_more(read_block_size);
    } catch (const std::bad_alloc&) {
        value_line_ = line_;
        fail("out of memory");
    }
}

bool FreeFormatReader::at_end()
{
    if (position_ < text_.size() || fill()) return false;
    // An end of file is reported on the file's last line.
    value_line_ = after_newline_ && line_ > 1 ? line_ - 1 : line_;
    return true;
}

std::string_view FreeFormatReader::pending_text(std::size_t wanted)
{
    while (text_.size() - position_ < wanted &&
           read_more(std::max(read_block_size, wanted - (text_.size() - position_)))) {
    }
    return text_.substr(position_);
}

std::optional<std::size_t> FreeFormatReader::unconsumed_bytes() const
{
    const std::size_t pending = text_.size() - position_;
    if (descriptor_ < 0 || input_done_) return pending;
    if (stream_) return std::nullopt;
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const off_t offset = ::lseek(descriptor_, 0, SEEK_CUR);
    if (offset < 0 || offset > status.st_size) return std::nullopt;
    return pending + static_cast<std::size_t>(status.st_size - offset);
}

void FreeFormatReader::consume_records(std::size_t bytes, std::size_t line_feeds)
{
    if (bytes == 0) return;
    position_ += bytes;
    line_ += line_feeds;
    value_line_ = line_;
    after_newline_ = text_[position_ - 1] == '\n';
    after_carriage_return_ = false;
}

std::optional<std::size_t> FreeFormatReader::input_size() const
{
    if (descriptor_ < 0) return text_.size();
    if (stream_) return std::nullopt;
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::size_t>(status.st_size);
}

std::optional<std::string_view> FreeFormatReader::text_in_memory() const
{
    if (descriptor_ >= 0) return std::nullopt;
    return text_;
}

std::optional<std::size_t> FreeFormatReader::read_at(std::size_t offset, std::span<char> buffer) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count =
            ::pread(descriptor_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

void FreeFormatReader::skip_records_to(std::size_t offset, std::size_t line_feeds)
{
    if (offset == 0) return;
    if (offset <= text_.size()) {
        position_ = offset;
    } else {
        // Past the bytes read so far: reading goes on at the offset.
        if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            const int cause = errno;
            fail("read error: " + system_error_description(cause));
        }
        buffer_.clear();
        text_ = std::string_view(buffer_.data(), buffer_.size());
        position_ = 0;
        input_done_ = false;
        input_offset_ = offset;
    }
    line_ += line_feeds;
    value_line_ = line_;
    after_newline_ = true;
    after_carriage_return_ = false;
}

void FreeFormatReader::begin_read()
{
    value_seen_ = false;
    value_line_ = line_;
}

bool FreeFormatReader::skip_to_value()
{
    bool comma_seen = false;
    while (true) {
        if (at_end()) return false;
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        std::size_t i = position_;
        for (; i < size; ++i) {
            const ByteKind kind = byte_kind(data[i]);
            if (kind == ByteKind::value || kind == ByteKind::unsupported) break;
            if (kind == ByteKind::carriage_return || (kind == ByteKind::line_feed && !after_carriage_return_)) {
                ++line_;
                after_newline_ = true;
            } else if (kind == ByteKind::comma) {
                value_line_ = line_;
                if (!value_seen_ || comma_seen) fail("empty value between separators is not supported");
                comma_seen = true;
            }
            after_carriage_return_ = kind == ByteKind::carriage_return;
        }
        position_ = i;
        if (i < size) return true;
    }
}

void FreeFormatReader::take_value(std::size_t length)
{
    position_ += length;
    value_line_ = line_;
    value_seen_ = true;
    after_newline_ = false;
    after_carriage_return_ = false;
}

std::string_view FreeFormatReader::take_text_value()
{
    // A value runs to the next separator. The bytes consumed before it are
    // dropped at the next fill, so the value always starts at position_; it
    // is looked at up to one byte beyond the length limit, so the buffer
    // never holds more than the limit and a block.
    std::size_t length = 0;
    bool unsupported = false;
    while (true) {
        const char* const data = text_.data() + position_;
        const std::size_t available = text_.size() - position_;
        const std::size_t scanned = std::min(available, max_value_length + 1);
        for (; length < scanned; ++length) {
            const ByteKind kind = byte_kind(data[length]);
            if (kind == ByteKind::unsupported) unsupported = true;
            else if (kind != ByteKind::value) break;
        }
        if (length > max_value_length) {
            value_line_ = line_;
            fail("value " + quoted_value(text_.substr(position_, length)) + " is longer than the limit of " +
                 std::to_string(max_value_length) + " characters");
        }
        if (length < available || !fill()) break;
    }
    const std::string_view value = text_.substr(position_, length);
    take_value(length);
    if (unsupported) fail("unsupported free-format syntax " + quoted_value(value));
    return value;
}

std::optional<std::string_view> FreeFormatReader::next_value()
{
    if (!skip_to_value()) return std::nullopt;
    return take_text_value();
}

std::optional<FreeFormatReader::Real> FreeFormatReader::next_real_or_text(NonFinite non_finite)
{
    if (!skip_to_value()) return std::nullopt;
    if (const auto plain = plain_real_at(text_.substr(position_))) {
        take_value(plain->length);
        return Real{plain->value, {}};
    }
    const std::string_view text = take_text_value();
    return Real{parse_real(text, non_finite), text};
}

void FreeFormatReader::end_read()
{
    if (!value_seen_) return;
    skip_to_next_record();
}

void FreeFormatReader::skip_to_next_record()
{
    // The line end is usually a few bytes ahead: a plain scan beats memchr.
    // A carriage return ends the record; a line feed right after it is
    // passed over with the next separators.
    while (!at_end()) {
        const std::size_t size = text_.size();
        while (position_ < size && text_[position_] != '\n' && text_[position_] != '\r') ++position_;
        if (position_ < size) {
            after_carriage_return_ = text_[position_] == '\r';
            ++position_;
            ++line_;
            after_newline_ = true;
            return;
        }
    }
}

void FreeFormatReader::read_integers(std::span<int> values)
{
    begin_read();
    for (int& value : values) {
        const auto text = next_value();
        if (!text) fail("end of file during a read");
        const auto number = parse_integer(*text);
        if (!number) fail("cannot read " + quoted_value(*text) + " as an integer");
        value = *number;
    }
    end_read();
}

void FreeFormatReader::read_reals(std::span<double> values, NonFinite non_finite)
{
    begin_read();
    for (double& value : values) {
        const auto text = next_value();
        if (!text) fail("end of file during a read");
        const auto number = parse_real(*text, non_finite);
        if (!number) {
            const bool finite_only_case = non_finite == NonFinite::rejected && parse_real(*text, NonFinite::accepted);
            fail("cannot read " + quoted_value(*text) + (finite_only_case ? " as a finite real" : " as a real"));
        }
        value = *number;
    }
    end_read();
}

std::optional<int> FreeFormatReader::read_integer_or_end()
{
    begin_read();
    const auto text = next_value();
    if (!text) return std::nullopt;
    const auto number = parse_integer(*text);
    if (!number) fail("cannot read " + quoted_value(*text) + " as an integer");
    end_read();
    return number;
}

}  // namespace so2w
