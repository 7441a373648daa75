// The progress text of a run: the rate and the time left of the evaluation
// alone, a line rewritten on a terminal and lines of their own, a few seconds
// apart, in a log.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progress.hpp"

namespace so2w {
namespace {

using Clock = ProgressMeter::Clock;
using std::chrono::milliseconds;

struct Update {
    int at_ms;
    std::size_t done;
    std::optional<std::string> text;  // what the meter gives, nothing when it shows nothing
};

// A run of 100,064 configurations whose reading takes 10 s: the first block
// of 64 is done at 10.1 s, then 1000 configurations a second.
TEST(ProgressMeter, RateAndTimeLeftAreTheEvaluationsAlone)
{
    const Clock::time_point start{};
    const std::size_t total = 100064;
    struct Case {
        std::string name;
        bool terminal;
        std::vector<Update> updates;
        std::string summary;  // at 110.1 s
    };
    const std::vector<Case> cases = {
        {"a terminal: rewritten in place, at most every 0.2 s",
         true,
         {{10100, 64, "\rso2w: 64 of 100064 configurations"},
          {10200, 164, std::nullopt},
          {11100, 1064, "\rso2w: 1064 of 100064 configurations, 1000/s, 1:39 left"},
          {12100, 2064, "\rso2w: 2064 of 100064 configurations, 1000/s, 1:38 left"}},
         // Blanks over the rest of the longer line before.
         "\rso2w: 100064 configurations in 110.1 s, 909/s" + std::string(9, ' ') + "\n"},
        {"a log: lines of their own, at most every 5 s, none without a rate",
         false,
         {{10100, 64, std::nullopt},
          {11100, 1064, "so2w: 1064 of 100064 configurations, 1000/s, 1:39 left\n"},
          {12100, 2064, std::nullopt},
          {16100, 6064, "so2w: 6064 of 100064 configurations, 1000/s, 1:34 left\n"}},
         "so2w: 100064 configurations in 110.1 s, 909/s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressMeter meter(ProgressMeter::Mode::on, start, c.terminal);
        for (const Update& update : c.updates) {
            SCOPED_TRACE(update.at_ms);
            EXPECT_EQ(meter.update(update.done, total, start + milliseconds(update.at_ms)), update.text);
        }
        EXPECT_EQ(meter.break_line(), c.terminal ? "\n" : "");
        EXPECT_EQ(meter.finish(total, start + milliseconds(110100)), c.summary);
        EXPECT_EQ(meter.break_line(), "");
    }
}

// Without --progress, a terminal shows nothing for a run shorter than three
// seconds, and the rate of a longer one still starts at its first block.
TEST(ProgressMeter, WhenLongShowsNothingForAShortRun)
{
    const Clock::time_point start{};
    ProgressMeter quick(ProgressMeter::Mode::when_long, start);
    EXPECT_EQ(quick.update(64, 1000, start + milliseconds(500)), std::nullopt);
    EXPECT_EQ(quick.finish(1000, start + milliseconds(900)), std::nullopt);

    ProgressMeter slow(ProgressMeter::Mode::when_long, start);
    EXPECT_EQ(slow.update(64, 100064, start + milliseconds(2000)), std::nullopt);
    EXPECT_EQ(slow.update(1064, 100064, start + milliseconds(3000)),
              "\rso2w: 1064 of 100064 configurations, 1000/s, 1:39 left");
}

}  // namespace
}  // namespace so2w
