// The results file: one record of twelve numbers, two lines of six, per
// configuration.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace so2w {

inline constexpr int results_unit = 100;
inline constexpr const char* results_file_name = "fort.100";
inline constexpr std::size_t number_field_width = 23;
inline constexpr std::size_t values_per_line = 6;
inline constexpr std::size_t results_line_length = values_per_line * (number_field_width + 1) - 1;  // 143

// Writes value as a 23-character field: scientific notation with one digit
// before the point and 16 after it, correctly rounded, the exponent as
// "E+dd"/"E-dd", or without the letter as "+ddd"/"-ddd" when it has three
// digits; a blank stands where a minus sign would. Zero (of either sign) is
// " 0.0000000000000000E+00"; infinities are "Infinity" and "-Infinity" and a
// NaN is "NaN", right-justified.
void format_number(double value, std::span<char, number_field_width> field);

// Formats one results record (two lines, each ended by a line feed) into
// line_buffer and returns the number of characters written.
inline constexpr std::size_t results_record_length = 2 * (results_line_length + 1);
std::size_t format_record(std::span<const double, 12> values, std::span<char, results_record_length> record);

// text = the results records of `records`, 12 values each, one after the
// other.
void format_records(std::span<const double> records, std::string& text);

// Writes results records to a file through a large buffer. The file is
// created, or emptied, only when the first record is written. Every write
// error, also one that shows only when the buffer is flushed or the file
// closed, throws an InputOutputError naming the file and unit 100.
class ResultsWriter {
public:
    explicit ResultsWriter(std::string path = results_file_name);
    ~ResultsWriter();
    ResultsWriter(const ResultsWriter&) = delete;
    ResultsWriter& operator=(const ResultsWriter&) = delete;

    void write_record(std::span<const double, 12> values);
    // Writes whole records already formatted (format_records) as text.
    void write_formatted(std::string_view text);
    // Writes what is buffered and closes the file; a writer that never wrote
    // a record leaves the file as it was.
    void close();

private:
    void open_on_first_record();
    void flush();
    [[noreturn]] void fail(const std::string& cause) const;

    std::string path_;
    int descriptor_ = -1;
    std::string buffer_;
    std::size_t used_ = 0;
};

}  // namespace so2w
