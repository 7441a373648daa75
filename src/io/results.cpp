#include "results.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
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

// A decimal d.dddddddddddddddd x 10^exponent held as its 17 digits.
struct Decimal17 {
    std::uint64_t digits;  // in [10^16, 10^17)
    int exponent;
};

constexpr std::uint64_t ten_to_16 = 10'000'000'000'000'000u;
constexpr std::uint64_t ten_to_17 = 10 * ten_to_16;

// 5^q for q = 0 ... 27, the powers of five below 2^64.
constexpr std::array<std::uint64_t, 28> powers_of_five = [] {
    std::array<std::uint64_t, 28> powers{};
    powers[0] = 1;
    for (std::size_t q = 1; q < powers.size(); ++q) powers[q] = 5 * powers[q - 1];
    return powers;
}();

// The 17 significant digits of a positive normal x, correctly rounded (ties
// to even), for x in about [1e-11, 1e17): the range of the values this
// program writes, where the conversion is a few integer operations. With
// x = m 2^e and k the decimal exponent of x, the digits are
// x 10^(16-k) = m 5^(16-k) 2^(e+16-k), and m 5^q is exact in 128 bits while
// 5^q < 2^64. Other values give nullopt and go through to_chars.
std::optional<Decimal17> seventeen_digits(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased_exponent = static_cast<int>(bits >> 52);
    if (biased_exponent == 0 || biased_exponent >= 0x7ff) return std::nullopt;
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int e = biased_exponent - 1075;
    // floor(log10(2^(e+52))): k is this or one more, since 2^(e+52) <= x < 2^(e+53).
    int k = ((e + 52) * 1262611) >> 22;
    for (int attempt = 0; attempt < 2; ++attempt, ++k) {
        const int q = 16 - k;
        if (q < 0 || q >= static_cast<int>(powers_of_five.size())) return std::nullopt;
        const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * powers_of_five[static_cast<std::size_t>(q)];
        const int shift = -(e + q);  // scaled 2^-shift = x 10^q
        if (shift < -63 || shift > 127) return std::nullopt;
        std::uint64_t digits;
        bool round_up = false;
        if (shift <= 0) {
            digits = static_cast<std::uint64_t>(scaled << -shift);
        } else {
            digits = static_cast<std::uint64_t>(scaled >> shift);
            const unsigned __int128 remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
            round_up = remainder > half || (remainder == half && (digits & 1) != 0);
        }
        if (digits >= ten_to_17) continue;  // k is one more
        digits += round_up ? 1 : 0;
        if (digits == ten_to_17) return Decimal17{ten_to_16, k + 1};
        return Decimal17{digits, k};
    }
    return std::nullopt;
}

constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes the eight decimal digits of value (below 10^8), leading zeros included.
char* write_eight_digits(std::uint32_t value, char* out)
{
    for (int pair = 3; pair >= 0; --pair) {
        const std::uint32_t two = value % 100;
        value /= 100;
        std::memcpy(out + 2 * pair, &digit_pairs[2 * two], 2);
    }
    return out + 8;
}

void write_decimal(bool negative, Decimal17 decimal, std::span<char, number_field_width> field)
{
    char* out = field.data();
    *out++ = negative ? '-' : ' ';
    *out++ = static_cast<char>('0' + decimal.digits / ten_to_16);
    *out++ = '.';
    const std::uint64_t fraction = decimal.digits % ten_to_16;
    out = write_eight_digits(static_cast<std::uint32_t>(fraction / 100'000'000), out);
    out = write_eight_digits(static_cast<std::uint32_t>(fraction % 100'000'000), out);
    // |exponent| < 100 in the range of seventeen_digits.
    *out++ = 'E';
    *out++ = decimal.exponent < 0 ? '-' : '+';
    const auto magnitude = static_cast<std::size_t>(decimal.exponent < 0 ? -decimal.exponent : decimal.exponent);
    std::memcpy(out, &digit_pairs[2 * magnitude], 2);
}

}  // namespace

void format_number(double value, std::span<char, number_field_width> field)
{
    if (std::isnan(value)) return right_justify("NaN", field);
    if (std::isinf(value)) return right_justify(value < 0 ? "-Infinity" : "Infinity", field);
    if (value == 0.0) return right_justify(" 0.0000000000000000E+00", field);
    if (const auto decimal = seventeen_digits(std::fabs(value)))
        return write_decimal(value < 0, *decimal, field);

    // to_chars gives d.ddddddddddddddddde+XX, correctly rounded, with two or
    // three exponent digits.
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::scientific, 16);
    const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
    const std::size_t e = text.find('e');
    const std::string_view mantissa = text.substr(0, e);    // 18 characters
    const std::string_view exponent = text.substr(e + 1);  // sign and 2 or 3 digits

    char* out = field.data();
    *out++ = value < 0 ? '-' : ' ';
    out = std::copy(mantissa.begin(), mantissa.end(), out);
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
    text.resize(records.size() / values * results_record_length);
    std::size_t used = 0;
    for (std::size_t i = 0; i < records.size(); i += values)
        used += format_record(std::span<const double, values>(&records[i], values),
                              std::span<char, results_record_length>(&text[used], results_record_length));
    text.resize(used);
}

// The buffer is had first, so that the threads that evaluate what is written
// cannot take its memory.
ResultsWriter::ResultsWriter(std::string path, int unit) : path_(std::move(path)), unit_(unit)
{
    buffer_.resize(buffer_size);
}

ResultsWriter::~ResultsWriter()
{
    if (!closed_) discard();
}

void ResultsWriter::discard() noexcept
{
    if (descriptor_ >= 0 && !temporary_) ::close(descriptor_);
    descriptor_ = -1;
    temporary_.reset();  // closes and removes the temporary file
}

void ResultsWriter::fail(const std::string& cause)
{
    discard();
    failed_ = true;
    throw InputOutputError(message(cause));
}

std::string ResultsWriter::unit_suffix() const
{
    return unit_ == no_unit ? std::string() : " (unit " + std::to_string(unit_) + ")";
}

std::string ResultsWriter::message(const std::string& cause) const { return path_ + ": " + cause + unit_suffix(); }

const std::string& ResultsWriter::temporary_path() const
{
    static const std::string none;
    return temporary_ ? temporary_->path() : none;
}

void ResultsWriter::open_on_first_record()
{
    if (descriptor_ >= 0) return;
    if (failed_) fail("write error: an earlier write failed");
    if (finished_) fail("write error: the file is closed");
    const OutputDestination destination = output_destination(path_);
    switch (destination.kind) {
    case OutputDestination::Kind::descriptor:
        descriptor_ = ::fcntl(destination.descriptor, F_DUPFD_CLOEXEC, 3);
        if (descriptor_ < 0)
            fail("cannot write to descriptor " + std::to_string(destination.descriptor) + ": " +
                 system_error_description(errno));
        return;
    case OutputDestination::Kind::direct:
        // A directory, which the open refuses, also comes here.
        descriptor_ = ::open(destination.path.c_str(),
                             O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (destination.append ? O_APPEND : O_TRUNC), 0666);
        if (descriptor_ < 0) fail(std::string("cannot open file for writing: ") + system_error_description(errno));
        return;
    case OutputDestination::Kind::replace: break;
    }
    target_ = destination.path;
    struct stat status {};
    const bool exists = ::stat(target_.c_str(), &status) == 0;
    // A file that could not be written in place is not replaced either.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        fail(std::string("cannot open file for writing: ") + system_error_description(errno));
    temporary_.emplace(target_, path_ + ": ", unit_suffix());
    descriptor_ = temporary_->descriptor();
    if (exists) {
        // The replaced file's owner and group where the process may set them
        // (the group alone where only that is allowed), then its mode, which
        // a change of owner may have cleared of set-user and set-group bits.
        if ((status.st_uid != ::geteuid() || status.st_gid != ::getegid()) &&
            ::fchown(descriptor_, status.st_uid, status.st_gid) != 0)
            (void)::fchown(descriptor_, static_cast<uid_t>(-1), status.st_gid);
        ::fchmod(descriptor_, status.st_mode & 07777);
    }
}

void ResultsWriter::write_formatted(std::string_view text)
{
    if (text.empty()) return;
    open_on_first_record();
    while (!text.empty()) {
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
    if (buffer_.size() - used_ < results_record_length) flush();
    used_ += format_record(values, std::span<char, results_record_length>(buffer_.data() + used_, results_record_length));
}

bool ResultsWriter::write_in_place(std::size_t count)
{
    open_on_first_record();
    if (!temporary_ || used_ != 0) return false;
    const auto size = static_cast<off_t>(count * results_record_length);
    // The blocks are had up front where the file system can (fallocate, not
    // posix_fallocate, which would write every block where it cannot);
    // elsewhere the file is only given its size.
    int result = size > 0 && ::fallocate(descriptor_, 0, 0, size) != 0 ? errno : 0;
    if (result == EOPNOTSUPP || result == EINVAL || result == ENOSYS)
        result = ::ftruncate(descriptor_, size) == 0 ? 0 : errno;
    if (result != 0) fail(std::string("write error: ") + system_error_description(result));
    return true;
}

void ResultsWriter::flush()
{
    std::size_t written = 0;
    while (written < used_) {
        const ssize_t count = ::write(descriptor_, buffer_.data() + written, used_ - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(std::string("write error: ") + system_error_description(errno));
        }
        written += static_cast<std::size_t>(count);
    }
    // The system is asked to start writing these bytes to disk now, so that
    // the fsync at close finds little left to write (where it cannot, the
    // fsync writes them all).
    if (temporary_) ::sync_file_range(descriptor_, static_cast<off_t>(flushed_), static_cast<off_t>(used_), SYNC_FILE_RANGE_WRITE);
    flushed_ += used_;
    used_ = 0;
}

void ResultsWriter::finish()
{
    if (finished_) return;
    open_on_first_record();  // no records: an empty file
    flush();
    if (temporary_) {
        // On disk before it takes the place of the earlier file, so that a
        // crash of the system cannot leave a renamed file without its records.
        if (::fsync(descriptor_) != 0) fail(std::string("write error: ") + system_error_description(errno));
        descriptor_ = -1;
        if (const int cause = temporary_->close_descriptor(); cause != 0)
            fail(std::string("write error at close: ") + system_error_description(cause));
    } else {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (::close(descriptor) != 0) fail(std::string("write error at close: ") + system_error_description(errno));
    }
    finished_ = true;
}

void ResultsWriter::put_in_place()
{
    if (closed_) return;
    if (temporary_) {
        if (::rename(temporary_->path().c_str(), target_.c_str()) != 0)
            fail("cannot rename " + temporary_->path() + " to " + target_ + ": " + system_error_description(errno));
        temporary_->placed();
        temporary_.reset();
    }
    closed_ = true;
}

void ResultsWriter::close()
{
    ResultsWriter* const self[] = {this};
    commit_outputs(self);
}

void commit_outputs(std::span<ResultsWriter* const> writers)
{
    for (ResultsWriter* const writer : writers) writer->finish();
    if (writers.empty()) return;
    const CommitGuard guard(writers.front()->path_ + ": ");
    for (ResultsWriter* const writer : writers) writer->put_in_place();
}

}  // namespace so2w
