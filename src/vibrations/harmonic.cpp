/*
 * Turns the gradients of a model into normal modes, wavenumbers and infrared intensities at a
 * geometry. harmonic_analysis drives the rest: the gradient decides whether the point is
 * stationary, which decides whether rotations are projected out with the translations. The Hessian
 * from gradient differences is then mass-weighted, restricted to the space orthogonal to
 * external_basis and diagonalised. Intensities follow from the dipole's Jacobian along the modes,
 * unless intensities_omitted_reason returns a text. Matrices are stored column by column, and sets
 * of vectors as consecutive runs of n numbers; the functions share no state beyond their
 * arguments.
 */
#include "harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "error.hpp"
#include "symmetric_eigen.hpp"

namespace so2w {

namespace {

// Converted to the model's length unit where it is used, as is the gradient threshold below, so
// that both mean the same physical size in any unit system.
constexpr double default_step_angstrom = 1e-4;
constexpr double default_stationary_gradient_si = 1e-3 * units::electronvolt / units::angstrom;  // J/m
// How close to 180 degrees the O-S-O angle may come before the intensities
// are left out: the dipole's Jacobian grows as the inverse of the deviation.
constexpr double linear_so2_degrees = 0.1;

// The length is taken from a, so b must be at least as long.
double dot(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// Removes from v its components along the first `count` vectors of basis.
void orthogonalise(std::span<double> v, const std::vector<double>& basis, std::size_t count)
{
    // The basis vectors must have unit length, or the wrong amount is subtracted. Each overlap is
    // taken with the already reduced v (modified Gram-Schmidt), which loses less orthogonality to
    // rounding than using the original v.
    const std::size_t n = v.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const double> b(basis.data() + k * n, n);
        const double overlap = dot(v, b);
        for (std::size_t i = 0; i < n; ++i) v[i] -= overlap * b[i];
    }
}

}  // namespace

std::vector<double> gradient_difference_hessian(const VibrationModel& model, std::span<const double> geometry,
                                                double step, Stencil stencil)
{
    // The displacements of each coordinate: +h, -h and, four-point, +2h, -2h.
    const bool four = stencil == Stencil::four_point;
    const std::size_t sides = four ? 4 : 2;
    const double offsets[4] = {step, -step, 2.0 * step, -2.0 * step};
    const std::size_t n = geometry.size();
    // All displaced geometries are laid out first and evaluated in one call. Point sides * j +
    // side belongs to coordinate j: with 9 coordinates and four points there are 36, and
    // coordinate 2 at -h is point 4 * 2 + 1 = 9. The gradients come back in the same order, which
    // the pointers below rely on.
    std::vector<double> displaced(sides * n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t side = 0; side < sides; ++side) {
            double* point = displaced.data() + (sides * j + side) * n;
            std::copy(geometry.begin(), geometry.end(), point);
            point[j] += offsets[side];
        }
    std::vector<double> energies(sides * n);
    std::vector<double> gradients(sides * n * n);
    model_energies_gradients(model, displaced, energies, gradients);

    std::vector<double> hessian(n * n);
    for (std::size_t j = 0; j < n; ++j) {
        const double* plus = gradients.data() + sides * j * n;
        const double* minus = plus + n;
        if (four) {
            const double* plus2 = minus + n;
            const double* minus2 = plus2 + n;
            // The weights cancel the cubic term of the gradient along the displacement: 8 * 2 h^3
            // - 2 * 8 h^3 = 0, while a linear term c x gives (16 - 4) h c / (12 h) = c. The error
            // falls as h^4, against h^2 for two points.
            for (std::size_t i = 0; i < n; ++i)
                hessian[i + n * j] = (8.0 * (plus[i] - minus[i]) - (plus2[i] - minus2[i])) / (12.0 * step);
        } else {
            for (std::size_t i = 0; i < n; ++i) hessian[i + n * j] = (plus[i] - minus[i]) / (2.0 * step);
        }
    }
    // Elements (i, j) and (j, i) come from displacing different coordinates and differ by
    // truncation and rounding. Averaging makes the matrix exactly symmetric, as the
    // diagonalisations in harmonic_analysis presume.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i) {
            const double mean = 0.5 * (hessian[i + n * j] + hessian[j + n * i]);
            hessian[i + n * j] = mean;
            hessian[j + n * i] = mean;
        }
    return hessian;
}

// Builds mass-weighted translations and rotations as candidates and keeps the independent ones,
// orthonormalised. The result's size divided by n is the number kept: 6 for a bent molecule, 5 for
// a linear one, 3 without rotations. The geometry must hold three coordinates per mass, and the
// masses must be positive.
std::vector<double> external_basis(std::span<const double> geometry, std::span<const double> masses,
                                   bool rotations)
{
    const std::size_t atoms = masses.size();
    const std::size_t n = 3 * atoms;
    double total_mass = 0.0;
    std::array<double, 3> centre{};
    for (std::size_t i = 0; i < atoms; ++i) {
        total_mass += masses[i];
        for (int a = 0; a < 3; ++a) centre[a] += masses[i] * geometry[3 * i + a];
    }
    // Measuring positions from the centre of mass makes the rotation vectors orthogonal to the
    // translations, since sum m r is then 0.
    for (double& c : centre) c /= total_mass;

    // Six runs of n numbers: translations along x, y, z, then rotations about x, y, z. Entries not
    // set below stay 0.
    std::vector<double> candidates(6 * n, 0.0);
    for (std::size_t i = 0; i < atoms; ++i) {
        const double weight = std::sqrt(masses[i]);
        const std::array<double, 3> r = {geometry[3 * i] - centre[0], geometry[3 * i + 1] - centre[1],
                                         geometry[3 * i + 2] - centre[2]};
        for (int a = 0; a < 3; ++a) candidates[a * n + 3 * i + a] = weight;
        // Rotation about axis a: e_a x r.
        double* rx = candidates.data() + 3 * n + 3 * i;
        double* ry = candidates.data() + 4 * n + 3 * i;
        double* rz = candidates.data() + 5 * n + 3 * i;
        rx[1] = -weight * r[2], rx[2] = weight * r[1];
        ry[0] = weight * r[2], ry[2] = -weight * r[0];
        rz[0] = -weight * r[1], rz[1] = weight * r[0];
    }
    // The longest candidate sets the scale for judging whether a remainder is zero, so the test
    // does not depend on the size of the masses.
    double largest = 0.0;
    for (std::size_t k = 0; k < 6; ++k)
        largest = std::max(largest, std::sqrt(dot({candidates.data() + k * n, n}, {candidates.data() + k * n, n})));

    std::vector<double> basis;
    basis.reserve(6 * n);
    std::size_t count = 0;
    // Translations come first, so stopping after three leaves exactly them.
    for (std::size_t k = 0; k < (rotations ? 6u : 3u); ++k) {
        std::vector<double> v(candidates.begin() + k * n, candidates.begin() + (k + 1) * n);
        // Twice, for vectors orthogonal to rounding.
        orthogonalise(v, basis, count);
        orthogonalise(v, basis, count);
        const double norm = std::sqrt(dot(v, v));
        // A candidate that depends on those before it shrinks to rounding. For atoms on the z axis
        // the rotation about z is 0 from the start and is dropped, leaving 5. Skipping it also
        // avoids dividing by a zero norm.
        if (norm <= 1e-5 * largest) continue;
        for (double& x : v) x /= norm;
        basis.insert(basis.end(), v.begin(), v.end());
        ++count;
    }
    return basis;
}

// Eigenvalues are in energy / (length^2 u). After conversion to omega^2 in s^-2, omega / (2 pi c)
// with c in cm/s gives cm^-1: 1 eV / (angstrom^2 u) is about 521 cm^-1. The root is taken of the
// absolute value, and an imaginary mode is reported as a negative wavenumber.
double wavenumber_cm(double eigenvalue, const Units& units)
{
    const double angular_squared =
        std::abs(eigenvalue) * units.energy_j / (units.length_m * units.length_m * constants::atomic_mass_unit);
    const double wavenumber =
        std::sqrt(angular_squared) / (2.0 * std::numbers::pi * constants::speed_of_light * 100.0);
    return eigenvalue < 0.0 ? -wavenumber : wavenumber;
}

// The double-harmonic integrated absorption, N_A / (12 eps0 c^2) times the squared dipole
// derivative along the mass-weighted normal coordinate. It comes out in m/mol and is divided by
// 1000; 1 debye^2 / (angstrom^2 u) gives about 42.26 km/mol.
double intensity_km_mol(double squared_dipole_derivative, const Units& units)
{
    const double si = squared_dipole_derivative * units.dipole_cm * units.dipole_cm /
                      (units.length_m * units.length_m * constants::atomic_mass_unit);
    const double metres_per_mole =
        constants::avogadro / (12.0 * constants::vacuum_permittivity * constants::speed_of_light *
                               constants::speed_of_light) * si;
    return metres_per_mole / 1000.0;
}

// Reads the first nine coordinates, with the atom at the angle's vertex first; further atoms are
// ignored.
double so2_angle_degrees(std::span<const double> geometry)
{
    std::array<double, 3> a{};
    std::array<double, 3> b{};
    for (int k = 0; k < 3; ++k) {
        a[k] = geometry[3 + k] - geometry[k];
        b[k] = geometry[6 + k] - geometry[k];
    }
    const std::array<double, 3> cross = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                         a[0] * b[1] - a[1] * b[0]};
    // The cross product's length and the dot product both carry the factor |a| |b|, which cancels
    // in atan2, so the bonds need no normalising. The sine is not negative, so the angle lies
    // between 0 and 180 degrees.
    const double sine = std::sqrt(dot(cross, cross));
    const double cosine = dot(a, b);
    // A bond of zero length has no direction, and atan2(0, 0) would pass for an angle of 0. The
    // negated test catches NaN coordinates as well, and the NaN returned is what
    // intensities_omitted_reason looks for.
    if (!(dot(a, a) > 0.0 && dot(b, b) > 0.0) || !std::isfinite(sine) || !std::isfinite(cosine))
        return std::numeric_limits<double>::quiet_NaN();
    // atan2 rather than acos: near 180 degrees acos loses the deviation.
    return std::atan2(sine, cosine) * 180.0 / std::numbers::pi;
}

std::string intensities_omitted_reason(std::span<const double> geometry)
{
    const double angle = so2_angle_degrees(geometry);
    const char* const consequence =
        "the dipole surface's molecule frame is undefined there and its dipole has no derivative, so the "
        "intensities are left out";
    if (std::isnan(angle)) return std::string("the SO2's O-S-O angle is undefined (an O on the S): ") + consequence;
    const double deviation = 180.0 - angle;
    // An empty text means the intensities can be computed. A deviation of exactly the limit still
    // counts as linear.
    if (deviation > linear_so2_degrees) return {};
    // Enough decimals for the deviation to show.
    const int decimals =
        deviation > 0.0 ? std::clamp(static_cast<int>(std::ceil(-std::log10(deviation))) + 1, 2, 12) : 2;
    // For a deviation of 0.003 the decimals are ceil(2.52) + 1 = 4, printing 179.9970. An exactly
    // linear SO2 takes 2, as the logarithm of 0 has no integer value. At the cap of 12 decimals
    // the text has 74 characters, which fits.
    char text[96];
    std::snprintf(text, sizeof text, "the SO2 is linear to within %g degrees (O-S-O %.*f degrees): ",
                  linear_so2_degrees, decimals, angle);
    return text + std::string(consequence);
}

HarmonicAnalysis harmonic_analysis(const VibrationModel& model, std::span<const double> geometry,
                                   const HarmonicOptions& options)
{
    check_model_inputs("harmonic_analysis", model, geometry, options.masses);
    // 0 is accepted because it selects the default; NaN and infinity are refused here, before they
    // can reach the displaced geometries. The stationary gradient below follows the same rule.
    if (!(std::isfinite(options.step) && options.step >= 0.0))
        throw Error("harmonic_analysis: the step is " + std::to_string(options.step) + ", not 0 or positive");
    if (!(std::isfinite(options.stationary_gradient) && options.stationary_gradient >= 0.0))
        throw Error("harmonic_analysis: the stationary gradient is " + std::to_string(options.stationary_gradient) +
                    ", not 0 or positive");
    if (options.stencil != Stencil::two_point && options.stencil != Stencil::four_point)
        throw Error("harmonic_analysis: the stencil is " + std::to_string(static_cast<int>(options.stencil)) +
                    ", not 2 or 4 points");
    HarmonicAnalysis result;
    result.atoms = atom_count(model.system);
    result.masses = options.masses.empty() ? default_masses(model.system) : options.masses;
    const std::size_t n = 3 * result.atoms;
    // For a model in bohr the default becomes about 1.89e-4.
    result.step =
        options.step > 0.0 ? options.step : default_step_angstrom * (units::angstrom / model.units.length_m);
    result.stencil = options.stencil;

    result.gradient.assign(n, 0.0);
    result.energy = model_energy_gradient(model, geometry, result.gradient);
    for (std::size_t i = 0; i < result.atoms; ++i) {
        const std::span<const double> g(result.gradient.data() + 3 * i, 3);
        const double norm = std::sqrt(dot(g, g));
        // A NaN gradient is not stationary.
        if (!(norm <= result.largest_gradient)) result.largest_gradient = norm;
    }
    // J/m times metres per length unit, divided by joules per energy unit, gives the model's
    // gradient unit: 1e-3 eV/angstrom is about 1.94e-5 hartree/bohr.
    const double threshold =
        options.stationary_gradient > 0.0
            ? options.stationary_gradient
            : default_stationary_gradient_si * model.units.length_m / model.units.energy_j;
    result.stationary = result.largest_gradient <= threshold;
    // At a point that is not stationary the rotations are not zero modes of
    // the Hessian: projecting them out would mix them into the vibrations.
    result.rotations_projected = result.stationary || options.project_rotations_anywhere;

    result.hessian = gradient_difference_hessian(model, geometry, result.step, result.stencil);
    result.intensities_omitted = intensities_omitted_reason(geometry);
    // Decided before the dipole is differentiated: close to linearity the plain dipole is taken
    // and the Jacobian stays 0 and unread.
    const bool intensities = result.intensities_omitted.empty();
    std::vector<double> jacobian(3 * n, 0.0);
    if (intensities)
        result.dipole = model_dipole_jacobian(model, geometry, jacobian, result.step, result.stencil);
    else
        result.dipole = model_dipole(model, geometry);

    std::vector<double> inverse_root_mass(n);
    for (std::size_t j = 0; j < n; ++j) inverse_root_mass[j] = 1.0 / std::sqrt(result.masses[j / 3]);
    std::vector<double> weighted(n * n);
    // H_ij / sqrt(m_i m_j) makes the vibrational problem an ordinary symmetric eigenproblem, with
    // eigenvalues omega^2 in model units per u.
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            weighted[i + n * j] = result.hessian[i + n * j] * inverse_root_mass[i] * inverse_root_mass[j];

    // Uses the full basis with rotations whatever is projected out below, so a linear molecule,
    // with 3 translations and 2 rotations, is recognised at a point that is not stationary too.
    result.linear = external_basis(geometry, result.masses).size() / n == 5;
    const std::vector<double> external = external_basis(geometry, result.masses, result.rotations_projected);
    result.external_modes = external.size() / n;
    // A bent triatomic has 9 - 6 = 3 vibrations with the rotations projected out, but 9 - 3 = 6
    // without, since the rotations then remain among the modes.
    result.vibrations = n - result.external_modes;

    // The projector P = 1 - D D^T onto the internal space; its eigenvectors
    // of eigenvalue 1 are an orthonormal basis B of that space.
    std::vector<double> projector(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j) projector[j + n * j] = 1.0;
    for (std::size_t k = 0; k < result.external_modes; ++k)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) projector[i + n * j] -= external[k * n + i] * external[k * n + j];

    // P H P, whose spectrum shows the external modes as zeros.
    std::vector<double> hp(n * n, 0.0);
    std::vector<double> php(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) hp[i + n * j] += weighted[i + n * k] * projector[k + n * j];
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) php[i + n * j] += projector[k + n * i] * hp[k + n * j];
    // symmetric_eigen returns the eigenvalues and leaves the eigenvectors in the columns of its
    // argument. All n values are kept here, external zeros included; the vibrations themselves
    // come from the reduced matrix below.
    result.projected_eigenvalues = symmetric_eigen(n, php);

    std::vector<double> basis = projector;
    symmetric_eigen(n, basis);  // eigenvalues 0 (external) first, then 1
    // Relies on the ascending order of the eigenvalues: the first external_modes columns span the
    // external space, and the m columns after them are B.
    const double* internal = basis.data() + result.external_modes * n;
    const std::size_t m = result.vibrations;

    // B^T H B, diagonalised: the vibrations.
    std::vector<double> hb(n * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) hb[i + n * j] += weighted[i + n * k] * internal[k + n * j];
    // Working in the m-dimensional internal space keeps soft vibrations apart from the external
    // zeros. Eigenvectors of P H P with nearly equal eigenvalues could mix the two.
    std::vector<double> reduced(m * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < n; ++k) reduced[i + m * j] += internal[k + n * i] * hb[k + n * j];
    result.eigenvalues = symmetric_eigen(m, reduced);

    result.normal_modes.assign(m * n, 0.0);
    result.displacements.assign(m * n, 0.0);
    if (intensities) result.dipole_derivatives.assign(3 * m, 0.0);
    for (std::size_t v = 0; v < m; ++v) {
        double* mode = result.normal_modes.data() + v * n;
        // After the diagonalisation the columns of reduced are coefficients in B. Both sets are
        // orthonormal, so the mode B c has unit length in mass-weighted coordinates without
        // rescaling.
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t i = 0; i < n; ++i) mode[i] += internal[i + n * k] * reduced[k + m * v];
        double* displacement = result.displacements.data() + v * n;
        double squared_length = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            displacement[i] = mode[i] * inverse_root_mass[i];
            squared_length += displacement[i] * displacement[i];
        }
        // The sum must be complete before this division, and the reduced mass uses its value from
        // before normalising. Two equal atoms of 16 u stretching with (1, -1) / sqrt(2) give 1/32
        // + 1/32 = 1/16, hence a reduced mass of 16 u.
        for (std::size_t i = 0; i < n; ++i) displacement[i] /= std::sqrt(squared_length);
        result.reduced_masses_u.push_back(1.0 / squared_length);

        result.wavenumbers_cm.push_back(wavenumber_cm(result.eigenvalues[v], model.units));
        // Without a Jacobian the dipole derivatives and intensities stay empty, so callers must
        // not index them by mode in that case.
        if (!intensities) continue;
        double* derivative = result.dipole_derivatives.data() + 3 * v;
        // The chain rule along the normal coordinate, dx_j = mode_j / sqrt(m_j) dQ. The normalised
        // displacement would not do here, as it has lost the factor of the reduced mass that the
        // intensity formula needs.
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t a = 0; a < 3; ++a) derivative[a] += jacobian[a + 3 * j] * mode[j] * inverse_root_mass[j];
        const double squared_derivative =
            derivative[0] * derivative[0] + derivative[1] * derivative[1] + derivative[2] * derivative[2];
        result.intensities_km_mol.push_back(intensity_km_mol(squared_derivative, model.units));
    }
    return result;
}

}  // namespace so2w
