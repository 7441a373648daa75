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

}  // namespace

std::string clock_time(double seconds)
{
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
    last_length_ = length;
    open_line_ = true;
    return "\r" + line;
}

std::optional<std::string> ProgressMeter::update(std::size_t done, std::size_t total, Clock::time_point now)
{
    if (mode_ == Mode::off || done >= total) return std::nullopt;
    if (!first_time_) {
        first_time_ = now;
        first_done_ = done;
    }
    if (mode_ == Mode::when_long && now - start_ < long_run) return std::nullopt;
    if (shown_ && now - last_shown_ < (terminal_ ? terminal_interval : log_interval)) return std::nullopt;
    const double evaluating = seconds_between(*first_time_, now);
    const std::size_t evaluated = done - first_done_;
    std::string line = "so2w: " + std::to_string(done) + " of " + std::to_string(total) + " configurations";
    if (evaluated > 0 && evaluating > 0) {
        const double rate = static_cast<double>(evaluated) / evaluating;
        line += ", " + rate_text(evaluated, evaluating) + ", " + clock_time(static_cast<double>(total - done) / rate) +
                " left";
    } else if (!terminal_) {
        return std::nullopt;  // a line in a log says something new
    }
    last_shown_ = now;
    return shown(std::move(line));
}

std::optional<std::string> ProgressMeter::finish(std::size_t total, Clock::time_point now)
{
    if (mode_ == Mode::off || (mode_ == Mode::when_long && !shown_)) return std::nullopt;
    const double elapsed = seconds_between(start_, now);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    std::string line = "so2w: " + std::to_string(total) + " configurations in " + seconds + ", " +
                       rate_text(total, elapsed);
    if (!terminal_) return shown(std::move(line));
    std::string text = shown(std::move(line)) + "\n";
    open_line_ = false;
    return text;
}

}  // namespace so2w
