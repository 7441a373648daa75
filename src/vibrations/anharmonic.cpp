#include "anharmonic.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "error.hpp"
#include "symmetric_eigen.hpp"

namespace so2w {

namespace {

// The displacement along each dimensionless normal coordinate. The
// differences' error falls as h^2 (from the fifth and sixth derivatives)
// with no sign of rounding down to the smallest steps measured (the
// Hessians' own error is smooth in q), on the tests' Morse bond and on the
// demo's strongly anharmonic monomer; 0.01 keeps it small on both and well
// above those steps (docs/measurements.md, "Step of the VPT2 force constants").
constexpr double default_step = 0.01;
constexpr double default_resonance_gap_cm = 200.0;
// A resonance within the gap counts when the Martin estimate W^4 / gap^3 of
// what second order misses is at least this.
constexpr double martin_threshold_cm = 1.0;
// Below this harmonic wavenumber a mode is treated as near-free.
constexpr double near_free_cm = 50.0;
// A fundamental whose anharmonic correction exceeds this fraction of w.
constexpr double large_correction = 0.1;
// A mode's quartic well counts as not bound where phi_iiii < 0 and the
// barrier of w q^2 / 2 + phi_iiii q^4 / 24, 3 w^2 / (2 |phi_iiii|), is below
// the overtone's 5 w / 2: phi_iiii < -0.6 w.
constexpr double unbound_quartic = -0.6;

constexpr double reduced_planck = constants::planck / (2.0 * std::numbers::pi);

std::size_t index3(std::size_t i, std::size_t j, std::size_t k, std::size_t m)
{
    return i + m * (j + m * k);
}

// The angular frequency in 1/s of a wavenumber in cm^-1.
double angular_frequency(double wavenumber_cm)
{
    return 2.0 * std::numbers::pi * constants::speed_of_light * 100.0 * wavenumber_cm;
}

[[noreturn]] void refuse(const std::string& why)
{
    throw Error("VPT2 needs a minimum: " + why);
}

// The shortest decimal that reads back as the value: a small gradient in a
// large unit stays visible.
std::string shortest(double value)
{
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

void check_minimum(const HarmonicAnalysis& harmonic)
{
    if (!harmonic.stationary)
        refuse("the geometry is not stationary (largest atom gradient " + shortest(harmonic.largest_gradient) +
               " energy/length)");
    if (harmonic.linear) refuse("the geometry is linear");
    if (!harmonic.intensities_omitted.empty()) refuse("the SO2 is linear or its angle undefined");
    std::size_t imaginary = 0;
    for (const double w : harmonic.wavenumbers_cm)
        if (!(w > 0.0)) ++imaginary;
    if (imaginary > 0)
        refuse(std::to_string(imaginary) + " mode(s) imaginary or zero (lowest " +
               std::to_string(harmonic.wavenumbers_cm.front()) + " cm^-1)");
}

// The rotational constants A >= B >= C in cm^-1 and the principal axes (3
// columns, of ascending moment) of the inertia tensor about the centre of mass.
void principal_axes(std::span<const double> geometry, std::span<const double> masses, const Units& units,
                    std::vector<double>& constants_cm, std::vector<double>& axes)
{
    const std::size_t atoms = masses.size();
    double total = 0.0;
    std::array<double, 3> centre{};
    for (std::size_t i = 0; i < atoms; ++i) {
        total += masses[i];
        for (int a = 0; a < 3; ++a) centre[a] += masses[i] * geometry[3 * i + a];
    }
    for (double& c : centre) c /= total;
    axes.assign(9, 0.0);
    for (std::size_t i = 0; i < atoms; ++i) {
        const std::array<double, 3> r = {geometry[3 * i] - centre[0], geometry[3 * i + 1] - centre[1],
                                         geometry[3 * i + 2] - centre[2]};
        const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) axes[a + 3 * b] += masses[i] * ((a == b ? r2 : 0.0) - r[a] * r[b]);
    }
    const std::vector<double> moments = symmetric_eigen(3, axes);
    constants_cm.clear();
    for (const double moment : moments) {
        const double si = moment * constants::atomic_mass_unit * units.length_m * units.length_m;
        constants_cm.push_back(reduced_planck / (4.0 * std::numbers::pi * constants::speed_of_light * 100.0 * si));
    }
}

// zeta^a_ij = e_a . sum_atoms l_i x l_j of the mass-weighted modes.
std::vector<double> coriolis_constants(const std::vector<double>& modes, std::size_t m, std::size_t atoms,
                                       const std::vector<double>& axes)
{
    const std::size_t n = 3 * atoms;
    std::vector<double> zeta(3 * m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) {
            std::array<double, 3> cross{};
            for (std::size_t atom = 0; atom < atoms; ++atom) {
                const double* u = modes.data() + i * n + 3 * atom;
                const double* v = modes.data() + j * n + 3 * atom;
                cross[0] += u[1] * v[2] - u[2] * v[1];
                cross[1] += u[2] * v[0] - u[0] * v[2];
                cross[2] += u[0] * v[1] - u[1] * v[0];
            }
            for (std::size_t a = 0; a < 3; ++a)
                zeta[index3(i, j, a, m)] =
                    axes[0 + 3 * a] * cross[0] + axes[1 + 3 * a] * cross[1] + axes[2 + 3 * a] * cross[2];
        }
    return zeta;
}

// The Hessians at every displaced geometry, one batch of gradients: for
// geometry p, its columns by central differences of step `step` with the
// stencil. Returns points x (n x n) Hessians, symmetrised.
std::vector<double> hessians_at(const VibrationModel& model, const std::vector<double>& points, std::size_t n,
                                double step, Stencil stencil)
{
    const std::size_t count = points.size() / n;
    const bool four = stencil == Stencil::four_point;
    const std::size_t sides = four ? 4 : 2;
    const double offsets[4] = {step, -step, 2.0 * step, -2.0 * step};
    std::vector<double> displaced(count * sides * n * n);
    for (std::size_t p = 0; p < count; ++p)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t side = 0; side < sides; ++side) {
                double* x = displaced.data() + ((p * n + j) * sides + side) * n;
                std::copy(points.begin() + p * n, points.begin() + (p + 1) * n, x);
                x[j] += offsets[side];
            }
    std::vector<double> energies(count * sides * n);
    std::vector<double> gradients(displaced.size());
    model_energies_gradients(model, displaced, energies, gradients);

    std::vector<double> hessians(count * n * n);
    for (std::size_t p = 0; p < count; ++p) {
        double* hessian = hessians.data() + p * n * n;
        for (std::size_t j = 0; j < n; ++j) {
            const double* plus = gradients.data() + (p * n + j) * sides * n;
            const double* minus = plus + n;
            for (std::size_t i = 0; i < n; ++i) {
                double column = (plus[i] - minus[i]) / (2.0 * step);
                if (four) column = (8.0 * (plus[i] - minus[i]) - (plus[2 * n + i] - minus[2 * n + i])) / (12.0 * step);
                hessian[i + n * j] = column;
            }
        }
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j + 1; i < n; ++i) {
                const double mean = 0.5 * (hessian[i + n * j] + hessian[j + n * i]);
                hessian[i + n * j] = mean;
                hessian[j + n * i] = mean;
            }
    }
    return hessians;
}

// A Cartesian Hessian in the dimensionless normal coordinates, cm^-1:
// (hbar / sqrt(w_i w_j)) l_i^T M^-1/2 H M^-1/2 l_j / (h c).
std::vector<double> in_normal_coordinates(const double* hessian, const HarmonicAnalysis& harmonic,
                                          const std::vector<double>& scale)
{
    const std::size_t n = 3 * harmonic.atoms;
    const std::size_t m = harmonic.vibrations;
    std::vector<double> weighted_modes(m * n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t a = 0; a < n; ++a)
            weighted_modes[i * n + a] = harmonic.normal_modes[i * n + a] / std::sqrt(harmonic.masses[a / 3]);
    std::vector<double> hl(n * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t b = 0; b < n; ++b) {
            const double l = weighted_modes[j * n + b];
            for (std::size_t a = 0; a < n; ++a) hl[a + n * j] += hessian[a + n * b] * l;
        }
    std::vector<double> result(m * m, 0.0);
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < m; ++i) {
            double sum = 0.0;
            for (std::size_t a = 0; a < n; ++a) sum += weighted_modes[i * n + a] * hl[a + n * j];
            result[i + m * j] = sum * scale[i] * scale[j];
        }
    return result;
}

// Which triples (i <= j, k) with w_i + w_j ~ w_k are resonant.
struct ResonanceSet {
    std::size_t m = 0;
    std::vector<bool> flags;  // m^3 at index3(min(i, j), max(i, j), k)
    bool operator()(std::size_t i, std::size_t j, std::size_t k) const
    {
        return flags[index3(std::min(i, j), std::max(i, j), k, m)];
    }
};

// 1 unless the denominator w_a + w_b - w_c is a resonant one (then 0: the
// term is left to the diagonalisation of the block).
double kept(const ResonanceSet& resonant, std::size_t a, std::size_t b, std::size_t c)
{
    return resonant(a, b, c) ? 0.0 : 1.0;
}

void check_sizes(std::size_t m, std::span<const double> cubic, std::span<const double> quartic,
                 std::span<const double> rotational, std::span<const double> coriolis)
{
    if (m == 0) throw Error("vpt2_levels: no modes");
    if (cubic.size() != m * m * m || quartic.size() != m * m)
        throw Error("vpt2_levels: " + std::to_string(m) + " modes need " + std::to_string(m * m * m) +
                    " cubic and " + std::to_string(m * m) + " quartic constants");
    if (!(rotational.empty() && coriolis.empty()) && (rotational.size() != 3 || coriolis.size() != 3 * m * m))
        throw Error("vpt2_levels: the rotational constants need 3 values and the Coriolis constants 3 m^2");
}

}  // namespace

AnharmonicAnalysis vpt2_levels(std::span<const double> w, std::span<const double> phi3,
                               std::span<const double> phi4, std::span<const double> rotational,
                               std::span<const double> zeta, double resonance_gap_cm)
{
    const std::size_t m = w.size();
    check_sizes(m, phi3, phi4, rotational, zeta);
    for (const double wi : w)
        if (!(wi > 0.0 && std::isfinite(wi))) refuse("a harmonic wavenumber is " + std::to_string(wi));
    if (!(std::isfinite(resonance_gap_cm) && resonance_gap_cm >= 0.0))
        throw Error("vpt2_levels: the resonance gap is " + std::to_string(resonance_gap_cm) + ", not 0 or positive");
    const double gap_limit = resonance_gap_cm > 0.0 ? resonance_gap_cm : default_resonance_gap_cm;

    AnharmonicAnalysis r;
    r.modes = m;
    r.wavenumbers_cm.assign(w.begin(), w.end());
    r.cubic_cm.assign(phi3.begin(), phi3.end());
    r.quartic_cm.assign(phi4.begin(), phi4.end());
    r.rotational_constants_cm.assign(rotational.begin(), rotational.end());
    r.coriolis.assign(zeta.begin(), zeta.end());
    const auto c3 = [&](std::size_t i, std::size_t j, std::size_t k) { return phi3[index3(i, j, k, m)]; };
    const auto c4 = [&](std::size_t i, std::size_t j) { return phi4[i + m * j]; };

    // Fermi resonances: w_i + w_j ~ w_k within the gap, and the Martin
    // estimate W^4 / |gap|^3 at least 1 cm^-1, with W the coupling
    // <1_k|H|2_i> = phi_iik / 4 or <1_k|H|1_i 1_j> = phi_ijk / (2 sqrt 2).
    ResonanceSet resonant{m, std::vector<bool>(m * m * m, false)};
    for (std::size_t k = 0; k < m; ++k)
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i; j < m; ++j) {
                if (i == k || j == k) continue;
                const double gap = w[i] + w[j] - w[k];
                if (!(std::abs(gap) < gap_limit)) continue;
                const double coupling = i == j ? c3(i, i, k) / 4.0 : c3(i, j, k) / (2.0 * std::numbers::sqrt2);
                const double estimate = std::pow(coupling, 4) / std::pow(std::abs(gap), 3);
                if (!(estimate >= martin_threshold_cm)) continue;
                resonant.flags[index3(i, j, k, m)] = true;
                r.resonances.push_back(
                    {i == j ? ResonanceKind::fermi_one : ResonanceKind::fermi_two, i, j, k, gap, coupling});
            }

    // The anharmonic constants, deperturbed: the resonant denominators left out.
    r.x_cm.assign(m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double x = c4(i, i) / 16.0;
        for (std::size_t k = 0; k < m; ++k) {
            const double p2 = c3(i, i, k) * c3(i, i, k);
            // -(p2/16) (8 w_i^2 - 3 w_k^2) / (w_k (4 w_i^2 - w_k^2)) by partial fractions.
            x -= p2 / 16.0 * (2.0 / w[k] + 0.5 / (2.0 * w[i] + w[k]));
            x += kept(resonant, i, i, k) * p2 / (32.0 * (2.0 * w[i] - w[k]));
        }
        r.x_cm[i + m * i] = x;
        for (std::size_t j = i + 1; j < m; ++j) {
            double y = c4(i, j) / 4.0;
            for (std::size_t l = 0; l < m; ++l) {
                y -= c3(i, i, l) * c3(j, j, l) / (4.0 * w[l]);
                // -(phi_ijl^2 / 2) w_l (w_l^2 - w_i^2 - w_j^2) / Delta_ijl by partial fractions.
                const double p2 = c3(i, j, l) * c3(i, j, l);
                y += p2 / 8.0 *
                     (-1.0 / (w[i] + w[j] + w[l]) + kept(resonant, i, j, l) / (w[i] + w[j] - w[l]) -
                      kept(resonant, i, l, j) / (w[i] + w[l] - w[j]) - kept(resonant, j, l, i) / (w[j] + w[l] - w[i]));
            }
            if (!zeta.empty())
                for (std::size_t a = 0; a < 3; ++a) {
                    const double z = zeta[index3(i, j, a, m)];
                    y += rotational[a] * z * z * (w[i] / w[j] + w[j] / w[i]);
                }
            r.x_cm[i + m * j] = y;
            r.x_cm[j + m * i] = y;
        }
    }

    // G0, the constant term, with the same denominators left out (in the
    // zero-point energy the resonant terms of G0 and of the x's cancel).
    double g0 = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        g0 += c4(i, i) / 64.0 - 7.0 / 576.0 * c3(i, i, i) * c3(i, i, i) / w[i];
        for (std::size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const double p2 = c3(i, i, j) * c3(i, i, j);
            // 3/64 phi_iij^2 w_j / (4 w_i^2 - w_j^2).
            g0 += 3.0 / 128.0 * p2 * (kept(resonant, i, i, j) / (2.0 * w[i] - w[j]) - 1.0 / (2.0 * w[i] + w[j]));
        }
        for (std::size_t j = i + 1; j < m; ++j)
            for (std::size_t k = j + 1; k < m; ++k) {
                const double p2 = c3(i, j, k) * c3(i, j, k);
                // -1/4 phi_ijk^2 w_i w_j w_k / Delta_ijk.
                g0 -= p2 / 32.0 *
                      (1.0 / (w[i] + w[j] + w[k]) - kept(resonant, i, j, k) / (w[i] + w[j] - w[k]) -
                       kept(resonant, i, k, j) / (w[i] + w[k] - w[j]) - kept(resonant, j, k, i) / (w[j] + w[k] - w[i]));
            }
    }
    if (!zeta.empty())
        for (std::size_t a = 0; a < 3; ++a) {
            double squares = 0.0;
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = i + 1; j < m; ++j) squares += zeta[index3(i, j, a, m)] * zeta[index3(i, j, a, m)];
            g0 -= rotational[a] * (1.0 + 2.0 * squares) / 4.0;
        }
    r.zero_point_constant_cm = g0;
    r.zero_point_cm = g0;
    for (std::size_t i = 0; i < m; ++i) {
        r.zero_point_cm += w[i] / 2.0;
        for (std::size_t j = i; j < m; ++j) r.zero_point_cm += r.x_cm[i + m * j] / 4.0;
    }

    // The levels from the x's; then each resonant block diagonalised.
    r.fundamentals_cm.assign(m, 0.0);
    r.overtones_cm.assign(m, 0.0);
    r.combinations_cm.assign(m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double others = 0.0;
        for (std::size_t j = 0; j < m; ++j)
            if (j != i) others += r.x_cm[i + m * j];
        r.fundamentals_cm[i] = w[i] + 2.0 * r.x_cm[i + m * i] + others / 2.0;
        r.overtones_cm[i] = 2.0 * w[i] + 6.0 * r.x_cm[i + m * i] + others;
    }
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            if (j != i) r.combinations_cm[i + m * j] = r.fundamentals_cm[i] + r.fundamentals_cm[j] + r.x_cm[i + m * j];

    r.resonant.assign(m, false);
    for (std::size_t k = 0; k < m; ++k) {
        // The block of 1_k and every state resonant with it.
        std::vector<const Resonance*> partners;
        for (const Resonance& resonance : r.resonances)
            if (resonance.k == k) partners.push_back(&resonance);
        if (partners.empty()) continue;
        const std::size_t size = partners.size() + 1;
        std::vector<double> block(size * size, 0.0);
        const auto partner_level = [&](const Resonance& p) -> double& {
            return p.i == p.j ? r.overtones_cm[p.i] : r.combinations_cm[p.i + m * p.j];
        };
        block[0] = r.fundamentals_cm[k];
        for (std::size_t p = 0; p < partners.size(); ++p) {
            block[(p + 1) * (size + 1)] = partner_level(*partners[p]);
            block[p + 1] = partners[p]->coupling_cm;
            block[(p + 1) * size] = partners[p]->coupling_cm;
        }
        const std::vector<double> levels = symmetric_eigen(size, block);
        // Each state takes the level of the eigenvector with its largest weight.
        const auto level_of = [&](std::size_t state) {
            std::size_t best = 0;
            for (std::size_t v = 1; v < size; ++v)
                if (std::abs(block[state + size * v]) > std::abs(block[state + size * best])) best = v;
            return levels[best];
        };
        r.fundamentals_cm[k] = level_of(0);
        r.resonant[k] = true;
        for (std::size_t p = 0; p < partners.size(); ++p) {
            const double level = level_of(p + 1);
            partner_level(*partners[p]) = level;
            if (partners[p]->i != partners[p]->j) r.combinations_cm[partners[p]->j + m * partners[p]->i] = level;
        }
    }

    // Unreliable: a correction beyond 10% of w, a near-free mode (w below
    // 50 cm^-1) or a quartic well that is not bound.
    r.unreliable.assign(m, false);
    for (std::size_t i = 0; i < m; ++i)
        r.unreliable[i] = !(std::abs(r.fundamentals_cm[i] - w[i]) <= large_correction * w[i]) || w[i] < near_free_cm ||
                          c4(i, i) < unbound_quartic * w[i];
    return r;
}

AnharmonicAnalysis anharmonic_analysis(const VibrationModel& model, std::span<const double> geometry,
                                       const AnharmonicOptions& options)
{
    if (!(std::isfinite(options.step) && options.step >= 0.0))
        throw Error("anharmonic_analysis: the step is " + std::to_string(options.step) + ", not 0 or positive");
    HarmonicAnalysis harmonic = harmonic_analysis(model, geometry, options.harmonic);
    check_minimum(harmonic);
    const std::size_t m = harmonic.vibrations;
    const std::size_t n = 3 * harmonic.atoms;
    const double h = options.step > 0.0 ? options.step : default_step;

    // The Cartesian displacement of q_k = 1 along mode k: sqrt(hbar / w_k)
    // l_k / sqrt(m) in the caller's length units; and the factors
    // (hbar / w_i)^(1/2) / sqrt(h c) that take a mass-weighted Hessian to cm^-1.
    const double length_root_mass = model.units.length_m * std::sqrt(constants::atomic_mass_unit);
    std::vector<double> unit_q(m);
    std::vector<double> scale(m);
    for (std::size_t i = 0; i < m; ++i) {
        const double omega = angular_frequency(harmonic.wavenumbers_cm[i]);
        unit_q[i] = std::sqrt(reduced_planck / omega) / length_root_mass;
        scale[i] = std::sqrt(reduced_planck / omega * model.units.energy_j / (length_root_mass * length_root_mass) /
                             (constants::planck * constants::speed_of_light * 100.0));
    }
    std::vector<double> points(2 * m * n);
    for (std::size_t k = 0; k < m; ++k)
        for (std::size_t side = 0; side < 2; ++side) {
            const double q = side == 0 ? h : -h;
            for (std::size_t a = 0; a < n; ++a)
                points[(2 * k + side) * n + a] = geometry[a] + q * unit_q[k] * harmonic.normal_modes[k * n + a] /
                                                                  std::sqrt(harmonic.masses[a / 3]);
        }
    const std::vector<double> hessians = hessians_at(model, points, n, harmonic.step, harmonic.stencil);
    const std::size_t sides = harmonic.stencil == Stencil::four_point ? 4 : 2;
    const std::vector<double> centre = in_normal_coordinates(harmonic.hessian.data(), harmonic, scale);
    std::vector<std::vector<double>> displaced;
    for (std::size_t p = 0; p < 2 * m; ++p) displaced.push_back(in_normal_coordinates(hessians.data() + p * n * n, harmonic, scale));

    // phi_ijk: (H_ij(h e_k) - H_ij(-h e_k)) / 2h, averaged over the three
    // ways of choosing the difference direction; phi_iikk: (H_ii(h e_k) -
    // 2 H_ii(0) + H_ii(-h e_k)) / h^2, averaged with the same for kk along i.
    const auto first = [&](std::size_t i, std::size_t j, std::size_t k) {
        return (displaced[2 * k][i + m * j] - displaced[2 * k + 1][i + m * j]) / (2.0 * h);
    };
    const auto second = [&](std::size_t i, std::size_t k) {
        return (displaced[2 * k][i + m * i] - 2.0 * centre[i + m * i] + displaced[2 * k + 1][i + m * i]) / (h * h);
    };
    std::vector<double> cubic(m * m * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t k = 0; k < m; ++k)
                cubic[index3(i, j, k, m)] = (first(i, j, k) + first(j, k, i) + first(k, i, j)) / 3.0;
    std::vector<double> quartic(m * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < m; ++k) quartic[i + m * k] = 0.5 * (second(i, k) + second(k, i));

    std::vector<double> rotational;
    std::vector<double> axes;
    principal_axes(geometry, harmonic.masses, model.units, rotational, axes);
    const std::vector<double> zeta = coriolis_constants(harmonic.normal_modes, m, harmonic.atoms, axes);

    AnharmonicAnalysis result =
        vpt2_levels(harmonic.wavenumbers_cm, cubic, quartic, rotational, zeta, options.resonance_gap_cm);
    result.evaluations = 1 + sides * n + 2 * m * sides * n;
    result.harmonic = std::move(harmonic);
    return result;
}

}  // namespace so2w
