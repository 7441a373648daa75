// End-to-end throughput on 100,000 configurations with the demo's network
// sizes: the per-configuration path against the block path on one thread and
// on every CPU of the process, and each stage (read, evaluate, write) alone.
//
// The inputs are written by the build's make_geometries and make_networks
// (found in the tools directory next to this program's directory) into a
// temporary directory: geometries with seed 2026, networks with seed 7
// scaled on those geometries, as the demo does.
//
// Every benchmark reports us_per_config, the wall time per configuration,
// and peak_rss_mib, the process's peak resident size so far.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"
#include "batch.hpp"
#include "blas.hpp"
#include "block_pipeline.hpp"
#include "configuration.hpp"
#include "floating_point_mode.hpp"
#include "free_format.hpp"
#include "parameter_root.hpp"
#include "results.hpp"
#include "run_driver.hpp"
#include "threads.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int configurations = 100000;

// The inputs, in a temporary directory removed when the process ends.
struct Inputs {
    Inputs() : files(configurations)
    {
        if (!files.error().empty()) return;
        so2w::set_parameter_root(files.weights().string());
        so2w::set_flush_to_zero_mode();
        so2w::blas::use_single_thread();
        so2w::load_network_sets();
    }

    so2w::bench::BenchmarkInputs files;
    const std::filesystem::path& directory() const { return files.directory(); }
    std::filesystem::path geometries() const { return files.geometries(); }
    const std::string& error() const { return files.error(); }
};

const Inputs& inputs()
{
    static const Inputs prepared;
    return prepared;
}

// Times one pass over the configurations.
class PassTimer {
public:
    PassTimer() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

void report(benchmark::State& state, double seconds)
{
    state.counters["us_per_config"] =
        seconds * 1e6 / (static_cast<double>(state.iterations()) * static_cast<double>(configurations));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool ready(benchmark::State& state)
{
    if (!inputs().error().empty()) {
        state.SkipWithError(inputs().error().c_str());
        return false;
    }
    return true;
}

fs::path results_file() { return inputs().directory() / "fort.100"; }

const so2w::ConfigurationStore& store()
{
    static const so2w::ConfigurationStore read = so2w::read_configurations(inputs().geometries().string());
    return read;
}

unsigned thread_count(const benchmark::State& state)
{
    return state.range(0) == 0 ? so2w::available_cpus() : static_cast<unsigned>(state.range(0));
}

// Runs pass once per iteration and reports the wall time per configuration.
template <class Pass>
void time_passes(benchmark::State& state, Pass pass)
{
    if (!ready(state)) return;
    double seconds = 0.0;
    for (auto _ : state) {
        const PassTimer timer;
        pass();
        seconds += timer.seconds();
    }
    report(state, seconds);
}

void write_records(so2w::ResultsWriter& writer, std::span<const double> records)
{
    for (std::size_t i = 0; i < records.size(); i += so2w::record_values)
        writer.write_record(std::span<const double, so2w::record_values>(&records[i], so2w::record_values));
}

// End to end, as the program runs: read everything, evaluate, write.

// The per-configuration path: the configurations read record by record,
// then evaluate_configuration_term_by_term and write, record by record.
so2w::ConfigurationStore read_record_by_record()
{
    so2w::FreeFormatReader reader(inputs().geometries().string(), so2w::configuration_unit);
    return so2w::read_configurations(reader);
}

void per_configuration_run(benchmark::State& state)
{
    time_passes(state, [] {
        const so2w::ConfigurationStore configurations_read = read_record_by_record();
        so2w::ResultsWriter writer(results_file().string());
        for (std::size_t k = 0; k < configurations_read.size(); ++k)
            writer.write_record(so2w::evaluate_configuration_term_by_term(configurations_read.cluster(k),
                                                             configurations_read.dimer_a(k),
                                                             configurations_read.dimer_b(k)));
        writer.close();
    });
}

// The program's run on range(0) threads (0: every CPU of the process).
void block_run(benchmark::State& state)
{
    const unsigned threads = thread_count(state);
    time_passes(state, [threads] {
        benchmark::DoNotOptimize(
            so2w::run_batch(inputs().geometries().string(), results_file().string(), threads));
    });
    state.counters["threads"] = threads;
}

// The stages alone.

void per_configuration_read_stage(benchmark::State& state)
{
    time_passes(state, [] { benchmark::DoNotOptimize(read_record_by_record().size()); });
}

void read_stage(benchmark::State& state)
{
    const unsigned threads = thread_count(state);
    time_passes(state, [threads] {
        so2w::FreeFormatReader reader(inputs().geometries().string(), so2w::configuration_unit);
        const so2w::ConfigurationStore configurations_read = so2w::read_configurations(reader, threads);
        benchmark::DoNotOptimize(configurations_read.size());
    });
    state.counters["threads"] = threads;
}

void per_configuration_evaluate_stage(benchmark::State& state)
{
    time_passes(state, [] {
        const so2w::ConfigurationStore& configurations_read = store();
        for (std::size_t k = 0; k < configurations_read.size(); ++k)
            benchmark::DoNotOptimize(so2w::evaluate_configuration_term_by_term(
                configurations_read.cluster(k), configurations_read.dimer_a(k), configurations_read.dimer_b(k)));
    });
}

void block_evaluate_stage(benchmark::State& state)
{
    const unsigned threads = thread_count(state);
    time_passes(state, [threads] {
        const so2w::ConfigurationStore& configurations_read = store();
        const auto discard = [](std::span<const double> records) { benchmark::DoNotOptimize(records.data()); };
        so2w::evaluate_in_order(
            configurations_read.size(), [&](std::size_t k) { return configurations_read.cluster(k); }, threads,
            so2w::default_block_size, discard);
    });
    state.counters["threads"] = threads;
}

void per_configuration_write_stage(benchmark::State& state)
{
    if (!ready(state)) return;
    std::vector<double> records(so2w::record_values * store().size());
    so2w::evaluate_batch(std::span(store().cluster(0).data(), so2w::cluster_values * store().size()), records);
    time_passes(state, [&records] {
        so2w::ResultsWriter writer(results_file().string());
        write_records(writer, records);
        writer.close();
    });
}

// Formatting on range(0) threads, as the workers of a run format the blocks
// they evaluate, and writing the text in order.
void write_stage(benchmark::State& state)
{
    if (!ready(state)) return;
    const unsigned threads = thread_count(state);
    std::vector<double> records(so2w::record_values * store().size());
    so2w::evaluate_batch(std::span(store().cluster(0).data(), so2w::cluster_values * store().size()), records);
    const std::size_t blocks = (store().size() + so2w::default_block_size - 1) / so2w::default_block_size;
    std::vector<std::string> texts(blocks);
    time_passes(state, [&] {
        so2w::ResultsWriter writer(results_file().string());
        so2w::run_tasks(blocks, threads, [&](std::size_t b) {
            const std::size_t first = b * so2w::default_block_size;
            const std::size_t n = std::min(so2w::default_block_size, store().size() - first);
            so2w::format_records(std::span<const double>(&records[first * so2w::record_values], n * so2w::record_values),
                                 texts[b]);
        });
        for (const std::string& text : texts) writer.write_formatted(text);
        writer.close();
    });
    state.counters["threads"] = threads;
}

// With --benchmark_repetitions=N the fastest repetition is reported as well
// (_min): the figure least disturbed by other work on the machine.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// Whole passes over the configurations in wall time, in milliseconds, with
// the fastest repetition reported as well.
void timed_once(benchmark::internal::Benchmark* b)
{
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
}
void timed_three_times(benchmark::internal::Benchmark* b)
{
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
}
// One thread, and every CPU of the process (0).
void on_one_and_all_threads(benchmark::internal::Benchmark* b) { b->ArgName("threads")->Arg(1)->Arg(0); }

BENCHMARK(per_configuration_run)->Apply(timed_once);
BENCHMARK(block_run)->Apply(on_one_and_all_threads)->Apply(timed_three_times);
BENCHMARK(per_configuration_read_stage)->Apply(timed_three_times);
BENCHMARK(read_stage)->Apply(on_one_and_all_threads)->Apply(timed_three_times);
BENCHMARK(per_configuration_evaluate_stage)->Apply(timed_once);
BENCHMARK(block_evaluate_stage)->Apply(on_one_and_all_threads)->Apply(timed_three_times);
BENCHMARK(per_configuration_write_stage)->Apply(timed_three_times);
BENCHMARK(write_stage)->Apply(on_one_and_all_threads)->Apply(timed_three_times);

}  // namespace
