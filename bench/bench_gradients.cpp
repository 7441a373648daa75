// The cost of the derivatives against the values alone, per call, with the
// benchmark networks: energy and gradient against the energy, dipole and
// Jacobian against the dipole, for each term and for the whole cluster.
//
// The networks are those of the demo and of the throughput benchmark: the
// build's make_networks with its default sizes and seed 7, scaled on 100,000
// geometries of make_geometries with seed 2026, written into a temporary
// directory. The sets are loaded from there directly, leaving the process's
// parameter root alone; a set already loaded is kept.
//
// Each benchmark alternates one pass of the value over 256 of those
// geometries with one pass of the value and its derivative, and reports
// value_us and derivative_us (per call) and their ratio, cost_ratio.
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "batch_gradients.hpp"
#include "bench_inputs.hpp"
#include "cluster_derivatives.hpp"
#include "configuration.hpp"
#include "dipole_jacobians.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "force_blocks.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t geometries_per_pass = 256;

const so2w::bench::LoadedBenchmarkInputs& inputs() { return so2w::bench::loaded_benchmark_inputs(); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Alternates a pass of value(k) and a pass of derivative(k) over the first
// geometries and reports their cost per call and the ratio.
template <class Value, class Derivative>
void compare(benchmark::State& state, Value value, Derivative derivative)
{
    if (!inputs().error().empty()) {
        state.SkipWithError(inputs().error().c_str());
        return;
    }
    double value_seconds = 0.0;
    double derivative_seconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < geometries_per_pass; ++k) value(k);
        value_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < geometries_per_pass; ++k) derivative(k);
        derivative_seconds += seconds_since(start);
    }
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(geometries_per_pass);
    state.counters["value_us"] = value_seconds * 1e6 / calls;
    state.counters["derivative_us"] = derivative_seconds * 1e6 / calls;
    state.counters["cost_ratio"] = derivative_seconds / value_seconds;
}

std::span<const double, 27> cluster(std::size_t k) { return inputs().store.cluster(k); }
std::span<const double, 9> monomer(std::size_t k) { return inputs().store.monomer(k); }
std::array<double, 18> dimer_a(std::size_t k) { return inputs().store.dimer_a(k); }

void one_body_energy_gradient(benchmark::State& state)
{
    compare(state, [](std::size_t k) { benchmark::DoNotOptimize(so2w::f(monomer(k))); },
            [](std::size_t k) {
                std::array<double, 9> gradient;
                benchmark::DoNotOptimize(so2w::f_grad(monomer(k), gradient));
                benchmark::DoNotOptimize(gradient.data());
            });
}
BENCHMARK(one_body_energy_gradient);

void two_body_energy_gradient(benchmark::State& state)
{
    compare(state, [](std::size_t k) { benchmark::DoNotOptimize(so2w::f2b(dimer_a(k))); },
            [](std::size_t k) {
                std::array<double, 18> gradient;
                benchmark::DoNotOptimize(so2w::f2b_grad(dimer_a(k), gradient));
                benchmark::DoNotOptimize(gradient.data());
            });
}
BENCHMARK(two_body_energy_gradient);

void three_body_energy_gradient(benchmark::State& state)
{
    compare(state, [](std::size_t k) { benchmark::DoNotOptimize(so2w::f3b(cluster(k))); },
            [](std::size_t k) {
                std::array<double, 27> gradient;
                benchmark::DoNotOptimize(so2w::f3b_grad(cluster(k), gradient));
                benchmark::DoNotOptimize(gradient.data());
            });
}
BENCHMARK(three_body_energy_gradient);

void cluster_energy_forces(benchmark::State& state)
{
    compare(state, [](std::size_t k) { benchmark::DoNotOptimize(so2w::cluster_energy(cluster(k))); },
            [](std::size_t k) {
                std::array<double, 27> forces;
                benchmark::DoNotOptimize(so2w::cluster_energy_forces(cluster(k), forces));
                benchmark::DoNotOptimize(forces.data());
            });
}
BENCHMARK(cluster_energy_forces);

// Energies and forces of blocks of 64 configurations on one thread
// (ForceBlockEvaluator) against cluster_energy_forces one configuration at a
// time: per_configuration_us, block_us (per configuration) and their ratio,
// block_speedup.
void block_energy_forces(benchmark::State& state)
{
    if (!inputs().error().empty()) {
        state.SkipWithError(inputs().error().c_str());
        return;
    }
    constexpr std::size_t block = 64;
    so2w::ForceBlockEvaluator evaluator(block);
    std::array<double, block> energies;
    std::array<double, 27 * block> forces;
    double per_configuration_seconds = 0.0;
    double block_seconds = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < geometries_per_pass; ++k) {
            benchmark::DoNotOptimize(so2w::cluster_energy_forces(cluster(k), std::span<double, 27>(forces.data(), 27)));
            benchmark::DoNotOptimize(forces.data());
        }
        per_configuration_seconds += seconds_since(start);
        start = std::chrono::steady_clock::now();
        for (std::size_t first = 0; first < geometries_per_pass; first += block) {
            evaluator.evaluate(std::span<const double>(cluster(first).data(), 27 * block), energies, forces);
            benchmark::DoNotOptimize(forces.data());
        }
        block_seconds += seconds_since(start);
    }
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(geometries_per_pass);
    state.counters["per_configuration_us"] = per_configuration_seconds * 1e6 / calls;
    state.counters["block_us"] = block_seconds * 1e6 / calls;
    state.counters["block_speedup"] = per_configuration_seconds / block_seconds;
}
BENCHMARK(block_energy_forces);

void one_body_dipole_jacobian(benchmark::State& state)
{
    compare(state,
            [](std::size_t k) {
                std::array<double, 3> dipole;
                so2w::dms_so2(monomer(k), dipole);
                benchmark::DoNotOptimize(dipole.data());
            },
            [](std::size_t k) {
                std::array<double, 3> dipole;
                std::array<double, 27> jacobian;
                so2w::dms_so2_jacobian(monomer(k), dipole, jacobian);
                benchmark::DoNotOptimize(jacobian.data());
            });
}
BENCHMARK(one_body_dipole_jacobian);

void two_body_dipole_jacobian(benchmark::State& state)
{
    compare(state,
            [](std::size_t k) {
                std::array<double, 3> dipole;
                so2w::dms2b_so3h2(dimer_a(k), dipole);
                benchmark::DoNotOptimize(dipole.data());
            },
            [](std::size_t k) {
                std::array<double, 3> dipole;
                std::array<double, 54> jacobian;
                so2w::dms2b_so3h2_jacobian(dimer_a(k), dipole, jacobian);
                benchmark::DoNotOptimize(jacobian.data());
            });
}
BENCHMARK(two_body_dipole_jacobian);

void three_body_dipole_jacobian(benchmark::State& state)
{
    compare(state,
            [](std::size_t k) {
                std::array<double, 3> dipole;
                so2w::dms3b_so4h4(cluster(k), dipole);
                benchmark::DoNotOptimize(dipole.data());
            },
            [](std::size_t k) {
                std::array<double, 3> dipole;
                std::array<double, 81> jacobian;
                so2w::dms3b_so4h4_jacobian(cluster(k), dipole, jacobian);
                benchmark::DoNotOptimize(jacobian.data());
            });
}
BENCHMARK(three_body_dipole_jacobian);

// The three dipoles of the results record against cluster_dipole_jacobians.
void cluster_dipole_jacobians(benchmark::State& state)
{
    compare(state,
            [](std::size_t k) {
                std::array<double, 3> one_body, a, b, three_body;
                so2w::dms_so2(monomer(k), one_body);
                so2w::dms2b_so3h2(dimer_a(k), a);
                so2w::dms2b_so3h2(inputs().store.dimer_b(k), b);
                so2w::dms3b_so4h4(cluster(k), three_body);
                benchmark::DoNotOptimize(one_body.data());
                benchmark::DoNotOptimize(a.data());
                benchmark::DoNotOptimize(b.data());
                benchmark::DoNotOptimize(three_body.data());
            },
            [](std::size_t k) {
                so2w::ClusterDipoleJacobians result;
                so2w::cluster_dipole_jacobians(cluster(k), result);
                benchmark::DoNotOptimize(&result);
            });
}
BENCHMARK(cluster_dipole_jacobians);

}  // namespace
