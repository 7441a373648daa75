// Constant-energy molecular dynamics of the monomer or the cluster model,
// for spectra: velocity Verlet from Maxwell-Boltzmann velocities, recording
// the energies and the total dipole.
//
// Units: coordinates in the model's length unit, energies in its energy
// unit, dipoles in its dipole unit, masses in u, times in femtoseconds,
// velocities in length units per femtosecond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
    // internal degrees of freedom (3 N - 6, 3 N - 5 linear), and the total
    // energy's change from the first record to the last.
    double mean_kinetic_temperature_k = 0.0;
    double energy_drift = 0.0;
};

// The seed of trajectory k of a run seeded with `seed`: different for every
// k, the same for the same (seed, k).
std::uint64_t trajectory_seed(std::uint64_t seed, std::size_t trajectory);

// Velocities (3 N, length / fs) drawn from the Maxwell-Boltzmann distribution
// at the temperature with a std::mt19937_64 seeded by `seed`, with the net
// momentum and the angular momentum about the centre of mass removed, then
// scaled so that the kinetic energy is (3 N - 6) k T / 2 (3 N - 5 for a
// linear geometry). Zero velocities at zero temperature.
std::vector<double> maxwell_boltzmann_velocities(std::span<const double> geometry, std::span<const double> masses,
                                                 double temperature_k, std::uint64_t seed, const Units& units);

// Velocity Verlet from the geometry with the given velocities, for the
// options' steps, time step, record interval and masses (its temperature,
// seed and trajectory count are not used).
Trajectory run_trajectory(const VibrationModel& model, std::span<const double> geometry,
                          std::span<const double> velocities, const DynamicsOptions& options);

// options.trajectories independent trajectories from the geometry, each with
// its own Maxwell-Boltzmann velocities, spread over the threads. The model's
// extra term, if any, is then called from several threads at once. Throws
// so2w::Error for a wrong geometry or masses, unstated units, a time step
// that is not positive or a record interval of 0.
std::vector<Trajectory> run_dynamics(const VibrationModel& model, std::span<const double> geometry,
                                     const DynamicsOptions& options);

}  // namespace so2w
