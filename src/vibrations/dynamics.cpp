/*
 * Draws starting points from harmonic normal modes and integrates Newton's equations from them by
 * velocity Verlet. run_dynamics makes one harmonic analysis, which the trajectories share
 * read-only; for index k it derives a seed, samples a phase point with it, integrates from there
 * and stores the result in slot k. Sampling works in SI units, because the variances mix hbar, k T
 * and frequencies, and converts back to the model's length unit and femtoseconds at the end. The
 * integrator stays in model units throughout, with one conversion factor linking forces, masses
 * and kinetic energy.
 */
#include "dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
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
    // Force in newtons is energy_j / length_m, mass in kg is u times the atomic mass unit, and
    // m/s^2 becomes length/fs^2 through fs^2 / length_m. With eV and angstrom the factor is about
    // 0.00965 angstrom/fs^2 for 1 eV/angstrom on 1 u.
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
    // Written as a negated comparison so that a NaN is refused too; the temperature test below
    // does the same.
    if (!(options.time_step_fs > 0.0)) throw Error("run_dynamics: the time step is not positive");
    // The interval is the divisor of step % record_every, where 0 would be undefined behaviour.
    if (options.record_every == 0) throw Error("run_dynamics: the record interval is 0 steps");
    if (!(options.temperature_k >= 0.0)) throw Error("run_dynamics: the temperature is negative");
}

// 2 <K> / (f k) over the records, f internal degrees of freedom.
void set_kinetic_temperature(Trajectory& trajectory, std::size_t degrees_of_freedom, const Units& units)
{
    // Needs at least one record, as the mean divides by their number; run_trajectory provides it
    // by recording step 0 whatever the step count.
    double sum = 0.0;
    for (const double kinetic : trajectory.kinetic) sum += kinetic;
    const double mean_j = sum / static_cast<double>(trajectory.kinetic.size()) * units.energy_j;
    trajectory.mean_kinetic_temperature_k =
        2.0 * mean_j / (static_cast<double>(degrees_of_freedom) * constants::boltzmann);
}

}  // namespace

std::uint64_t trajectory_seed(std::uint64_t seed, std::size_t trajectory)
{
    // seed_seq works on 32-bit words, so both 64-bit numbers are split in halves; dropping a high
    // half would give equal seeds to inputs that differ there alone. The standard fixes its
    // algorithm, so the result does not depend on the platform.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(trajectory), static_cast<std::uint32_t>(trajectory >> 32)};
    std::array<std::uint32_t, 2> words{};
    sequence.generate(words.begin(), words.end());
    return (static_cast<std::uint64_t>(words[0]) << 32) | words[1];
}

PhasePoint sample_initial_point(const HarmonicAnalysis& modes, std::span<const double> geometry,
                                double temperature_k, Sampling sampling, std::uint64_t seed, const Units& units)
{
    const std::size_t n = geometry.size();
    // The loops below index the modes as consecutive runs of n numbers and the masses by j / 3, so
    // the three sizes must agree before anything is read.
    if (modes.masses.size() * 3 != n || modes.normal_modes.size() != modes.vibrations * n ||
        modes.eigenvalues.size() != modes.vibrations)
        throw Error("sample_initial_point: the normal modes are not those of a geometry of " + std::to_string(n) +
                    " coordinates");
    if (!(temperature_k >= 0.0)) throw Error("sample_initial_point: the temperature is negative");
    PhasePoint point{std::vector<double>(geometry.begin(), geometry.end()), std::vector<double>(n, 0.0)};
    // Both variances would be 0 here. Wigner sampling at 0 K goes on, since its zero-point
    // variances are not 0.
    if (sampling == Sampling::classical && temperature_k == 0.0) return point;

    // Q and P in SI: Q in kg^(1/2) m, P in kg^(1/2) m / s.
    const double hbar = constants::planck / (2.0 * std::numbers::pi);
    const double thermal_energy = constants::boltzmann * temperature_k;
    // Eigenvalues come in energy / (length^2 u); this factor makes them omega^2 in s^-2.
    const double eigenvalue_si = units.energy_j / (units.length_m * units.length_m * constants::atomic_mass_unit);
    // One generator serves all modes in order, q before p, so changing the order of the draws
    // changes the point a seed gives. The algorithm of normal_distribution is left to the standard
    // library, so another library may give another point for the same seed.
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    // Mass-weighted displacements sqrt(m) dx and velocities sqrt(m) v, in SI.
    std::vector<double> displacement(n, 0.0);
    std::vector<double> weighted(n, 0.0);
    for (std::size_t k = 0; k < modes.vibrations; ++k) {
        const double eigenvalue = modes.eigenvalues[k];
        double q = 0.0;
        double p = 0.0;
        if (eigenvalue > 0.0) {
            const double omega = std::sqrt(eigenvalue * eigenvalue_si);
            double variance_q = 0.0;
            double variance_p = 0.0;
            if (sampling == Sampling::classical) {
                variance_q = thermal_energy / (omega * omega);
                variance_p = thermal_energy;
            } else {
                // coth tends to 1 as T goes to 0, and the branch avoids dividing by a zero thermal
                // energy. At high T the variances approach the classical ones: for hbar omega / (2
                // k T) = 0.1, coth is about 10.03 and both are 1.003 times the classical values.
                const double coth = temperature_k == 0.0 ? 1.0 : 1.0 / std::tanh(hbar * omega / (2.0 * thermal_energy));
                variance_q = hbar / (2.0 * omega) * coth;
                variance_p = 0.5 * hbar * omega * coth;
            }
            q = std::sqrt(variance_q) * normal(generator);
            p = std::sqrt(variance_p) * normal(generator);
        } else {
            // Without a restoring force k T / omega^2 gives no usable width, so q stays 0. This
            // branch takes one draw instead of two, which shifts the draws of the modes after it.
            p = std::sqrt(thermal_energy) * normal(generator);
        }
        const double* mode = modes.normal_modes.data() + k * n;
        for (std::size_t j = 0; j < n; ++j) {
            displacement[j] += q * mode[j];
            weighted[j] += p * mode[j];
        }
    }
    const double kilogram_root = std::sqrt(constants::atomic_mass_unit);
    for (std::size_t j = 0; j < n; ++j) {
        const double root_mass = kilogram_root * std::sqrt(modes.masses[j / 3]);
        point.positions[j] += displacement[j] / root_mass / units.length_m;
        weighted[j] /= kilogram_root;  // now in u^(1/2) m / s
    }

    // Removing the mass-weighted translations and rotations at the displaced
    // geometry removes the net momentum and the angular momentum about its
    // centre of mass.
    const std::vector<double> external = external_basis(point.positions, modes.masses);
    // Six vectors, or five when the displaced atoms are still on a line. The basis has to be built
    // after the positions are final, because its rotation vectors depend on them.
    const std::size_t external_modes = external.size() / n;
    for (std::size_t k = 0; k < external_modes; ++k) {
        // The basis vectors are orthonormal, so removing one leaves the components already removed
        // at zero.
        double overlap = 0.0;
        for (std::size_t j = 0; j < n; ++j) overlap += external[k * n + j] * weighted[j];
        for (std::size_t j = 0; j < n; ++j) weighted[j] -= overlap * external[k * n + j];
    }
    // Undoes the mass weighting and turns m/s into length/fs: with angstrom, 1000 m/s becomes 1000
    // * 1e-15 / 1e-10 = 0.01.
    for (std::size_t j = 0; j < n; ++j)
        point.velocities[j] = weighted[j] / std::sqrt(modes.masses[j / 3]) * seconds_per_fs / units.length_m;
    return point;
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
    // The first half kick needs the acceleration at the start. Later steps reuse the one from the
    // end of the step before, so a run costs steps + 1 gradient evaluations.
    double potential = model_energy_gradient(model, x, gradient);
    for (std::size_t j = 0; j < n; ++j) acceleration[j] = -factor * gradient[j] / masses[j / 3];

    // Reads x, v and potential by reference, so it must be called when all three belong to the
    // same time: after the second half kick, not between the two.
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
            // The position must move before the half kick: it uses the old v and adds the dt^2 a /
            // 2 term itself. With the two lines swapped that term would count twice.
            x[j] += dt * (v[j] + 0.5 * dt * acceleration[j]);
            v[j] += 0.5 * dt * acceleration[j];
        }
        potential = model_energy_gradient(model, x, gradient);
        for (std::size_t j = 0; j < n; ++j) {
            acceleration[j] = -factor * gradient[j] / masses[j / 3];
            v[j] += 0.5 * dt * acceleration[j];
        }
        // With 10 steps and an interval of 4 the records are at 0, 4 and 8; the final geometry is
        // that of step 10, while the energy drift spans steps 0 to 8.
        if (step % options.record_every == 0) record(step);
    }
    set_kinetic_temperature(trajectory, n - external_basis(geometry, masses).size() / n, model.units);
    trajectory.energy_drift = trajectory.total.back() - trajectory.total.front();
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
    if (options.trajectories == 0) return trajectories;
    HarmonicOptions harmonic;
    harmonic.masses = masses;
    // The start need not be stationary. Without this, rotations would remain among the modes
    // there, be sampled as vibrations and be counted in the kinetic temperature.
    harmonic.project_rotations_anywhere = true;
    const HarmonicAnalysis modes = harmonic_analysis(model, geometry, harmonic);
    const unsigned threads = options.threads != 0 ? options.threads : available_cpus();
    // No more threads than trajectories: 8 threads for 3 trajectories become 3.
    const unsigned used = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, options.trajectories)));
    // The vector has its full size beforehand and a task writes its own element, so no lock is
    // needed. The seed depends on k and not on the thread, so the draws are the same for any
    // thread count.
    run_tasks(options.trajectories, used, [&](std::size_t k) {
        const std::uint64_t seed = trajectory_seed(options.seed, k);
        const PhasePoint start =
            sample_initial_point(modes, geometry, options.temperature_k, options.sampling, seed, model.units);
        trajectories[k] = run_trajectory(model, start.positions, start.velocities, options);
        // The degrees of freedom of the geometry the modes are taken at (a
        // linear one stays linear only to first order in the displacement).
        set_kinetic_temperature(trajectories[k], modes.vibrations, model.units);
        trajectories[k].seed = seed;
    });
    return trajectories;
}

}  // namespace so2w
