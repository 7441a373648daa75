// Reading configuration files and formatting results records.

#include <array>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configuration.hpp"
#include "results.hpp"

namespace {

// A configuration file of count blocks with coordinates written as the
// shortest round-trip decimal, as tools write them.
std::string configuration_text(int count)
{
    // The fixed seed makes equal counts give identical text, so the parsing benchmark and its
    // from_chars lower bound work on the same numbers.
    std::mt19937_64 random(5);
    std::string text;
    char number[32];
    for (int k = 0; k < count; ++k) {
        text += "9\n";
        for (const char* symbol : {"S", "O", "O", "O", "O", "H", "H", "H", "H"}) {
            text += symbol;
            for (int axis = 0; axis < 3; ++axis) {
                // The shift keeps the top 53 bits, which a double holds exactly; scaling by 2^-53
                // gives [0, 1) and the rest maps it to [-4, 4). A shifted value of 2^52 becomes
                // 0.5 and then 0.0.
                const double value = static_cast<double>(random() >> 11) * 0x1.0p-53 * 8.0 - 4.0;
                text += ' ';
                // to_chars writes no terminating null, so the end pointer it returns bounds the
                // append. The shortest form of a double needs at most 24 characters, which fits
                // the buffer.
                text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
            }
            text += '\n';
        }
    }
    return text;
}

void read_configurations(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string text = configuration_text(count);
    for (auto _ : state) {
        const so2w::ConfigurationStore store = so2w::parse_configurations(text, "min-02.xyz");
        benchmark::DoNotOptimize(store.size());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(read_configurations)->Arg(100000)->Unit(benchmark::kMillisecond);

// What reading a configuration cannot go below: converting its 27
// coordinates with std::from_chars, their places in the text known.
void from_chars_of_configurations(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string text = configuration_text(count);
    std::vector<std::size_t> starts;
    // Walks the text line by line, skipping the "9" count lines, and records the position after
    // each space. A line "S 1.5 -2 0.25" at 0 yields 2, 6 and 9. The text must end with a newline:
    // the last find then gives size() - 1 and the loop stops, whereas npos + 1 would wrap to 0 and
    // start over.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        if (text[at] != '9')
            for (std::size_t space = text.find(' ', at); space < text.find('\n', at); space = text.find(' ', space + 1))
                starts.push_back(space + 1);
    for (auto _ : state) {
        double sum = 0.0;
        for (const std::size_t start : starts) {
            double value = 0.0;
            // from_chars skips no leading blanks, hence starts past the space, and stops by itself
            // at the next separator, so the end of the text serves as the limit.
            std::from_chars(text.data() + start, text.data() + text.size(), value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Counts the whole text, symbols and count lines included, so the byte rate compares directly
    // with read_configurations.
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(from_chars_of_configurations)->Arg(100000)->Unit(benchmark::kMillisecond);

void format_records(benchmark::State& state)
{
    std::array<double, 12> values{};
    std::mt19937_64 random(3);
    // A 53-bit integer times 2^-40 lies in [0, 8192), so the values fall in [-2000, 6192) and
    // cover both signs and differing digit counts.
    for (double& value : values) value = static_cast<double>(random() >> 11) * 0x1.0p-40 - 2000.0;
    std::array<char, so2w::results_record_length> record{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(so2w::format_record(values, record));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(format_records);

}  // namespace
