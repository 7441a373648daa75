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

// Writes results records to a file through a large buffer, whole or not at
// all. Where the file is a regular file or does not exist, the records go to
// a temporary file beside it, its name followed by ".partial" (a fixed name,
// so that a run killed by SIGKILL leaves at most that file and the next
// writer replaces it), and close() renames the temporary file over it once
// every record is written and the file is closed without error: a writer
// destroyed before close() (a failure, an exception) removes the temporary
// file and leaves the earlier file as it was. A symbolic link is followed:
// its target is replaced the same way, the temporary file beside the target.
// A file that is neither (a FIFO, a device, or a link to one) is written
// straight through, as it comes. Nothing is opened before the first record
// or close(); a writer closed without records leaves an empty file. Every
// write error, also one that shows only when the buffer is flushed or the
// file closed, throws an InputOutputError naming the file and unit 100.
class ResultsWriter {
public:
    explicit ResultsWriter(std::string path = results_file_name);
    ~ResultsWriter();
    ResultsWriter(const ResultsWriter&) = delete;
    ResultsWriter& operator=(const ResultsWriter&) = delete;

    void write_record(std::span<const double, 12> values);
    // Writes whole records already formatted (format_records) as text.
    void write_formatted(std::string_view text);
    // Writes what is buffered, closes the file and puts it in place of the
    // results file.
    void close();

    // Prepares the writer for `count` records written at their positions
    // (write_formatted_at) by several threads at once, where the file is
    // replaced through a temporary file: that file is opened now and sized
    // for every record, so that a full file system shows before any record
    // is written. Returns false, having opened the file as the first record
    // would, where it is written straight through (a FIFO, a device): such a
    // file takes its records in order, by write_formatted.
    bool write_in_place(std::size_t count);
    // Writes whole formatted records at their place, the first of them being
    // record `first` (0-based), after write_in_place returned true. Safe to
    // call from several threads at once for records that do not overlap.
    void write_formatted_at(std::size_t first, std::string_view text) const;
    // The temporary file after write_in_place returned true, for other
    // processes to write their records into at their places before close().
    const std::string& temporary_path() const { return temporary_path_; }

private:
    void open_on_first_record();
    void flush();
    void discard() noexcept;
    [[noreturn]] void fail(const std::string& cause);
    std::string message(const std::string& cause) const;

    std::string path_;
    std::string target_;          // the file that is replaced: path_, or the end of its links
    std::string temporary_path_;  // empty when writing straight through
    int descriptor_ = -1;
    bool created_ = false;        // temporary_path_ exists and is this writer's
    bool published_ = false;      // temporary_path_ is results_temporary_file()
    bool closed_ = false;
    bool failed_ = false;
    bool in_place_ = false;       // records go to their offsets in temporary_path_
    std::string buffer_;
    std::size_t used_ = 0;
    std::size_t flushed_ = 0;  // bytes written to the file so far
};

// The temporary file of the results writer that is writing one now, or a
// null pointer: for a signal handler of a program to remove (the library
// installs no handler). Async-signal-safe. Where several writers write at
// once, it is the file of the first of them.
const char* results_temporary_file() noexcept;

}  // namespace so2w
