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

std::string ProgressMeter::rewritten(std::string line)
{
    // Blanks over what is left of a longer line before.
    const std::size_t length = line.size();
    if (length < last_length_) line.append(last_length_ - length, ' ');
    last_length_ = length;
    shown_ = true;
    return "\r" + line;
}

std::optional<std::string> ProgressMeter::update(std::size_t done, std::size_t total, Clock::time_point now)
{
    if (mode_ == Mode::off || done >= total) return std::nullopt;
    if (mode_ == Mode::when_long && now - start_ < long_run) return std::nullopt;
    if (shown_ && now - last_shown_ < std::chrono::milliseconds(200)) return std::nullopt;
    last_shown_ = now;
    const double elapsed = seconds_between(start_, now);
    std::string line = "so2w: " + std::to_string(done) + " of " + std::to_string(total) + " configurations, " +
                       rate_text(done, elapsed);
    if (done > 0) line += ", " + clock_time(elapsed * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
    return rewritten(std::move(line));
}

std::optional<std::string> ProgressMeter::finish(std::size_t total, Clock::time_point now)
{
    if (mode_ == Mode::off || (mode_ == Mode::when_long && !shown_)) return std::nullopt;
    const double elapsed = seconds_between(start_, now);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    return rewritten("so2w: " + std::to_string(total) + " configurations in " + seconds + ", " +
                     rate_text(total, elapsed)) +
           "\n";
}

}  // namespace so2w
