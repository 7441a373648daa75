// One harmonic analysis (Hessian from 6 N gradients, dipole Jacobian,
// projection and diagonalisation) and one picosecond of constant-energy
// dynamics (0.5 fs steps, energies and dipole recorded every step), of the
// monomer and of the cluster, with the benchmark networks (bench_inputs.hpp)
// at the first benchmark geometry. Units: angstrom, kcal/mol, debye.
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_inputs.hpp"
#include "configuration.hpp"
#include "dynamics.hpp"
#include "harmonic.hpp"

namespace {

// Makes its own set of 100,000 geometries and networks but keeps only the first geometry in
// memory. When preparation fails both vectors stay empty, so the benchmarks check files.error()
// before using them.
struct Inputs {
    Inputs() : files(100000)
    {
        if (!files.error().empty()) return;
        files.load_networks();
        const so2w::ConfigurationStore store = so2w::read_configurations(files.geometries().string());
        // This span points into the local store, which is gone when the constructor returns, so
        // the coordinates are copied into the vectors.
        const std::span<const double, 27> first = store.cluster(0);
        cluster.assign(first.begin(), first.end());
        // Nine values are the x, y and z of the first three of the nine atoms.
        monomer.assign(first.begin(), first.begin() + 9);
    }

    so2w::bench::BenchmarkInputs files;
    std::vector<double> monomer;
    std::vector<double> cluster;
};

const Inputs& inputs()
{
    // Built on the first call and kept until the process exits, so preparation happens once for
    // all four benchmarks and the temporary directory outlasts them.
    static const Inputs prepared;
    return prepared;
}

const so2w::Units bench_units{so2w::units::angstrom, so2w::units::kcal_per_mol, so2w::units::debye};

// The reference points into the static inputs and stays valid between iterations. Any system other
// than monomer gets the full cluster.
const std::vector<double>& geometry_of(so2w::System system)
{
    return system == so2w::System::monomer ? inputs().monomer : inputs().cluster;
}

// Registered twice through BENCHMARK_CAPTURE, which passes the system as the extra argument. The
// error check comes first because the geometry is empty after a failed preparation.
void harmonic(benchmark::State& state, so2w::System system)
{
    if (!inputs().files.error().empty()) {
        state.SkipWithError(inputs().files.error().c_str());
        return;
    }
    const so2w::VibrationModel model{system, bench_units, {}};
    for (auto _ : state) {
        const so2w::HarmonicAnalysis analysis = so2w::harmonic_analysis(model, geometry_of(system));
        benchmark::DoNotOptimize(analysis.wavenumbers_cm.data());
    }
}
BENCHMARK_CAPTURE(harmonic, monomer, so2w::System::monomer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(harmonic, cluster, so2w::System::cluster)->Unit(benchmark::kMillisecond);

void one_picosecond(benchmark::State& state, so2w::System system)
{
    if (!inputs().files.error().empty()) {
        state.SkipWithError(inputs().files.error().c_str());
        return;
    }
    const so2w::VibrationModel model{system, bench_units, {}};
    so2w::DynamicsOptions options;
    options.time_step_fs = 0.5;
    // 2000 steps of 0.5 fs make 1000 fs, the picosecond in the benchmark's name; a change to
    // either value needs a matching change to the other.
    options.steps = 2000;
    const std::vector<double>& geometry = geometry_of(system);
    // This local hides the function harmonic for the rest of the scope. The option set on it
    // applies to the starting point only; the harmonic benchmark runs with the defaults.
    so2w::HarmonicOptions harmonic;
    harmonic.project_rotations_anywhere = true;
    // Sampling needs a harmonic analysis of its own, so it is done once before the loop and stays
    // out of the timing. Each iteration then integrates from the same positions and velocities.
    const so2w::PhasePoint start = so2w::sample_initial_point(so2w::harmonic_analysis(model, geometry, harmonic),
                                                              geometry, 100.0, so2w::Sampling::classical, 1,
                                                              bench_units);
    for (auto _ : state) {
        const so2w::Trajectory trajectory =
            so2w::run_trajectory(model, start.positions, start.velocities, options);
        benchmark::DoNotOptimize(trajectory.total.data());
    }
}
BENCHMARK_CAPTURE(one_picosecond, monomer, so2w::System::monomer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_picosecond, cluster, so2w::System::cluster)->Unit(benchmark::kMillisecond);

}  // namespace
