#include "harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "symmetric_eigen.hpp"

namespace so2w {

namespace {

constexpr double default_step_m = 1e-13;  // 1e-3 angstrom

double dot(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// Removes from v its components along the first `count` vectors of basis.
void orthogonalise(std::span<double> v, const std::vector<double>& basis, std::size_t count)
{
    const std::size_t n = v.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const double> b(basis.data() + k * n, n);
        const double overlap = dot(v, b);
        for (std::size_t i = 0; i < n; ++i) v[i] -= overlap * b[i];
    }
}

}  // namespace

std::vector<double> gradient_difference_hessian(const VibrationModel& model, std::span<const double> geometry,
                                                double step)
{
    const std::size_t n = geometry.size();
    std::vector<double> displaced(2 * n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (int side = 0; side < 2; ++side) {
            double* point = displaced.data() + (2 * j + side) * n;
            std::copy(geometry.begin(), geometry.end(), point);
            point[j] += side == 0 ? step : -step;
        }
    std::vector<double> energies(2 * n);
    std::vector<double> gradients(2 * n * n);
    model_energies_gradients(model, displaced, energies, gradients);

    std::vector<double> hessian(n * n);
    for (std::size_t j = 0; j < n; ++j) {
        const double* plus = gradients.data() + 2 * j * n;
        const double* minus = plus + n;
        for (std::size_t i = 0; i < n; ++i) hessian[i + n * j] = (plus[i] - minus[i]) / (2.0 * step);
    }
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j + 1; i < n; ++i) {
            const double mean = 0.5 * (hessian[i + n * j] + hessian[j + n * i]);
            hessian[i + n * j] = mean;
            hessian[j + n * i] = mean;
        }
    return hessian;
}

std::vector<double> external_basis(std::span<const double> geometry, std::span<const double> masses)
{
    const std::size_t atoms = masses.size();
    const std::size_t n = 3 * atoms;
    double total_mass = 0.0;
    std::array<double, 3> centre{};
    for (std::size_t i = 0; i < atoms; ++i) {
        total_mass += masses[i];
        for (int a = 0; a < 3; ++a) centre[a] += masses[i] * geometry[3 * i + a];
    }
    for (double& c : centre) c /= total_mass;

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
    double largest = 0.0;
    for (std::size_t k = 0; k < 6; ++k)
        largest = std::max(largest, std::sqrt(dot({candidates.data() + k * n, n}, {candidates.data() + k * n, n})));

    std::vector<double> basis;
    basis.reserve(6 * n);
    std::size_t count = 0;
    for (std::size_t k = 0; k < 6; ++k) {
        std::vector<double> v(candidates.begin() + k * n, candidates.begin() + (k + 1) * n);
        // Twice, for vectors orthogonal to rounding.
        orthogonalise(v, basis, count);
        orthogonalise(v, basis, count);
        const double norm = std::sqrt(dot(v, v));
        if (norm <= 1e-5 * largest) continue;
        for (double& x : v) x /= norm;
        basis.insert(basis.end(), v.begin(), v.end());
        ++count;
    }
    return basis;
}

double wavenumber_cm(double eigenvalue, const Units& units)
{
    const double angular_squared =
        std::abs(eigenvalue) * units.energy_j / (units.length_m * units.length_m * constants::atomic_mass_unit);
    const double wavenumber =
        std::sqrt(angular_squared) / (2.0 * std::numbers::pi * constants::speed_of_light * 100.0);
    return eigenvalue < 0.0 ? -wavenumber : wavenumber;
}

double intensity_km_mol(double squared_dipole_derivative, const Units& units)
{
    const double si = squared_dipole_derivative * units.dipole_cm * units.dipole_cm /
                      (units.length_m * units.length_m * constants::atomic_mass_unit);
    const double metres_per_mole =
        constants::avogadro / (12.0 * constants::vacuum_permittivity * constants::speed_of_light *
                               constants::speed_of_light) * si;
    return metres_per_mole / 1000.0;
}

HarmonicAnalysis harmonic_analysis(const VibrationModel& model, std::span<const double> geometry,
                                   const HarmonicOptions& options)
{
    check_model_inputs("harmonic_analysis", model, geometry, options.masses);
    HarmonicAnalysis result;
    result.atoms = atom_count(model.system);
    result.masses = options.masses.empty() ? default_masses(model.system) : options.masses;
    const std::size_t n = 3 * result.atoms;
    const double step = options.step > 0.0 ? options.step : default_step_m / model.units.length_m;

    result.gradient.assign(n, 0.0);
    result.energy = model_energy_gradient(model, geometry, result.gradient);
    result.hessian = gradient_difference_hessian(model, geometry, step);
    std::vector<double> jacobian(3 * n, 0.0);
    result.dipole = model_dipole_jacobian(model, geometry, jacobian, step);

    std::vector<double> inverse_root_mass(n);
    for (std::size_t j = 0; j < n; ++j) inverse_root_mass[j] = 1.0 / std::sqrt(result.masses[j / 3]);
    std::vector<double> weighted(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            weighted[i + n * j] = result.hessian[i + n * j] * inverse_root_mass[i] * inverse_root_mass[j];

    const std::vector<double> external = external_basis(geometry, result.masses);
    result.external_modes = external.size() / n;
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
    result.projected_eigenvalues = symmetric_eigen(n, php);

    std::vector<double> basis = projector;
    symmetric_eigen(n, basis);  // eigenvalues 0 (external) first, then 1
    const double* internal = basis.data() + result.external_modes * n;
    const std::size_t m = result.vibrations;

    // B^T H B, diagonalised: the vibrations.
    std::vector<double> hb(n * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t i = 0; i < n; ++i) hb[i + n * j] += weighted[i + n * k] * internal[k + n * j];
    std::vector<double> reduced(m * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t k = 0; k < n; ++k) reduced[i + m * j] += internal[k + n * i] * hb[k + n * j];
    result.eigenvalues = symmetric_eigen(m, reduced);

    result.normal_modes.assign(m * n, 0.0);
    result.displacements.assign(m * n, 0.0);
    result.dipole_derivatives.assign(3 * m, 0.0);
    for (std::size_t v = 0; v < m; ++v) {
        double* mode = result.normal_modes.data() + v * n;
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t i = 0; i < n; ++i) mode[i] += internal[i + n * k] * reduced[k + m * v];
        double* displacement = result.displacements.data() + v * n;
        double squared_length = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            displacement[i] = mode[i] * inverse_root_mass[i];
            squared_length += displacement[i] * displacement[i];
        }
        for (std::size_t i = 0; i < n; ++i) displacement[i] /= std::sqrt(squared_length);
        result.reduced_masses_u.push_back(1.0 / squared_length);

        double* derivative = result.dipole_derivatives.data() + 3 * v;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t a = 0; a < 3; ++a) derivative[a] += jacobian[a + 3 * j] * mode[j] * inverse_root_mass[j];
        const double squared_derivative =
            derivative[0] * derivative[0] + derivative[1] * derivative[1] + derivative[2] * derivative[2];
        result.wavenumbers_cm.push_back(wavenumber_cm(result.eigenvalues[v], model.units));
        result.intensities_km_mol.push_back(intensity_km_mol(squared_derivative, model.units));
    }
    return result;
}

}  // namespace so2w
