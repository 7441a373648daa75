// The progress of a run on standard error: the bytes of the configuration
// file read while it is read, then configurations done, the rate of the
// evaluation and the time left, and a summary at the end. On a terminal
// the line is rewritten in place; elsewhere (a log) each update is a line of
// its own, one every few seconds. The meter only makes the text; the program
// writes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace so2w {

class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    // off: never shown; on: always; when_long: once the run has taken longer
    // than long_run.
    enum class Mode { off, on, when_long };
    static constexpr Clock::duration long_run = std::chrono::seconds(3);
    // The least time between two updates, on a terminal and in a log.
    static constexpr Clock::duration terminal_interval = std::chrono::milliseconds(200);
    static constexpr Clock::duration log_interval = std::chrono::seconds(5);

    // `terminal`: standard error is a terminal, where the line is rewritten.
    ProgressMeter(Mode mode, Clock::time_point start, bool terminal = true)
        : mode_(mode), start_(start), terminal_(terminal)
    {
    }

    // The text of an update after `done` of `total` configurations at `now`,
    // or nothing (not shown, or shown too recently). The rate and the time
    // left are those of the evaluation alone: measured from the first update,
    // which comes after the first block, so that reading the file and
    // loading the networks do not count.
    std::optional<std::string> update(std::size_t done, std::size_t total, Clock::time_point now);
    // The text of an update while the input named `name` is read: `bytes_read`
    // of `size` bytes (a pipe has no size) at `now`, or nothing, shown and
    // paced as the updates of the evaluation are. It does not start the
    // measure of the rate.
    std::optional<std::string> reading(std::string_view name, std::size_t bytes_read, std::optional<std::size_t> size,
                                       Clock::time_point now);
    // The summary line (ending the progress line) when progress was shown,
    // naming the root of the parameter files when one is given.
    std::optional<std::string> finish(std::size_t total, Clock::time_point now, std::string_view parameter_root = {});
    // The text that ends a progress line before a message, when one is open.
    std::string break_line() const { return open_line_ ? "\n" : ""; }

private:
    std::string shown(std::string line);
    // Whether an update may be shown at `now`: the mode lets it, and the last
    // was shown long enough ago.
    bool may_show(Clock::time_point now) const;

    Mode mode_;
    Clock::time_point start_;
    bool terminal_;
    Clock::time_point last_shown_{};
    bool shown_ = false;
    bool open_line_ = false;  // a rewritten line without its line feed
    std::size_t last_length_ = 0;
    // The first update, from which the rate is measured.
    std::optional<Clock::time_point> first_time_;
    std::size_t first_done_ = 0;
};

// "m:ss" or "h:mm:ss".
std::string clock_time(double seconds);

// The input as the reading line names it: "standard input" for "-".
std::string input_name(const std::string& path);


}  // namespace so2w
