// The progress text of a run: the bytes read of the configuration file, the
// rate and the time left of the evaluation alone, a line rewritten on a
// terminal and lines of their own, a few seconds apart, in a log; the summary
// naming the root of the parameter files.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parameter_root.hpp"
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

// The reading line in units that suit the size, or the bytes read alone
// when the input has none.
TEST(ProgressMeter, ReadingLineGivesBytesReadInSuitableUnits)
{
    struct Case {
        std::string name;
        std::size_t bytes_read;
        std::optional<std::size_t> size;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"big.xyz", 1'234'000'000, 5'000'000'000, "so2w: reading big.xyz: 1.2 of 5.0 GB"},
        {"big.xyz", 0, 5'000'000'000, "so2w: reading big.xyz: 0.0 of 5.0 GB"},
        {"mid.xyz", 1'048'576, 300'000'000, "so2w: reading mid.xyz: 1.0 of 300.0 MB"},
        // The unit of the size, also for bytes read below it.
        {"mid.xyz", 50'000, 2'000'000, "so2w: reading mid.xyz: 0.1 of 2.0 MB"},
        {"small.xyz", 1'500, 1'500, "so2w: reading small.xyz: 1.5 of 1.5 kB"},
        {"standard input", 1'234'000'000, std::nullopt, "so2w: reading standard input: 1.2 GB"},
        {"standard input", 3'400'000, std::nullopt, "so2w: reading standard input: 3.4 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProgressMeter meter(ProgressMeter::Mode::on, Clock::time_point{}, false);
        EXPECT_EQ(meter.reading(c.name, c.bytes_read, c.size, Clock::time_point{}), c.text + "\n");
    }
    EXPECT_EQ(input_name("-"), "standard input");
    EXPECT_EQ(input_name("big.xyz"), "big.xyz");
}

// In a log, reading lines and evaluation lines share one pace, at most one
// every 5 s; the rate is measured from the first evaluation update, not from
// the reading. Off, nothing; when_long, nothing before 3 s.
TEST(ProgressMeter, ReadingLinesArePacedAndLeaveTheRateToTheEvaluation)
{
    const Clock::time_point start{};
    const std::size_t size = 4'000'000'000;
    ProgressMeter meter(ProgressMeter::Mode::on, start, false);
    struct Reading {
        int at_ms;
        std::size_t bytes_read;
        std::optional<std::string> text;
    };
    const std::vector<Reading> readings = {
        {100, 1'000'000, "so2w: reading big.xyz: 0.0 of 4.0 GB\n"},
        {4000, 1'600'000'000, std::nullopt},
        {5100, 2'000'000'000, "so2w: reading big.xyz: 2.0 of 4.0 GB\n"},
        {9000, 3'600'000'000, std::nullopt},
        {10000, 4'000'000'000, std::nullopt},
    };
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.at_ms);
        EXPECT_EQ(meter.reading("big.xyz", r.bytes_read, size, start + milliseconds(r.at_ms)), r.text);
    }
    EXPECT_EQ(meter.break_line(), "");
    // The first block at 10.1 s, then 1000 configurations a second: the rate
    // does not count the 10 s of reading.
    EXPECT_EQ(meter.update(64, 100064, start + milliseconds(10100)), std::nullopt);
    EXPECT_EQ(meter.update(1064, 100064, start + milliseconds(11100)),
              "so2w: 1064 of 100064 configurations, 1000/s, 1:39 left\n");
    EXPECT_EQ(meter.update(2064, 100064, start + milliseconds(12100)), std::nullopt);

    ProgressMeter off(ProgressMeter::Mode::off, start, false);
    EXPECT_EQ(off.reading("big.xyz", 1, size, start + milliseconds(60000)), std::nullopt);
    ProgressMeter when_long(ProgressMeter::Mode::when_long, start, true);
    EXPECT_EQ(when_long.reading("big.xyz", 1'000'000'000, size, start + milliseconds(2900)), std::nullopt);
    EXPECT_EQ(when_long.reading("big.xyz", 1'100'000'000, size, start + milliseconds(3000)),
              "\rso2w: reading big.xyz: 1.1 of 4.0 GB");
}

// On a terminal the reading line is rewritten in place, and the evaluation
// line then takes its place, blanking what is left of a longer reading line.
TEST(ProgressMeter, EvaluationLineReplacesTheReadingLineOnATerminal)
{
    const Clock::time_point start{};
    ProgressMeter meter(ProgressMeter::Mode::on, start, true);
    const std::string name = "a-configuration-file-with-a-long-name.xyz";
    const std::string first = "so2w: reading " + name + ": 0.5 of 2.0 GB";
    EXPECT_EQ(meter.reading(name, 500'000'000, 2'000'000'000, start + milliseconds(100)), "\r" + first);
    // Too soon after the last.
    EXPECT_EQ(meter.reading(name, 600'000'000, 2'000'000'000, start + milliseconds(200)), std::nullopt);
    EXPECT_EQ(meter.reading(name, 2'000'000'000, 2'000'000'000, start + milliseconds(300)),
              "\rso2w: reading " + name + ": 2.0 of 2.0 GB");
    EXPECT_EQ(meter.break_line(), "\n");
    const std::string evaluation = "so2w: 64 of 1000 configurations";
    ASSERT_LT(evaluation.size(), first.size());
    EXPECT_EQ(meter.update(64, 1000, start + milliseconds(600)),
              "\r" + evaluation + std::string(first.size() - evaluation.size(), ' '));
}

// The summary names the root of the parameter files when given one, made
// absolute and normal against the working directory.
TEST(ProgressMeter, SummaryNamesTheParameterRoot)
{
    const Clock::time_point start{};
    ProgressMeter meter(ProgressMeter::Mode::on, start, false);
    EXPECT_EQ(meter.finish(2000, start + milliseconds(2000), "/data/weights/"),
              "so2w: 2000 configurations in 2.0 s, 1000/s; networks from /data/weights/\n");

    const std::string parent = std::filesystem::current_path().parent_path().string();
    const std::string base = parent == "/" ? "/" : parent + "/";
    struct Case {
        std::string given;
        std::string absolute;
    };
    const std::vector<Case> cases = {
        {"../weights/", base + "weights/"},
        {"../weights", base + "weights/"},
        {"/data/./x/../weights/", "/data/weights/"},
        {"/data//weights", "/data/weights/"},
    };
    for (const Case& c : cases) EXPECT_EQ(absolute_directory(c.given), c.absolute) << c.given;
}

}  // namespace
}  // namespace so2w
