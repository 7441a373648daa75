// The cost of one configuration per call through the public entry points,
// with the benchmark networks: the results record (evaluate_configuration),
// the energies and dipoles of the terms called one by one, and the total
// energy with the forces (cluster_energy_forces).
//
// The networks are those of the demo and of the throughput benchmark: the
// build's make_networks with its default sizes and seed 7, scaled on 100,000
// geometries of make_geometries with seed 2026 (bench_inputs.hpp). Each
// iteration is one call on the next of the first 256 geometries, in turn;
// us_per_call is the wall time of a call in microseconds.
#include <array>
#include <chrono>
#include <span>

#include <benchmark/benchmark.h>

#include "batch.hpp"
#include "bench_inputs.hpp"
#include "cluster.hpp"
#include "cluster_derivatives.hpp"
#include "configuration.hpp"
#include "dipole_terms.hpp"
#include "energy_terms.hpp"
#include "term_sums.hpp"

namespace {

constexpr std::size_t geometries_per_pass = 256;

const so2w::bench::LoadedBenchmarkInputs& inputs() { return so2w::bench::loaded_benchmark_inputs(); }

// Calls call(k) once per iteration, k going round the first geometries.
template <class Call>
void per_call(benchmark::State& state, Call call)
{
    if (!inputs().error().empty()) {
        state.SkipWithError(inputs().error().c_str());
        return;
    }
    std::size_t k = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        call(inputs().store.cluster(k));
        k = (k + 1) % geometries_per_pass;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["us_per_call"] = seconds * 1e6 / static_cast<double>(state.iterations());
}

void single_configuration_record(benchmark::State& state)
{
    per_call(state, [](std::span<const double, 27> cluster) {
        const so2w::ResultsRecord record = so2w::evaluate_configuration(cluster);
        benchmark::DoNotOptimize(record.data());
    });
}
BENCHMARK(single_configuration_record);

// f, f2b on both dimers, f3b and the three dipole terms, combined into the
// record as the program combines them.
void single_configuration_terms(benchmark::State& state)
{
    per_call(state, [](std::span<const double, 27> cluster) {
        const so2w::ResultsRecord record = so2w::evaluate_configuration_term_by_term(
            cluster, so2w::dimer_geometry(cluster, so2w::dimer_a_atoms),
            so2w::dimer_geometry(cluster, so2w::dimer_b_atoms));
        benchmark::DoNotOptimize(record.data());
    });
}
BENCHMARK(single_configuration_terms);

void single_configuration_energy_forces(benchmark::State& state)
{
    per_call(state, [](std::span<const double, 27> cluster) {
        std::array<double, 27> forces;
        benchmark::DoNotOptimize(so2w::cluster_energy_forces(cluster, forces));
        benchmark::DoNotOptimize(forces.data());
    });
}
BENCHMARK(single_configuration_energy_forces);

}  // namespace
