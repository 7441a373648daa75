// The results file: one record of twelve numbers, two lines of six, per
// configuration.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output_paths.hpp"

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
// record and returns the number of characters written.
inline constexpr std::size_t results_record_length = 2 * (results_line_length + 1);
std::size_t format_record(std::span<const double, 12> values, std::span<char, results_record_length> record);

// text = the results records of `records`, 12 values each, one after the
// other.
void format_records(std::span<const double> records, std::string& text);

// The unit number of no unit, for outputs other than the results file.
inline constexpr int no_unit = 0;

// Writes results records (or other text, such as extended XYZ frames) to an
// output through a large buffer, whole or not at all. Where the output leads
// (output_destination, decided when the first record is written):
// - a regular file, or nothing yet: the records go to a temporary file of
//   its own beside it (TemporaryFile), which close() renames over it once
//   every record is written, synced and the file closed without error; it
//   keeps the replaced file's mode, and its owner and group where the
//   process may set them. A writer destroyed before (a failure, an
//   exception) removes its temporary file and leaves the earlier file as it
//   was. Symbolic links are followed: their target is replaced, the
//   temporary file beside it.
// - a descriptor of the process ("-", /dev/stdout, /dev/fd/N): written
//   through a duplicate of it, as it stands.
// - anything else (a FIFO, a terminal, a device): written straight through,
//   in order.
// Nothing is opened before the first record or close(); a writer closed
// without records leaves an empty file. Every write error, also one that
// shows only when the buffer is flushed or the file closed, throws an
// InputOutputError naming the file (and the unit, unless it is no_unit).
class ResultsWriter {
public:
    explicit ResultsWriter(std::string path = results_file_name, int unit = results_unit);
    ~ResultsWriter();
    ResultsWriter(const ResultsWriter&) = delete;
    ResultsWriter& operator=(const ResultsWriter&) = delete;

    void write_record(std::span<const double, 12> values);
    // Writes whole records already formatted (format_records) as text.
    void write_formatted(std::string_view text);
    // finish(), then puts the file in place of the earlier one.
    void close();
    // Writes what is buffered, syncs and closes the file; a file that
    // replaces another is complete but not yet in place (commit_outputs).
    void finish();

    // Prepares the writer for `count` records written at their positions
    // into temporary_path() by other processes, where the file is replaced
    // through a temporary file: that file is opened now and sized for every
    // record, so that a full file system shows before any record is written.
    // Returns false, having opened the output as the first record would,
    // where it is written straight through: such an output takes its records
    // in order, by write_formatted.
    bool write_in_place(std::size_t count);
    // The temporary file after write_in_place returned true, for other
    // processes to write their records into at their places before close().
    const std::string& temporary_path() const;

private:
    friend void commit_outputs(std::span<ResultsWriter* const> writers);
    void open_on_first_record();
    void flush();
    void put_in_place();
    void discard() noexcept;
    [[noreturn]] void fail(const std::string& cause);
    std::string message(const std::string& cause) const;
    std::string unit_suffix() const;

    std::string path_;
    int unit_;
    std::string target_;  // the file replaced: path_, or the end of its links
    std::optional<TemporaryFile> temporary_;  // when replacing a file
    int descriptor_ = -1;
    bool finished_ = false;
    bool closed_ = false;
    bool failed_ = false;
    std::string buffer_;
    std::size_t used_ = 0;
    std::size_t flushed_ = 0;  // bytes written to the file so far
};

// Finishes every writer, then puts every one in place, with the stop signals
// held off meanwhile (CommitGuard): an output is replaced only once every
// output of the run is written and synced, so that a failure before leaves
// all of them as they were.
void commit_outputs(std::span<ResultsWriter* const> writers);

}  // namespace so2w
