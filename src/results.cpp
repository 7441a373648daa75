/*
 * Turns doubles into fixed-width text and gathers it in one buffer, which goes to the file when it
 * runs full or at close. Single records are formatted straight into the buffer, while ready text
 * is copied in piece by piece; both paths open the file on first use and share the fill count
 * used_. Callers must end with close: it writes the remaining text and reports errors, whereas the
 * destructor only releases the descriptor.
 */
#include "results.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "error.hpp"

namespace so2w {

namespace {

constexpr std::size_t buffer_size = std::size_t{1} << 20;

void right_justify(std::string_view text, std::span<char, number_field_width> field)
{
    std::fill(field.begin(), field.end(), ' ');
    std::copy(text.begin(), text.end(), field.end() - static_cast<std::ptrdiff_t>(text.size()));
}

}  // namespace

void format_number(double value, std::span<char, number_field_width> field)
{
    if (std::isnan(value)) return right_justify("NaN", field);
    if (std::isinf(value)) return right_justify(value < 0 ? "-Infinity" : "Infinity", field);
    if (value == 0.0) return right_justify(" 0.0000000000000000E+00", field);

    // to_chars gives d.ddddddddddddddddde+XX, correctly rounded, with two or
    // three exponent digits.
    char digits[32];
    // The sign is written separately below, so the mantissa is 18 characters for negative values
    // too.
    const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::scientific, 16);
    const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
    const std::size_t e = text.find('e');
    const std::string_view mantissa = text.substr(0, e);    // 18 characters
    const std::string_view exponent = text.substr(e + 1);  // sign and 2 or 3 digits

    char* out = field.data();
    *out++ = value < 0 ? '-' : ' ';
    out = std::copy(mantissa.begin(), mantissa.end(), out);
    // Both forms fill 23 characters: 1.5e-7 gives " 1.5000000000000000E-07" (1 + 18 + 1 + 3),
    // 1e100 gives " 1.0000000000000000+100" (1 + 18 + 4).
    if (exponent.size() == 3) *out++ = 'E';
    std::copy(exponent.begin(), exponent.end(), out);
}

std::size_t format_record(std::span<const double, 12> values, std::span<char, results_record_length> record)
{
    char* out = record.data();
    for (std::size_t i = 0; i < values.size(); ++i) {
        format_number(values[i], std::span<char, number_field_width>(out, number_field_width));
        out += number_field_width;
        *out++ = (i % values_per_line == values_per_line - 1) ? '\n' : ' ';
    }
    return static_cast<std::size_t>(out - record.data());
}

void format_records(std::span<const double> records, std::string& text)
{
    constexpr std::size_t values = 12;
    // Takes whole records only, so the size must be a multiple of 12: 24 values give 2 * 288 = 576
    // characters.
    text.resize(records.size() / values * results_record_length);
    std::size_t used = 0;
    for (std::size_t i = 0; i < records.size(); i += values)
        used += format_record(std::span<const double, values>(&records[i], values),
                              std::span<char, results_record_length>(&text[used], results_record_length));
    text.resize(used);
}

ResultsWriter::ResultsWriter(std::string path) : path_(std::move(path)) {}

ResultsWriter::~ResultsWriter()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

void ResultsWriter::fail(const std::string& cause) const
{
    throw InputOutputError(path_ + ": " + cause + " (unit " + std::to_string(results_unit) + ")");
}

void ResultsWriter::open_on_first_record()
{
    if (descriptor_ >= 0) return;
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) fail(std::string("cannot open file for writing: ") + std::strerror(errno));
    // The buffer is empty until here, so both writers open the file before they measure the free
    // space.
    buffer_.resize(buffer_size);
}

void ResultsWriter::write_formatted(std::string_view text)
{
    if (text.empty()) return;
    open_on_first_record();
    while (!text.empty()) {
        // Text of any length fits through here, and a record may be split across two flushes.
        if (used_ == buffer_.size()) flush();
        const std::size_t part = std::min(text.size(), buffer_.size() - used_);
        std::copy_n(text.data(), part, buffer_.data() + used_);
        used_ += part;
        text.remove_prefix(part);
    }
}

void ResultsWriter::write_record(std::span<const double, 12> values)
{
    open_on_first_record();
    // A record is formatted in place and needs 288 characters in a row. With single records alone,
    // 3640 of them leave 256 free, so the next one flushes first.
    if (buffer_.size() - used_ < results_record_length) flush();
    used_ += format_record(values, std::span<char, results_record_length>(buffer_.data() + used_, results_record_length));
}

void ResultsWriter::flush()
{
    std::size_t written = 0;
    while (written < used_) {
        const ssize_t count = ::write(descriptor_, buffer_.data() + written, used_ - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(std::string("write error: ") + std::strerror(errno));
        }
        // write may take fewer bytes than asked; the next pass resumes after those it took.
        written += static_cast<std::size_t>(count);
    }
    used_ = 0;
}

void ResultsWriter::close()
{
    if (descriptor_ < 0) return;
    flush();
    const int descriptor = descriptor_;
    // Cleared before the call, so that when fail throws, the destructor does not close the same
    // descriptor again.
    descriptor_ = -1;
    if (::close(descriptor) != 0) fail(std::string("write error at close: ") + std::strerror(errno));
}

}  // namespace so2w
