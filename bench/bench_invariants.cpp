// Throughput of the invariant vectors on one input each, and of the trimer's
// raw sums alone (the straight-line part without the roots).
#include <array>
#include <random>

#include <benchmark/benchmark.h>

#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "so4h4_raw_sums.hpp"

namespace {

// Seeding with N gives a benchmark the same input on every run and each size its own sequence. The
// sizes used here, 3, 15 and 36, equal the pair counts n(n-1)/2 of 3, 6 and 9 atoms.
template <std::size_t N>
std::array<double, N> random_distance_variables()
{
    std::mt19937_64 random(N);
    std::uniform_real_distribution<double> uniform(0.2, 1.5);
    std::array<double, N> v{};
    for (double& x : v) x = uniform(random);
    return v;
}

void fi_so2_vector(benchmark::State& state)
{
    const auto v = random_distance_variables<3>();
    std::array<double, 3> p{};
    for (auto _ : state) {
        so2w::fi_so2(v, p);
        // Letting the address of p escape and then clobbering memory makes the stores into p count
        // as observed; otherwise the compiler could drop the work, since nothing reads p.
        benchmark::DoNotOptimize(p.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fi_so2_vector);

void fi_so3h2_vector(benchmark::State& state)
{
    const auto v = random_distance_variables<15>();
    std::array<double, 58> p{};
    for (auto _ : state) {
        so2w::fi_so3h2(v, p);
        benchmark::DoNotOptimize(p.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fi_so3h2_vector);

void fi_so4h4_vector(benchmark::State& state)
{
    const auto v = random_distance_variables<36>();
    std::array<double, 727> p{};
    for (auto _ : state) {
        so2w::fi_so4h4(v, p);
        benchmark::DoNotOptimize(p.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(fi_so4h4_vector);

void so4h4_raw_sums_only(benchmark::State& state)
{
    const auto v = random_distance_variables<36>();
    std::array<double, 727> s{};
    for (auto _ : state) {
        // The input's address escapes here as well as the output's.
        benchmark::DoNotOptimize(v.data());
        // Only bare pointers are passed, so the compiler cannot check the lengths 36 and 727
        // against what the function reads and writes.
        so2w::so4h4_raw_sums(v.data(), s.data());
        benchmark::DoNotOptimize(s.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(so4h4_raw_sums_only);

}  // namespace
