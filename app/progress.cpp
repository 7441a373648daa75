/*
 * Turns byte and configuration counts into progress lines, with the time passed in by the caller.
 * reading and update ask may_show whether a line is due, record the time and pass their text to
 * shown, which chooses between rewriting a terminal line and adding a log line. finish skips that
 * pacing and closes the line. They share the time and length of the last line, so a reading line
 * also delays the first update and is blanked over by it.
 */
#include "progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace so2w {

namespace {

double seconds_between(ProgressMeter::Clock::time_point from, ProgressMeter::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string rate_text(std::size_t done, double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    return text;
}

// Bytes in kB, MB or GB, one decimal, the unit chosen by `scale` (the
// size when known) so that a line keeps its unit as reading goes on.
std::string amount(std::size_t bytes, std::size_t scale, bool with_unit)
{
    // With a scale of 20,000,000 the unit is 1e6, so 500,000 bytes read give "0.5" beside "20.0
    // MB".
    const double unit = scale >= 1'000'000'000 ? 1e9 : scale >= 1'000'000 ? 1e6 : 1e3;
    char text[48];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / unit);
    if (!with_unit) return text;
    return std::string(text) + (unit == 1e9 ? " GB" : unit == 1e6 ? " MB" : " kB");
}

}  // namespace

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string clock_time(double seconds)
{
    // Rounding comes before the split into fields, so 59.6 gives "1:00" and not "0:60"; 3725 gives
    // "1:02:05".
    const long long whole = std::llround(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string ProgressMeter::shown(std::string line)
{
    shown_ = true;
    if (!terminal_) return line + "\n";
    // Blanks over what is left of a longer line before.
    const std::size_t length = line.size();
    if (length < last_length_) line.append(last_length_ - length, ' ');
    // The length without the blanks is kept, since blanks need no covering by the next line.
    last_length_ = length;
    open_line_ = true;
    return "\r" + line;
}

bool ProgressMeter::may_show(Clock::time_point now) const
{
    if (mode_ == Mode::off || (mode_ == Mode::when_long && now - start_ < long_run)) return false;
    return !shown_ || now - last_shown_ >= (terminal_ ? terminal_interval : log_interval);
}

std::optional<std::string> ProgressMeter::reading(std::string_view name, std::size_t bytes_read,
                                                  std::optional<std::size_t> size, Clock::time_point now)
{
    if (!may_show(now)) return std::nullopt;
    std::string line = "so2w: reading " + std::string(name) + ": ";
    if (size)
        line += amount(bytes_read, *size, false) + " of " + amount(*size, *size, true);
    else
        line += amount(bytes_read, bytes_read, true);
    last_shown_ = now;
    return shown(std::move(line));
}

std::optional<std::string> ProgressMeter::update(std::size_t done, std::size_t total, Clock::time_point now)
{
    // Besides leaving the last line to finish, this keeps the unsigned total - done below from
    // wrapping.
    if (mode_ == Mode::off || done >= total) return std::nullopt;
    // Set before may_show is asked, so the rate counts from the first call even when that call
    // shows nothing.
    if (!first_time_) {
        first_time_ = now;
        first_done_ = done;
    }
    if (!may_show(now)) return std::nullopt;
    const double evaluating = seconds_between(*first_time_, now);
    const std::size_t evaluated = done - first_done_;
    std::string line = "so2w: " + std::to_string(done) + " of " + std::to_string(total) + " configurations";
    // If the first call had 64 done and this one, 10 s later, has 1064 of 3064, the rate is 1000 /
    // 10 = 100/s and the 2000 left take "0:20".
    if (evaluated > 0 && evaluating > 0) {
        const double rate = static_cast<double>(evaluated) / evaluating;
        line += ", " + rate_text(evaluated, evaluating) + ", " + clock_time(static_cast<double>(total - done) / rate) +
                " left";
    } else if (!terminal_) {
        // last_shown_ is still unchanged here, so the next call need not wait out an interval.
        return std::nullopt;  // a line in a log says something new
    }
    last_shown_ = now;
    return shown(std::move(line));
}

std::optional<std::string> ProgressMeter::finish(std::size_t total, Clock::time_point now,
                                                 std::string_view parameter_root)
{
    if (mode_ == Mode::off || (mode_ == Mode::when_long && !shown_)) return std::nullopt;
    // Counted from start_, so this rate includes reading and loading, unlike the one in update.
    const double elapsed = seconds_between(start_, now);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    std::string line = "so2w: " + std::to_string(total) + " configurations in " + seconds + ", " +
                       rate_text(total, elapsed);
    if (!parameter_root.empty()) line += "; networks from " + std::string(parameter_root);
    if (!terminal_) return shown(std::move(line));
    std::string text = shown(std::move(line)) + "\n";
    open_line_ = false;
    return text;
}

}  // namespace so2w
