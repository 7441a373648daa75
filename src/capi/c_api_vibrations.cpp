// The C interface of the vibrational analysis, the dynamics and the
// infrared spectrum, in a unit of its own so that a static link of a program
// that does not call them leaves out the LAPACK routines they need.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "so2w.h"

#include "anharmonic.hpp"
#include "c_api_calls.hpp"
#include "dynamics.hpp"
#include "harmonic.hpp"
#include "infrared.hpp"
#include "vibration_model.hpp"

namespace {

using namespace so2w::capi;

// The system of an atom count: 3 the monomer, 9 the cluster.
so2w::System system_of(std::size_t atoms)
{
    // The other functions rely on this check before they read 3 * atoms coordinates: 9 or 27
    // values, and no other length, can follow.
    if (atoms == 3) return so2w::System::monomer;
    if (atoms == 9) return so2w::System::cluster;
    throw ArgumentError("atoms is " + std::to_string(atoms) + ", not 3 (the monomer) or 9 (the cluster)");
}

// The model of the C arguments: the system, the stated units, the caller's
// term wrapped in an ExtraTerm.
so2w::VibrationModel vibration_model(std::size_t atoms, const double* units, so2w_extra_term extra, void* user)
{
    // Read here as exactly three values, in the order in which the model's units are initialised;
    // they are copied, so the model keeps no pointer to the caller's array.
    require(units, "units");
    so2w::VibrationModel model;
    model.system = system_of(atoms);
    model.units = {units[0], units[1], units[2]};
    // Without a callback model.extra keeps its default state, and user is ignored.
    if (extra != nullptr) {
        // extra and user are captured by value, as the lambda outlives this function inside the
        // returned model. What user points to is not copied and must stay valid until the analysis
        // or the dynamics ends.
        model.extra = [extra, user](std::span<const double> geometry, double& energy, std::span<double> gradient,
                                    std::span<double, 3> dipole, std::span<double> jacobian) {
            // An empty jacobian span becomes NULL, which tells the callback that no Jacobian is
            // wanted; it must test for that before writing. The size passed is the number of
            // coordinates, not of atoms.
            const int status = extra(user, geometry.size(), geometry.data(), &energy, gradient.data(),
                                     dipole.data(), jacobian.empty() ? nullptr : jacobian.data());
            // Negative statuses become an exception, since the callback is C code and cannot throw
            // one itself. Status 1 gives true; 0 and every other positive status give false.
            if (status < 0) throw so2w::Error("the extra term failed with status " + std::to_string(status));
            return status == 1;
        };
    }
    return model;
}

// NULL gives an empty vector, which the options take as no masses stated. Otherwise one mass per
// atom is copied, so atoms must have been checked by system_of first.
std::vector<double> masses_argument(const double* masses, std::size_t atoms)
{
    if (masses == nullptr) return {};
    return std::vector<double>(masses, masses + atoms);
}

// n * m, failing when it does not fit a size_t of doubles.
std::size_t checked_product(std::size_t n, std::size_t m, const char* what)
{
    // Divides instead of multiplying, as the product itself could wrap, and tests m first to avoid
    // dividing by zero. With a 64-bit size_t and 8-byte doubles the limit is 2^61 - 1, so n = 2^60
    // with m = 4 is refused.
    if (m != 0 && n > SIZE_MAX / sizeof(double) / m) throw ArgumentError(std::string(what) + " is too large");
    return n * m;
}

// Each value is matched by name instead of cast, so an integer outside the C constants becomes an
// argument error and never an invalid enumerator. A new sampling needs a line here and a place in
// the message.
so2w::Sampling sampling_argument(int sampling)
{
    if (sampling == SO2W_SAMPLING_CLASSICAL) return so2w::Sampling::classical;
    if (sampling == SO2W_SAMPLING_WIGNER) return so2w::Sampling::wigner;
    throw ArgumentError("sampling is " + std::to_string(sampling) +
                        ", not SO2W_SAMPLING_CLASSICAL (0) or SO2W_SAMPLING_WIGNER (1)");
}

// Maps the correction in the same way as sampling_argument, with three accepted values.
so2w::QuantumCorrection correction_argument(int correction)
{
    if (correction == SO2W_CORRECTION_NONE) return so2w::QuantumCorrection::none;
    if (correction == SO2W_CORRECTION_HARMONIC) return so2w::QuantumCorrection::harmonic;
    if (correction == SO2W_CORRECTION_STANDARD) return so2w::QuantumCorrection::standard;
    throw ArgumentError("correction is " + std::to_string(correction) +
                        ", not SO2W_CORRECTION_NONE (0), SO2W_CORRECTION_HARMONIC (1) or SO2W_CORRECTION_STANDARD (2)");
}

// The trajectories of the C arguments, written into energies and dipoles.
void run_dynamics_into(size_t atoms, const double* geometry, const double* units, const double* masses,
                       so2w_extra_term extra, void* user, double time_step_fs, size_t steps, size_t record_every,
                       double temperature_k, so2w::Sampling sampling, uint64_t seed, size_t trajectories,
                       int threads, size_t records, double* energies, double* dipoles)
{
    // Comes first because it validates atoms, which sets how many coordinates and masses are read
    // further down.
    const so2w::VibrationModel model = vibration_model(atoms, units, extra, user);
    require(geometry, "geometry");
    // Must precede the next test, which divides by record_every.
    if (record_every == 0) throw ArgumentError("record_every is 0");
    // The start counts as a record, and the division drops a remainder: 1000 steps recorded every
    // 10 give 101 records, and so do 1005. The caller states the number to confirm how large its
    // arrays are.
    if (records != steps / record_every + 1)
        throw ArgumentError("records is " + std::to_string(records) + ", not steps / record_every + 1 = " +
                            std::to_string(steps / record_every + 1));
    // Both outputs hold three values per record, so one bound serves for both. The inner call
    // covers trajectories x records, the outer one the factor 3.
    const std::size_t values = checked_product(checked_product(trajectories, records, "trajectories x records"), 3,
                                               "trajectories x records");
    // With no trajectories the call succeeds here, before the output pointers and the thread count
    // are looked at, so NULL outputs are accepted.
    if (values == 0) return;
    require(energies, "energies");
    require(dipoles, "dipoles");
    so2w::DynamicsOptions options;
    options.masses = masses_argument(masses, atoms);
    options.time_step_fs = time_step_fs;
    options.steps = steps;
    options.record_every = record_every;
    options.temperature_k = temperature_k;
    options.sampling = sampling;
    options.seed = seed;
    options.trajectories = trajectories;
    options.threads = thread_count_argument(threads);
    // All trajectories are held in memory until the run ends and are copied afterwards, so a
    // failed run leaves energies and dipoles untouched.
    const std::vector<so2w::Trajectory> runs =
        so2w::run_dynamics(model, std::span<const double>(geometry, 3 * atoms), options);
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const so2w::Trajectory& run = runs[k];
        for (std::size_t r = 0; r < records; ++r) {
            // Trajectories follow one another, each with its records in time order. With 101
            // records, record 5 of trajectory 2 starts at 3 * (101 * 2 + 5) = 621, and the dipoles
            // of that trajectory start at 606.
            double* energy = energies + 3 * (records * k + r);
            energy[0] = run.potential[r];
            energy[1] = run.kinetic[r];
            energy[2] = run.total[r];
        }
        std::ranges::copy(run.dipoles, dipoles + 3 * records * k);
    }
}

// The spectrum of the C arguments, written into the outputs.
void spectrum_into(size_t series, size_t records, const double* dipoles, double time_step_fs,
                   so2w::QuantumCorrection correction, double temperature_k, size_t points, double* wavenumbers,
                   double* intensities, double* resolution_cm)
{
    // Also the length of the dipoles span, so the product must be known to fit before the span is
    // made.
    const std::size_t values =
        checked_product(checked_product(series, records, "series x records"), 3, "series x records");
    require(dipoles, "dipoles");
    require(wavenumbers, "wavenumbers");
    require(intensities, "intensities");
    require(resolution_cm, "resolution_cm");
    // Twice the records, rounded up to a power of two, then halved, plus one. 1000 records give
    // 2048 / 2 + 1 = 1025, as do 1024, while 1025 records give 2049. Fewer than two records skip
    // the points test and are left to ir_spectrum to judge.
    const std::size_t wanted = records < 2 ? 0 : std::bit_ceil(2 * records) / 2 + 1;
    if (records >= 2 && points != wanted)
        throw ArgumentError("points is " + std::to_string(points) + ", not " + std::to_string(wanted) + " for " +
                            std::to_string(records) + " records");
    so2w::SpectrumOptions options;
    options.time_step_fs = time_step_fs;
    options.correction = correction;
    options.temperature_k = temperature_k;
    const so2w::Spectrum spectrum =
        so2w::ir_spectrum(std::span<const double>(dipoles, values), series, records, options);
    // The copies take their length from the spectrum, not from points. The test above therefore
    // has to agree with the length ir_spectrum returns, or the caller's arrays could be too short;
    // change the two together.
    std::ranges::copy(spectrum.wavenumbers_cm, wavenumbers);
    std::ranges::copy(spectrum.intensities, intensities);
    *resolution_cm = spectrum.resolution_cm;
}

}  // namespace

extern "C" {

// The six arrays and counts from vibrations to projected_eigenvalues are required; those from
// displacements to flags may be NULL and are then skipped. Arguments are checked before the
// analysis starts, and nothing is written until it has returned.
int so2w_harmonic_analysis(size_t atoms, const double* geometry, const double units[3], const double* masses,
                           double step, int stencil, double stationary_gradient, so2w_extra_term extra, void* user,
                           size_t* vibrations, double* wavenumbers, double* intensities, double* reduced_masses,
                           double* modes, double* projected_eigenvalues, double* displacements, double* energy,
                           double* gradient, double* largest_gradient, int* flags)
{
    return guarded("so2w_harmonic_analysis", [&] {
        const so2w::VibrationModel model = vibration_model(atoms, units, extra, user);
        require(geometry, "geometry");
        // The first entry spells out the pair type so that the braced ones after it can convert to
        // it. Pointers are tested in the listed order, and the first NULL is the one reported.
        for (const auto& [pointer, name] : {std::pair<const void*, const char*>{vibrations, "vibrations"},
                                            {wavenumbers, "wavenumbers"}, {intensities, "intensities"},
                                            {reduced_masses, "reduced_masses"}, {modes, "modes"},
                                            {projected_eigenvalues, "projected_eigenvalues"}})
            require(pointer, name);
        // 0 stands for the default and is treated as 2: the assignment below picks four_point for
        // 4 and two_point for the rest.
        if (stencil != 0 && stencil != 2 && stencil != 4)
            throw ArgumentError("stencil is " + std::to_string(stencil) + ", not 2 or 4 (0: 2)");
        // isfinite refuses NaN and infinities, which a plain test for negative values would let
        // through. 0 is accepted and passed on unchanged.
        if (!(std::isfinite(step) && step >= 0.0))
            throw ArgumentError("step is " + std::to_string(step) + ", not 0 or positive");
        if (!(std::isfinite(stationary_gradient) && stationary_gradient >= 0.0))
            throw ArgumentError("stationary_gradient is " + std::to_string(stationary_gradient) +
                                ", not 0 or positive");
        so2w::HarmonicOptions options;
        options.masses = masses_argument(masses, atoms);
        options.step = step;
        options.stencil = stencil == 4 ? so2w::Stencil::four_point : so2w::Stencil::two_point;
        options.stationary_gradient = stationary_gradient;
        const so2w::HarmonicAnalysis analysis =
            so2w::harmonic_analysis(model, std::span<const double>(geometry, 3 * atoms), options);
        *vibrations = analysis.vibrations;
        // Each copy writes as many values as the analysis produced, so the caller's arrays must be
        // large enough for its system beforehand; no capacity is passed in.
        std::ranges::copy(analysis.wavenumbers_cm, wavenumbers);
        // A non-empty intensities_omitted means there are no intensities to copy. NaN is written
        // for each vibration so that the gap cannot be mistaken for a zero intensity, and a flag
        // reports it as well.
        if (analysis.intensities_omitted.empty())
            std::ranges::copy(analysis.intensities_km_mol, intensities);
        else
            std::fill_n(intensities, analysis.vibrations, std::numeric_limits<double>::quiet_NaN());
        std::ranges::copy(analysis.reduced_masses_u, reduced_masses);
        std::ranges::copy(analysis.normal_modes, modes);
        std::ranges::copy(analysis.projected_eigenvalues, projected_eigenvalues);
        if (displacements != nullptr) std::ranges::copy(analysis.displacements, displacements);
        if (energy != nullptr) *energy = analysis.energy;
        if (gradient != nullptr) std::ranges::copy(analysis.gradient, gradient);
        if (largest_gradient != nullptr) *largest_gradient = analysis.largest_gradient;
        // The first two bits are set when a property is missing, the last two when a condition
        // holds, so that 0 describes a stationary, non-linear geometry with rotations projected
        // out and intensities present.
        if (flags != nullptr)
            *flags = (analysis.stationary ? 0 : SO2W_HARMONIC_NOT_STATIONARY) |
                     (analysis.rotations_projected ? 0 : SO2W_HARMONIC_ROTATIONS_KEPT) |
                     (analysis.linear ? SO2W_HARMONIC_LINEAR : 0) |
                     (analysis.intensities_omitted.empty() ? 0 : SO2W_HARMONIC_NO_INTENSITIES);
    });
}

// The shorter form passes stencil 0, so two-point, a stationary_gradient of 0 and NULL for the
// optional outputs. Without flags, NaN intensities are what shows that they were omitted. Argument
// errors name so2w_harmonic_analysis, where the checks run.
int so2w_harmonic(size_t atoms, const double* geometry, const double units[3], const double* masses, double step,
                  so2w_extra_term extra, void* user, size_t* vibrations, double* wavenumbers, double* intensities,
                  double* reduced_masses, double* modes, double* projected_eigenvalues)
{
    return so2w_harmonic_analysis(atoms, geometry, units, masses, step, 0, 0.0, extra, user, vibrations, wavenumbers,
                                  intensities, reduced_masses, modes, projected_eigenvalues, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
}

// Extends the harmonic arguments by a second step and a list of resonances. The caller sizes that
// list through resonance_capacity, as the number of resonances is known only after the analysis.
int so2w_anharmonic(size_t atoms, const double* geometry, const double units[3], const double* masses, double step,
                    int stencil, double stationary_gradient, double anharmonic_step, so2w_extra_term extra,
                    void* user, size_t* modes, double* harmonic_cm, double* fundamentals_cm, double* overtones_cm,
                    double* combinations_cm, double* x_cm, double* zero_point_cm, int* mode_flags,
                    double* zero_point_constant_cm, size_t* evaluations, size_t resonance_capacity,
                    size_t* resonance_count, int* resonance_kinds, size_t* resonance_modes,
                    double* resonance_gaps_cm, double* resonance_couplings_cm)
{
    return guarded("so2w_anharmonic", [&] {
        const so2w::VibrationModel model = vibration_model(atoms, units, extra, user);
        require(geometry, "geometry");
        for (const auto& [pointer, name] : {std::pair<const void*, const char*>{modes, "modes"},
                                            {harmonic_cm, "harmonic_cm"}, {fundamentals_cm, "fundamentals_cm"},
                                            {overtones_cm, "overtones_cm"}, {combinations_cm, "combinations_cm"},
                                            {x_cm, "x_cm"}, {zero_point_cm, "zero_point_cm"},
                                            {mode_flags, "mode_flags"}})
            require(pointer, name);
        // With capacity 0 all five resonance pointers may be NULL. resonance_count is still filled
        // if given, so a caller can ask for the number alone, but a second call to fetch the list
        // repeats the whole analysis.
        if (resonance_capacity > 0) {
            for (const auto& [pointer, name] : {std::pair<const void*, const char*>{resonance_count, "resonance_count"},
                                                {resonance_kinds, "resonance_kinds"},
                                                {resonance_modes, "resonance_modes"},
                                                {resonance_gaps_cm, "resonance_gaps_cm"},
                                                {resonance_couplings_cm, "resonance_couplings_cm"}})
                require(pointer, name);
        }
        if (stencil != 0 && stencil != 2 && stencil != 4)
            throw ArgumentError("stencil is " + std::to_string(stencil) + ", not 2 or 4 (0: 2)");
        // The three values share one rule and one message: finite and not negative, with 0 passed
        // on.
        for (const auto& [value, name] : {std::pair<double, const char*>{step, "step"},
                                          {stationary_gradient, "stationary_gradient"},
                                          {anharmonic_step, "anharmonic_step"}})
            if (!(std::isfinite(value) && value >= 0.0))
                throw ArgumentError(std::string(name) + " is " + std::to_string(value) + ", not 0 or positive");
        so2w::AnharmonicOptions options;
        // The harmonic part has options of its own. step goes there and anharmonic_step into
        // options.step, so the two must not be swapped.
        options.harmonic.masses = masses_argument(masses, atoms);
        options.harmonic.step = step;
        options.harmonic.stencil = stencil == 4 ? so2w::Stencil::four_point : so2w::Stencil::two_point;
        options.harmonic.stationary_gradient = stationary_gradient;
        options.step = anharmonic_step;
        const so2w::AnharmonicAnalysis analysis =
            so2w::anharmonic_analysis(model, std::span<const double>(geometry, 3 * atoms), options);
        const std::size_t m = analysis.modes;
        *modes = m;
        std::ranges::copy(analysis.harmonic.wavenumbers_cm, harmonic_cm);
        std::ranges::copy(analysis.fundamentals_cm, fundamentals_cm);
        std::ranges::copy(analysis.overtones_cm, overtones_cm);
        std::ranges::copy(analysis.combinations_cm, combinations_cm);
        std::ranges::copy(analysis.x_cm, x_cm);
        *zero_point_cm = analysis.zero_point_cm;
        // The bits are independent: a mode that is both resonant and unreliable gets both, one
        // that is neither gets 0.
        for (std::size_t i = 0; i < m; ++i)
            mode_flags[i] = (analysis.resonant[i] ? SO2W_ANHARMONIC_RESONANT : 0) |
                            (analysis.unreliable[i] ? SO2W_ANHARMONIC_UNRELIABLE : 0);
        if (zero_point_constant_cm != nullptr) *zero_point_constant_cm = analysis.zero_point_constant_cm;
        if (evaluations != nullptr) *evaluations = analysis.evaluations;
        // Reports how many resonances were found, not how many were written. With 7 found and a
        // capacity of 4, the count is 7 and the first four are stored, so a count above the
        // capacity shows that the list was cut.
        if (resonance_count != nullptr) *resonance_count = analysis.resonances.size();
        const std::size_t written = std::min(resonance_capacity, analysis.resonances.size());
        for (std::size_t r = 0; r < written; ++r) {
            const so2w::Resonance& resonance = analysis.resonances[r];
            // The last branch takes every kind that is not one of the two Fermi kinds; a further
            // ResonanceKind would need a case of its own here.
            resonance_kinds[r] = resonance.kind == so2w::ResonanceKind::fermi_one   ? SO2W_RESONANCE_FERMI_ONE
                                 : resonance.kind == so2w::ResonanceKind::fermi_two ? SO2W_RESONANCE_FERMI_TWO
                                                                                    : SO2W_RESONANCE_DARLING_DENNISON;
            // Three mode numbers per resonance, so resonance_modes needs room for 3 *
            // resonance_capacity values: resonance 2 fills places 6 to 8. The numbers are passed
            // on as the analysis counts them.
            resonance_modes[3 * r] = resonance.i;
            resonance_modes[3 * r + 1] = resonance.j;
            resonance_modes[3 * r + 2] = resonance.k;
            resonance_gaps_cm[r] = resonance.gap_cm;
            resonance_couplings_cm[r] = resonance.coupling_cm;
        }
    });
}

int so2w_intensities_omitted(size_t atoms, const double* geometry, char* reason, size_t capacity)
{
    return guarded("so2w_intensities_omitted", [&] {
        // Called for its check alone: it throws for an atom count other than 3 or 9, before the
        // geometry is read.
        system_of(atoms);
        require(geometry, "geometry");
        require(reason, "reason");
        // Needed before the subtraction below, since capacity - 1 would wrap to the largest
        // size_t.
        if (capacity == 0) throw ArgumentError("capacity is 0");
        const std::string text = so2w::intensities_omitted_reason(std::span<const double>(geometry, 3 * atoms));
        // One place is kept for the terminator. A text of 40 characters with capacity 16 is cut to
        // 15, without an error, and capacity 1 gives an empty string.
        const std::size_t length = std::min(text.size(), capacity - 1);
        std::copy_n(text.data(), length, reason);
        reason[length] = '\0';
    });
}

int so2w_sampled_dynamics(size_t atoms, const double* geometry, const double units[3], const double* masses,
                          so2w_extra_term extra, void* user, double time_step_fs, size_t steps, size_t record_every,
                          double temperature_k, int sampling, uint64_t seed, size_t trajectories, int threads,
                          size_t records, double* energies, double* dipoles)
{
    return guarded("so2w_sampled_dynamics", [&] {
        // sampling_argument runs while the arguments are evaluated, so a bad sampling is reported
        // before run_dynamics_into checks the others.
        run_dynamics_into(atoms, geometry, units, masses, extra, user, time_step_fs, steps, record_every,
                          temperature_k, sampling_argument(sampling), seed, trajectories, threads, records, energies,
                          dipoles);
    });
}

// The same run as so2w_sampled_dynamics with classical sampling fixed; the layout of the outputs
// and the rule for records are the same.
int so2w_dynamics(size_t atoms, const double* geometry, const double units[3], const double* masses,
                  so2w_extra_term extra, void* user, double time_step_fs, size_t steps, size_t record_every,
                  double temperature_k, uint64_t seed, size_t trajectories, int threads, size_t records,
                  double* energies, double* dipoles)
{
    return guarded("so2w_dynamics", [&] {
        run_dynamics_into(atoms, geometry, units, masses, extra, user, time_step_fs, steps, record_every,
                          temperature_k, so2w::Sampling::classical, seed, trajectories, threads, records, energies,
                          dipoles);
    });
}

// The caller names the correction, and temperature_k is handed on whatever that is. An unknown
// correction is refused before the pointers are checked.
int so2w_corrected_ir_spectrum(size_t series, size_t records, const double* dipoles, double time_step_fs,
                               int correction, double temperature_k, size_t points, double* wavenumbers,
                               double* intensities, double* resolution_cm)
{
    return guarded("so2w_corrected_ir_spectrum", [&] {
        spectrum_into(series, records, dipoles, time_step_fs, correction_argument(correction), temperature_k,
                      points, wavenumbers, intensities, resolution_cm);
    });
}

int so2w_ir_spectrum(size_t series, size_t records, const double* dipoles, double time_step_fs,
                     double temperature_k, size_t points, double* wavenumbers, double* intensities,
                     double* resolution_cm)
{
    return guarded("so2w_ir_spectrum", [&] {
        // Here the temperature picks the correction: 300 selects the harmonic one, while 0, a
        // negative value or NaN fails the comparison and selects none. The temperature itself is
        // still passed on unchanged.
        spectrum_into(series, records, dipoles, time_step_fs,
                      temperature_k > 0.0 ? so2w::QuantumCorrection::harmonic : so2w::QuantumCorrection::none,
                      temperature_k, points, wavenumbers, intensities, resolution_cm);
    });
}

}  // extern "C"
