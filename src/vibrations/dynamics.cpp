#include "dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "error.hpp"
#include "harmonic.hpp"
#include "threads.hpp"

namespace so2w {

namespace {

constexpr double seconds_per_fs = 1e-15;

// Acceleration (length / fs^2) per unit of force (energy / length) over mass (u).
double acceleration_factor(const Units& units)
{
    return units.energy_j * seconds_per_fs * seconds_per_fs /
           (units.length_m * units.length_m * constants::atomic_mass_unit);
}

double kinetic_energy(std::span<const double> velocities, std::span<const double> masses, const Units& units)
{
    double sum = 0.0;
    for (std::size_t j = 0; j < velocities.size(); ++j) sum += masses[j / 3] * velocities[j] * velocities[j];
    return 0.5 * sum / acceleration_factor(units);
}

void check_dynamics_options(const DynamicsOptions& options)
{
    if (!(options.time_step_fs > 0.0)) throw Error("run_dynamics: the time step is not positive");
    if (options.record_every == 0) throw Error("run_dynamics: the record interval is 0 steps");
    if (!(options.temperature_k >= 0.0)) throw Error("run_dynamics: the temperature is negative");
}

}  // namespace

std::uint64_t trajectory_seed(std::uint64_t seed, std::size_t trajectory)
{
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(trajectory), static_cast<std::uint32_t>(trajectory >> 32)};
    std::array<std::uint32_t, 2> words{};
    sequence.generate(words.begin(), words.end());
    return (static_cast<std::uint64_t>(words[0]) << 32) | words[1];
}

std::vector<double> maxwell_boltzmann_velocities(std::span<const double> geometry, std::span<const double> masses,
                                                 double temperature_k, std::uint64_t seed, const Units& units)
{
    const std::size_t n = geometry.size();
    std::vector<double> velocities(n, 0.0);
    if (temperature_k == 0.0) return velocities;
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double thermal_energy = constants::boltzmann * temperature_k;
    // Mass-weighted velocities sqrt(m) v, whose components all have the
    // spread sqrt(k T) (in length sqrt(u) / fs).
    const double spread = std::sqrt(thermal_energy / constants::atomic_mass_unit) * seconds_per_fs / units.length_m;
    std::vector<double> weighted(n);
    for (double& u : weighted) u = spread * normal(generator);

    // Removing the mass-weighted translations and rotations removes the net
    // momentum and the angular momentum about the centre of mass.
    const std::vector<double> external = external_basis(geometry, masses);
    const std::size_t external_modes = external.size() / n;
    for (std::size_t k = 0; k < external_modes; ++k) {
        double overlap = 0.0;
        for (std::size_t j = 0; j < n; ++j) overlap += external[k * n + j] * weighted[j];
        for (std::size_t j = 0; j < n; ++j) weighted[j] -= overlap * external[k * n + j];
    }
    for (std::size_t j = 0; j < n; ++j) velocities[j] = weighted[j] / std::sqrt(masses[j / 3]);

    const double degrees_of_freedom = static_cast<double>(n - external_modes);
    const double target = 0.5 * degrees_of_freedom * thermal_energy / units.energy_j;
    const double kinetic = kinetic_energy(velocities, masses, units);
    if (kinetic > 0.0) {
        const double scale = std::sqrt(target / kinetic);
        for (double& v : velocities) v *= scale;
    }
    return velocities;
}

Trajectory run_trajectory(const VibrationModel& model, std::span<const double> geometry,
                          std::span<const double> velocities, const DynamicsOptions& options)
{
    check_model_inputs("run_trajectory", model, geometry, options.masses);
    check_dynamics_options(options);
    if (velocities.size() != geometry.size())
        throw Error("run_trajectory: " + std::to_string(velocities.size()) + " velocities for " +
                    std::to_string(geometry.size()) + " coordinates");
    const std::vector<double> masses = options.masses.empty() ? default_masses(model.system) : options.masses;
    const std::size_t n = geometry.size();
    const double dt = options.time_step_fs;
    const double factor = acceleration_factor(model.units);

    Trajectory trajectory;
    trajectory.record_interval_fs = dt * static_cast<double>(options.record_every);
    std::vector<double> x(geometry.begin(), geometry.end());
    std::vector<double> v(velocities.begin(), velocities.end());
    std::vector<double> gradient(n, 0.0);
    std::vector<double> acceleration(n);
    double potential = model_energy_gradient(model, x, gradient);
    for (std::size_t j = 0; j < n; ++j) acceleration[j] = -factor * gradient[j] / masses[j / 3];

    const auto record = [&](std::size_t step) {
        const double kinetic = kinetic_energy(v, masses, model.units);
        trajectory.time_fs.push_back(dt * static_cast<double>(step));
        trajectory.potential.push_back(potential);
        trajectory.kinetic.push_back(kinetic);
        trajectory.total.push_back(potential + kinetic);
        const std::array<double, 3> dipole = model_dipole(model, x);
        trajectory.dipoles.insert(trajectory.dipoles.end(), dipole.begin(), dipole.end());
    };
    record(0);
    for (std::size_t step = 1; step <= options.steps; ++step) {
        for (std::size_t j = 0; j < n; ++j) {
            x[j] += dt * (v[j] + 0.5 * dt * acceleration[j]);
            v[j] += 0.5 * dt * acceleration[j];
        }
        potential = model_energy_gradient(model, x, gradient);
        for (std::size_t j = 0; j < n; ++j) {
            acceleration[j] = -factor * gradient[j] / masses[j / 3];
            v[j] += 0.5 * dt * acceleration[j];
        }
        if (step % options.record_every == 0) record(step);
    }
    trajectory.final_geometry = std::move(x);
    trajectory.final_velocities = std::move(v);
    return trajectory;
}

std::vector<Trajectory> run_dynamics(const VibrationModel& model, std::span<const double> geometry,
                                     const DynamicsOptions& options)
{
    check_model_inputs("run_dynamics", model, geometry, options.masses);
    check_dynamics_options(options);
    const std::vector<double> masses = options.masses.empty() ? default_masses(model.system) : options.masses;
    std::vector<Trajectory> trajectories(options.trajectories);
    const unsigned threads = options.threads != 0 ? options.threads : available_cpus();
    const unsigned used = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, options.trajectories)));
    run_tasks(options.trajectories, used, [&](std::size_t k) {
        const std::uint64_t seed = trajectory_seed(options.seed, k);
        const std::vector<double> velocities =
            maxwell_boltzmann_velocities(geometry, masses, options.temperature_k, seed, model.units);
        trajectories[k] = run_trajectory(model, geometry, velocities, options);
        trajectories[k].seed = seed;
    });
    return trajectories;
}

}  // namespace so2w
