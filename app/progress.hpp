// The progress line of a run on standard error: configurations done, rate
// and time left, rewritten in place, and a summary at the end. The meter only
// makes the text; the program writes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace so2w {

class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    // off: never shown; on: always; when_long: once the run has taken longer
    // than long_run.
    enum class Mode { off, on, when_long };
    static constexpr Clock::duration long_run = std::chrono::seconds(3);

    ProgressMeter(Mode mode, Clock::time_point start) : mode_(mode), start_(start) {}

    // The text that rewrites the progress line after `done` of `total`
    // configurations at `now`, or nothing (not shown, or shown less than a
    // fifth of a second ago).
    std::optional<std::string> update(std::size_t done, std::size_t total, Clock::time_point now);
    // The summary line (ending the progress line) when progress was shown.
    std::optional<std::string> finish(std::size_t total, Clock::time_point now);
    // The text that ends a progress line before a message, when one is shown.
    std::string break_line() const { return shown_ ? "\n" : ""; }

private:
    std::string rewritten(std::string line);

    Mode mode_;
    Clock::time_point start_;
    Clock::time_point last_shown_{};
    bool shown_ = false;
    std::size_t last_length_ = 0;
};

// "m:ss" or "h:mm:ss".
std::string clock_time(double seconds);

}  // namespace so2w
