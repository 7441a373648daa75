// Constant-energy molecular dynamics of the monomer or the cluster model,
// for spectra: velocity Verlet from initial positions and velocities drawn
// from the harmonic normal modes at the start geometry at a temperature,
// recording the energies and the total dipole.
//
// Units: coordinates in the model's length unit, energies in its energy
// unit, dipoles in its dipole unit, masses in u, times in femtoseconds,
// velocities in length units per femtosecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "harmonic.hpp"
#include "vibration_model.hpp"

namespace so2w {

// How the initial positions and velocities are drawn from the normal modes
// at the start geometry: the classical canonical distribution of harmonic
// oscillators at the temperature, or its quantum (Wigner) distribution,
// which holds the zero-point motion.
enum class Sampling { classical, wigner };

struct DynamicsOptions {
    std::vector<double> masses;    // u, one per atom; empty: default_masses
    double time_step_fs = 0.25;
    std::size_t steps = 0;         // velocity Verlet steps of each trajectory
    std::size_t record_every = 1;  // a record at steps 0, k, 2 k, ... up to `steps`
    double temperature_k = 0.0;    // of the sampled initial positions and velocities
    Sampling sampling = Sampling::classical;
    std::uint64_t seed = 1;        // trajectory k starts from trajectory_seed(seed, k)
    std::size_t trajectories = 1;
    unsigned threads = 0;          // threads for the trajectories; 0: available_cpus()
};

// One trajectory's records, one entry per record (3 per record for the
// dipoles), and where it ended.
struct Trajectory {
    std::uint64_t seed = 0;
    double record_interval_fs = 0.0;
    std::vector<double> time_fs;
    std::vector<double> potential;
    std::vector<double> kinetic;
    std::vector<double> total;
    std::vector<double> dipoles;
    std::vector<double> final_geometry;
    std::vector<double> final_velocities;
    // The kinetic temperature 2 <K> / (f k) averaged over the records, f the
    // internal degrees of freedom (3 N - 6, 3 N - 5 linear) of the geometry
    // the run starts from (in run_dynamics, the one its modes are taken at),
    // and the total energy's change from the first record to the last.
    double mean_kinetic_temperature_k = 0.0;
    double energy_drift = 0.0;
};

// The seed of trajectory k of a run seeded with `seed`: different for every
// k, the same for the same (seed, k).
std::uint64_t trajectory_seed(std::uint64_t seed, std::size_t trajectory);

// One initial point of a trajectory: positions (3 N, length units) and
// velocities (3 N, length / fs).
struct PhasePoint {
    std::vector<double> positions;
    std::vector<double> velocities;
};

// A point drawn from the normal modes of `modes` (a harmonic analysis at
// `geometry`, with its masses and its 3 N - 6 or 3 N - 5 internal modes) at
// the temperature, with a std::mt19937_64 seeded by `seed`. For each mode
// of eigenvalue l > 0, omega = sqrt(l), the mass-weighted normal coordinate
// Q and its momentum P are normal with mean 0 and
//   classical:  var Q = k T / omega^2,                        var P = k T
//   wigner:     var Q = hbar / (2 omega) coth(hbar omega / 2 k T),
//               var P = (hbar omega / 2) coth(hbar omega / 2 k T)
// (at T = 0 Wigner's are hbar / (2 omega) and hbar omega / 2: the ground
// state). A mode with l <= 0 (imaginary, or a zero mode) is not displaced
// and gets a classical momentum, var P = k T, in either sampling. Then
// x = geometry + sum Q l / sqrt(m), v = sum P l / sqrt(m), and the net
// momentum and the angular momentum about the centre of mass at x are
// removed. Classical at T = 0: the geometry, at rest.
PhasePoint sample_initial_point(const HarmonicAnalysis& modes, std::span<const double> geometry,
                                double temperature_k, Sampling sampling, std::uint64_t seed, const Units& units);

// Velocity Verlet from the geometry with the given velocities, for the
// options' steps, time step, record interval and masses (its temperature,
// sampling, seed and trajectory count are not used).
Trajectory run_trajectory(const VibrationModel& model, std::span<const double> geometry,
                          std::span<const double> velocities, const DynamicsOptions& options);

// options.trajectories independent trajectories, each from its own point
// drawn by sample_initial_point from the normal modes at the geometry (one
// harmonic analysis with the options' masses and the rotations projected
// out wherever the geometry is), spread over the threads. The model's
// extra term, if any, is then called from several threads at once. Throws
// so2w::Error for a wrong geometry or masses, unstated units, a time step
// that is not positive or a record interval of 0.
std::vector<Trajectory> run_dynamics(const VibrationModel& model, std::span<const double> geometry,
                                     const DynamicsOptions& options);

}  // namespace so2w
