// VPT2 against exact levels: a Morse bond on the monomer (the surface
// cancelled, the other two modes harmonic) against the closed-form Morse
// levels, through the finite differences of the full analysis; models given
// by their force constants against a variational (sinc DVR) calculation in
// the dimensionless normal coordinates, with and without a Fermi resonance;
// the refusals of a geometry that is not a minimum.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anharmonic.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "error.hpp"
#include "harmonic.hpp"
#include "symmetric_eigen.hpp"
#include "test_support.hpp"
#include "vibration_model.hpp"

namespace so2w {
namespace {

const Units angstrom_kcal{units::angstrom, units::kcal_per_mol, units::debye};

double wavenumber_of_angular(double omega)
{
    return omega / (2.0 * std::numbers::pi * constants::speed_of_light * 100.0);
}

double dot(std::span<const double> a, std::span<const double> b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// The monomer with its surface cancelled and, in its place, a Morse bond
// D (1 - exp(-a s))^2 in s = e . (x_O1 - x_S) - r0 (e the reference S->O1
// direction) and harmonic springs (K_j / 2) (u_j . M^1/2 (x - x0))^2 on the
// two mass-weighted directions u_j orthogonal to the bond's mode and to the
// translations and rotations. In rectilinear normal coordinates the bond is
// then exactly a 1-D Morse oscillator, uncoupled from the springs.
struct MorseModel {
    std::vector<double> geometry;
    std::vector<double> masses;
    double depth;  // kcal/mol
    double range;  // 1/angstrom
    std::array<double, 2> springs;  // energy / (length^2 u)
    std::vector<double> directions;  // 2 x 9, mass-weighted, orthonormal

    double wavenumber_cm() const
    {
        const double mu = masses[0] * masses[1] / (masses[0] + masses[1]) * constants::atomic_mass_unit;
        return wavenumber_of_angular(range * 1e10 * std::sqrt(2.0 * depth * units::kcal_per_mol / mu));
    }
    double anharmonicity_cm() const
    {
        const double depth_cm = depth * units::kcal_per_mol / (constants::planck * constants::speed_of_light * 100.0);
        return wavenumber_cm() * wavenumber_cm() / (4.0 * depth_cm);
    }
    double spring_cm(std::size_t j) const
    {
        return wavenumber_of_angular(std::sqrt(springs[j] * units::kcal_per_mol /
                                               (units::angstrom * units::angstrom * constants::atomic_mass_unit)));
    }

    ExtraTerm term() const
    {
        const MorseModel model = *this;
        return [model](std::span<const double> x, double& energy, std::span<double> gradient,
                       std::span<double, 3> dipole, std::span<double>) {
            std::array<double, 9> surface_gradient{};
            energy = -f_grad(x.first<9>(), surface_gradient);
            std::array<double, 3> surface_dipole{};
            dms_so2(x.first<9>(), surface_dipole);
            for (std::size_t j = 0; j < 9; ++j) gradient[j] = -surface_gradient[j];
            for (int a = 0; a < 3; ++a) dipole[a] = -surface_dipole[a];
            const std::vector<double>& x0 = model.geometry;
            std::array<double, 3> e{};
            for (int a = 0; a < 3; ++a) e[a] = x0[3 + a] - x0[a];
            const double r0 = std::sqrt(dot(e, e));
            for (double& c : e) c /= r0;
            double s = -r0;
            for (int a = 0; a < 3; ++a) s += e[a] * (x[3 + a] - x[a]);
            const double decay = std::exp(-model.range * s);
            energy += model.depth * (1.0 - decay) * (1.0 - decay);
            const double slope = 2.0 * model.depth * model.range * (1.0 - decay) * decay;
            for (int a = 0; a < 3; ++a) {
                gradient[a] -= slope * e[a];
                gradient[3 + a] += slope * e[a];
            }
            for (std::size_t j = 0; j < 2; ++j) {
                const double* u = model.directions.data() + 9 * j;
                double along = 0.0;
                for (std::size_t c = 0; c < 9; ++c) along += u[c] * std::sqrt(model.masses[c / 3]) * (x[c] - x0[c]);
                energy += 0.5 * model.springs[j] * along * along;
                for (std::size_t c = 0; c < 9; ++c)
                    gradient[c] += model.springs[j] * along * u[c] * std::sqrt(model.masses[c / 3]);
            }
            return false;
        };
    }
};

// S at the origin, O1 on the x axis, a heavy O2 far out on the y axis: the
// moment of inertia about z is large, so the Coriolis terms (zeta about z
// only, the molecule being planar) are below 0.01 cm^-1.
MorseModel morse_model()
{
    testing::use_small_networks();
    MorseModel model;
    model.geometry = {0.0, 0.0, 0.0, 1.43, 0.0, 0.0, 0.0, 20.0, 0.0};
    model.masses = {masses::sulfur, masses::oxygen, 1000.0};
    model.depth = 85.0;
    model.range = 2.0;
    // The bond's mass-weighted mode, then the complement of it and of the
    // external modes by Gram-Schmidt of the coordinate axes.
    std::vector<double> basis = external_basis(model.geometry, model.masses);
    const double mu = model.masses[0] * model.masses[1] / (model.masses[0] + model.masses[1]);
    std::vector<double> bond(9, 0.0);
    bond[0] = -std::sqrt(mu / model.masses[0]);
    bond[3] = std::sqrt(mu / model.masses[1]);
    basis.insert(basis.end(), bond.begin(), bond.end());
    for (std::size_t axis = 0; axis < 9 && basis.size() < 81; ++axis) {
        std::vector<double> v(9, 0.0);
        v[axis] = 1.0;
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t b = 0; b < basis.size() / 9; ++b) {
                const double overlap = dot(v, {basis.data() + 9 * b, 9});
                for (std::size_t c = 0; c < 9; ++c) v[c] -= overlap * basis[9 * b + c];
            }
        const double norm = std::sqrt(dot(v, v));
        if (norm < 1e-3) continue;
        for (double& c : v) c /= norm;
        basis.insert(basis.end(), v.begin(), v.end());
    }
    model.directions.assign(basis.end() - 18, basis.end());
    // Springs of about 600 and 1600 cm^-1, the bond about 1100 cm^-1.
    const double per_cm = std::pow(2.0 * std::numbers::pi * constants::speed_of_light * 100.0, 2) * units::angstrom *
                          units::angstrom * constants::atomic_mass_unit / units::kcal_per_mol;
    model.springs = {600.0 * 600.0 * per_cm, 1600.0 * 1600.0 * per_cm};
    return model;
}

AnharmonicAnalysis morse_analysis(const MorseModel& morse, double step = 0.0)
{
    AnharmonicOptions options;
    options.harmonic.masses = morse.masses;
    options.step = step;
    return anharmonic_analysis({System::monomer, angstrom_kcal, morse.term()}, morse.geometry, options);
}

TEST(AnharmonicAnalysis, MorseBondHasTheExactMorseLevels)
{
    // Exact: E(v) = w (v + 1/2) - wx (v + 1/2)^2, so nu = w - 2 wx, 2 nu =
    // 2 w - 6 wx, x = -wx and ZPE = w / 2 - wx / 4 (G0 vanishes). At the
    // default step the differences' error in x is about 3e-5 cm^-1 (it is
    // h^2 phi_5-ish, below); the Coriolis terms, below 0.002 cm^-1, are the
    // rest of the bounds.
    const MorseModel morse = morse_model();
    const AnharmonicAnalysis analysis = morse_analysis(morse);
    ASSERT_EQ(analysis.modes, 3u);
    const double w = morse.wavenumber_cm();
    const double wx = morse.anharmonicity_cm();
    // The modes ascend: spring, bond, spring.
    EXPECT_TRUE(testing::near(analysis.harmonic.wavenumbers_cm[0], morse.spring_cm(0), 1e-6));
    EXPECT_TRUE(testing::near(analysis.harmonic.wavenumbers_cm[1], w, 1e-6));
    EXPECT_TRUE(testing::near(analysis.harmonic.wavenumbers_cm[2], morse.spring_cm(1), 1e-6));
    const std::size_t b = 1;
    EXPECT_NEAR(analysis.x_cm[b + 3 * b], -wx, 1e-3);
    EXPECT_NEAR(analysis.fundamentals_cm[b], w - 2.0 * wx, 3e-3);
    EXPECT_NEAR(analysis.overtones_cm[b], 2.0 * w - 6.0 * wx, 6e-3);
    // The springs stay harmonic.
    EXPECT_NEAR(analysis.fundamentals_cm[0], morse.spring_cm(0), 3e-3);
    EXPECT_NEAR(analysis.fundamentals_cm[2], morse.spring_cm(1), 3e-3);
    // The zero-point energy: the exact one plus the springs' and the
    // rotational constant term -sum_a B_a (1 + 2 sum_{i<j} zeta_ij^a^2) / 4.
    double rotation = 0.0;
    for (std::size_t a = 0; a < 3; ++a) {
        double squares = 0.0;
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = i + 1; j < 3; ++j) squares += std::pow(analysis.coriolis[i + 3 * j + 9 * a], 2);
        rotation -= analysis.rotational_constants_cm[a] * (1.0 + 2.0 * squares) / 4.0;
    }
    EXPECT_GT(analysis.rotational_constants_cm[0], 0.1);  // the rotation about the O2 axis
    EXPECT_NEAR(analysis.zero_point_constant_cm - rotation, 0.0, 1e-3);
    EXPECT_NEAR(analysis.zero_point_cm - rotation,
                w / 2.0 - wx / 4.0 + (morse.spring_cm(0) + morse.spring_cm(1)) / 2.0, 3e-3);
    EXPECT_TRUE(analysis.resonances.empty());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(analysis.unreliable[i]);
        EXPECT_FALSE(analysis.resonant[i]);
    }
    EXPECT_EQ(analysis.evaluations, 1 + 18 + 2 * 3 * 18);
}

TEST(AnharmonicAnalysis, ForceConstantErrorFallsAsTheSquareOfTheStep)
{
    // Central differences in q: the error of x_bond, from those of phi_bbb
    // (h^2 phi_5 / 6) and phi_bbbb (h^2 phi_6 / 12), quarters as h halves.
    const MorseModel morse = morse_model();
    const double wx = morse.anharmonicity_cm();
    const double coarse = morse_analysis(morse, 0.2).x_cm[4] + wx;
    const double fine = morse_analysis(morse, 0.1).x_cm[4] + wx;
    EXPECT_GT(std::abs(coarse), 1e-3);
    EXPECT_NEAR(coarse / fine, 4.0, 0.2);
}

TEST(AnharmonicAnalysis, RefusesWhatIsNotAMinimum)
{
    struct RefusalCase {
        const char* name;
        double stretch;        // angstrom, of O1 off the bond's rest length
        double spring_sign;    // of the lower spring
        bool linear;           // O2 on the S-O1 line
        const char* message;
    };
    const RefusalCase cases[] = {{"not stationary", 0.01, 1.0, false, "not stationary"},
                                 {"imaginary mode", 0.0, -1.0, false, "imaginary"},
                                 {"linear SO2", 0.0, 1.0, true, "linear"}};
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        MorseModel morse = morse_model();
        if (c.linear) morse.geometry = {0.0, 0.0, 0.0, 1.43, 0.0, 0.0, -20.0, 0.0, 0.0};
        morse.springs[0] *= c.spring_sign;
        std::vector<double> geometry = morse.geometry;
        geometry[3] += c.stretch;
        AnharmonicOptions options;
        options.harmonic.masses = morse.masses;
        try {
            anharmonic_analysis({System::monomer, angstrom_kcal, morse.term()}, geometry, options);
            ADD_FAILURE() << "no refusal";
        } catch (const Error& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("VPT2 needs a minimum: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

// Two modes in dimensionless normal coordinates: harmonic wavenumbers,
// cubic phi_111, phi_112, phi_122, phi_222 and quartic phi_1111, phi_2222,
// phi_1122 in cm^-1, the anharmonic ones scaled by lambda and lambda^2.
struct TwoModes {
    std::array<double, 2> w;
    std::array<double, 4> cubic;
    std::array<double, 3> quartic;

    TwoModes scaled(double lambda) const
    {
        TwoModes s = *this;
        for (double& c : s.cubic) c *= lambda;
        for (double& c : s.quartic) c *= lambda * lambda;
        return s;
    }
    // phi_ijk, m^3, from the number of 2s among the indices.
    std::vector<double> cubic_constants() const
    {
        std::vector<double> c(8);
        for (std::size_t n = 0; n < 8; ++n) c[n] = cubic[(n & 1) + ((n >> 1) & 1) + ((n >> 2) & 1)];
        return c;
    }
    std::vector<double> quartic_constants() const { return {quartic[0], quartic[2], quartic[2], quartic[1]}; }
    double potential(double q1, double q2) const
    {
        return 0.5 * w[0] * q1 * q1 + 0.5 * w[1] * q2 * q2 + cubic[0] * q1 * q1 * q1 / 6.0 +
               cubic[1] * q1 * q1 * q2 / 2.0 + cubic[2] * q1 * q2 * q2 / 2.0 + cubic[3] * q2 * q2 * q2 / 6.0 +
               quartic[0] * std::pow(q1, 4) / 24.0 + quartic[1] * std::pow(q2, 4) / 24.0 +
               quartic[2] * q1 * q1 * q2 * q2 / 4.0;
    }
    AnharmonicAnalysis vpt2(double resonance_gap_cm = 0.0) const
    {
        return vpt2_levels(w, cubic_constants(), quartic_constants(), {}, {}, resonance_gap_cm);
    }
};

// The lowest levels of H = sum_i (w_i / 2) (p_i^2 + ...) + V in a sinc DVR
// of `points` per mode spaced `spacing` apart (cm^-1, ascending).
std::vector<double> dvr_levels(const TwoModes& model, std::size_t points, double spacing)
{
    const std::size_t size = points * points;
    std::vector<double> hamiltonian(size * size, 0.0);
    const auto kinetic = [&](double w, std::size_t a, std::size_t b) {
        const double d = static_cast<double>(a) - static_cast<double>(b);
        const double sign = (a + b) % 2 == 0 ? 1.0 : -1.0;
        return w / (2.0 * spacing * spacing) * sign * (a == b ? std::numbers::pi * std::numbers::pi / 3.0 : 2.0 / (d * d));
    };
    const auto q = [&](std::size_t a) { return (static_cast<double>(a) - 0.5 * static_cast<double>(points - 1)) * spacing; };
    for (std::size_t a2 = 0; a2 < points; ++a2)
        for (std::size_t a1 = 0; a1 < points; ++a1) {
            const std::size_t row = a1 + points * a2;
            for (std::size_t b1 = 0; b1 < points; ++b1) hamiltonian[row + size * (b1 + points * a2)] += kinetic(model.w[0], a1, b1);
            for (std::size_t b2 = 0; b2 < points; ++b2) hamiltonian[row + size * (a1 + points * b2)] += kinetic(model.w[1], a2, b2);
            hamiltonian[row + size * row] += model.potential(q(a1), q(a2));
        }
    std::vector<double> levels = symmetric_eigen(size, hamiltonian);
    levels.resize(6);
    return levels;
}

constexpr std::size_t dvr_points = 28;
constexpr double dvr_spacing = 12.8 / 28;  // q from -6.2 to 6.2
const TwoModes coupled{{1000.0, 1600.0}, {-300.0, 80.0, -60.0, 120.0}, {40.0, 50.0, 10.0}};
const TwoModes fermi{{1000.0, 2010.0}, {-60.0, 100.0, 20.0, 30.0}, {20.0, 30.0, 5.0}};

TEST(Vpt2Levels, AgreesWithTheVariationalLevelsToFourthOrderInTheCouplings)
{
    // Scaling the cubic constants by lambda and the quartic by lambda^2
    // scales VPT2's error, a fourth-order term, by lambda^4: halving lambda
    // divides it by about 16. The DVR is converged far below these errors.
    struct Errors {
        double zero_point, first, second;
    };
    const auto errors = [](const TwoModes& model) {
        const std::vector<double> e = dvr_levels(model, dvr_points, dvr_spacing);
        const AnharmonicAnalysis a = model.vpt2();
        EXPECT_TRUE(a.resonances.empty());
        return Errors{a.zero_point_cm - e[0], a.fundamentals_cm[0] - (e[1] - e[0]), a.fundamentals_cm[1] - (e[2] - e[0])};
    };
    const Errors full = errors(coupled);
    const Errors half = errors(coupled.scaled(0.5));
    // At lambda = 1 the anharmonic shifts are -17 and 0.4 cm^-1 (VPT2 -2.3 cm^-1 of ZPE).
    EXPECT_LT(std::abs(full.zero_point), 0.1);
    EXPECT_LT(std::abs(full.first), 1.0);
    EXPECT_LT(std::abs(full.second), 0.2);
    for (const auto& [name, ratio] : {std::pair{"zero point", full.zero_point / half.zero_point},
                                      std::pair{"first", full.first / half.first},
                                      std::pair{"second", full.second / half.second}}) {
        SCOPED_TRACE(name);
        EXPECT_GT(ratio, 12.0);
        EXPECT_LT(ratio, 24.0);
    }
}

TEST(Vpt2Levels, FermiResonanceBlockGivesBothLevels)
{
    // 2 w_1 = w_2 - 10 cm^-1 with phi_112 = 100 cm^-1: the states 2_1 and 1_2
    // mix, split by about 2 W = 51 cm^-1; plain VPT2's resonant denominators
    // put them some 40 cm^-1 off.
    const std::vector<double> e = dvr_levels(fermi, dvr_points, dvr_spacing);
    const AnharmonicAnalysis g = fermi.vpt2();
    ASSERT_EQ(g.resonances.size(), 1u);
    const Resonance& r = g.resonances[0];
    EXPECT_EQ(r.kind, ResonanceKind::fermi_one);
    EXPECT_EQ(r.i, 0u);
    EXPECT_EQ(r.j, 0u);
    EXPECT_EQ(r.k, 1u);
    EXPECT_DOUBLE_EQ(r.gap_cm, -10.0);
    EXPECT_DOUBLE_EQ(r.coupling_cm, 25.0);  // phi_112 / 4
    EXPECT_FALSE(g.resonant[0]);
    EXPECT_TRUE(g.resonant[1]);
    const double lower = e[2] - e[0];
    const double upper = e[3] - e[0];
    EXPECT_NEAR(g.fundamentals_cm[0], e[1] - e[0], 0.1);
    EXPECT_NEAR(std::min(g.fundamentals_cm[1], g.overtones_cm[0]), lower, 0.3);
    EXPECT_NEAR(std::max(g.fundamentals_cm[1], g.overtones_cm[0]), upper, 0.3);
    // Without the block (no gap counts as resonant).
    const AnharmonicAnalysis plain = fermi.vpt2(1e-9);
    EXPECT_TRUE(plain.resonances.empty());
    EXPECT_GT(std::abs(plain.fundamentals_cm[1] - upper), 30.0);
    EXPECT_GT(std::abs(plain.overtones_cm[0] - lower), 30.0);
    // The ground state has no resonance: the zero-point energies agree.
    EXPECT_NEAR(g.zero_point_cm, plain.zero_point_cm, 1e-9);
    EXPECT_NEAR(g.zero_point_cm, e[0], 0.01);
}


// The levels of three modes (cubic m^3 and semi-diagonal quartic m x m
// constants) in the product basis of harmonic-oscillator states with at most
// `quanta` quanta in all, ascending: a variational check where a grid in
// three dimensions would be too large.
std::vector<double> oscillator_basis_levels(std::span<const double> w, std::span<const double> cubic,
                                            std::span<const double> quartic, int quanta)
{
    constexpr std::size_t m = 3;
    // <v|q^n|v'> for n up to 4, from q = (a + a^+) / sqrt 2 in a basis with
    // room for the powers.
    const std::size_t k = static_cast<std::size_t>(quanta) + 5;
    std::vector<std::vector<double>> powers(5, std::vector<double>(k * k, 0.0));
    for (std::size_t v = 0; v < k; ++v) powers[0][v + k * v] = 1.0;
    for (std::size_t v = 0; v + 1 < k; ++v)
        powers[1][v + k * (v + 1)] = powers[1][v + 1 + k * v] = std::sqrt(0.5 * static_cast<double>(v + 1));
    for (std::size_t n = 2; n <= 4; ++n)
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t l = 0; l < k; ++l)
                for (std::size_t i = 0; i < k; ++i) powers[n][i + k * j] += powers[n - 1][i + k * l] * powers[1][l + k * j];
    // The monomials of V: powers of q_1, q_2, q_3 and coefficients phi / prod n!.
    struct Monomial {
        std::array<std::size_t, m> n;
        double coefficient;
    };
    std::vector<Monomial> monomials;
    const double factorial[] = {1.0, 1.0, 2.0, 6.0, 24.0};
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i; j < m; ++j)
            for (std::size_t l = j; l < m; ++l) {
                std::array<std::size_t, m> n{};
                ++n[i], ++n[j], ++n[l];
                monomials.push_back({n, cubic[i + m * (j + m * l)] / (factorial[n[0]] * factorial[n[1]] * factorial[n[2]])});
            }
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i; j < m; ++j) {
            std::array<std::size_t, m> n{};
            n[i] += 2, n[j] += 2;
            monomials.push_back({n, quartic[i + m * j] / (factorial[n[0]] * factorial[n[1]] * factorial[n[2]])});
        }
    std::vector<std::array<std::size_t, m>> states;
    for (int a = 0; a <= quanta; ++a)
        for (int b = 0; a + b <= quanta; ++b)
            for (int c = 0; a + b + c <= quanta; ++c)
                states.push_back({static_cast<std::size_t>(a), static_cast<std::size_t>(b), static_cast<std::size_t>(c)});
    const std::size_t size = states.size();
    std::vector<double> hamiltonian(size * size, 0.0);
    for (std::size_t s = 0; s < size; ++s) {
        for (std::size_t i = 0; i < m; ++i) hamiltonian[s + size * s] += w[i] * (static_cast<double>(states[s][i]) + 0.5);
        for (std::size_t t = 0; t < size; ++t)
            for (const Monomial& term : monomials) {
                double element = term.coefficient;
                for (std::size_t i = 0; i < m; ++i) element *= powers[term.n[i]][states[s][i] + k * states[t][i]];
                hamiltonian[s + size * t] += element;
            }
    }
    return symmetric_eigen(size, hamiltonian);
}

TEST(Vpt2Levels, CombinationResonanceBlockGivesBothLevels)
{
    // w_1 + w_2 = w_3 + 10 cm^-1 with phi_123 = 100 cm^-1: 1_3 and 1_1 1_2 mix
    // through W = phi_123 / (2 sqrt 2).
    const std::vector<double> w = {700.0, 1000.0, 1690.0};
    std::vector<double> cubic(27, 0.0);
    const auto set = [&](std::size_t i, std::size_t j, std::size_t l, double value) {
        const std::size_t p[3] = {i, j, l};
        std::array<std::size_t, 3> order = {0, 1, 2};
        do cubic[p[order[0]] + 3 * (p[order[1]] + 3 * p[order[2]])] = value;
        while (std::next_permutation(order.begin(), order.end()));
    };
    set(0, 1, 2, 100.0);
    set(0, 0, 0, -40.0);
    set(1, 1, 1, -50.0);
    set(2, 2, 2, 60.0);
    set(0, 0, 1, 20.0);
    const std::vector<double> quartic = {10.0, 2.0, 2.0, 2.0, 10.0, 2.0, 2.0, 2.0, 15.0};
    const std::vector<double> e = oscillator_basis_levels(w, cubic, quartic, 14);
    const AnharmonicAnalysis g = vpt2_levels(w, cubic, quartic, {}, {});
    ASSERT_EQ(g.resonances.size(), 1u);
    EXPECT_EQ(g.resonances[0].kind, ResonanceKind::fermi_two);
    EXPECT_EQ(g.resonances[0].k, 2u);
    EXPECT_DOUBLE_EQ(g.resonances[0].coupling_cm, 100.0 / (2.0 * std::numbers::sqrt2));
    EXPECT_TRUE(g.resonant[2]);
    // The two variational levels nearest the pair.
    std::vector<double> near_pair;
    for (const double level : e) near_pair.push_back(level - e[0]);
    std::sort(near_pair.begin(), near_pair.end(),
              [](double a, double b) { return std::abs(a - 1695.0) < std::abs(b - 1695.0); });
    const double lower = std::min(near_pair[0], near_pair[1]);
    const double upper = std::max(near_pair[0], near_pair[1]);
    const double fundamental = g.fundamentals_cm[2];
    const double combination = g.combinations_cm[0 + 3 * 1];
    EXPECT_EQ(combination, g.combinations_cm[1 + 3 * 0]);
    // Within 0.1 cm^-1 (the basis is converged to 1e-12 cm^-1 by 14 quanta);
    // plain VPT2 is 93 cm^-1 off.
    EXPECT_NEAR(std::min(fundamental, combination), lower, 0.3);
    EXPECT_NEAR(std::max(fundamental, combination), upper, 0.3);
    EXPECT_NEAR(g.fundamentals_cm[0], e[1] - e[0], 0.2);
    EXPECT_NEAR(g.zero_point_cm, e[0], 0.05);
    const AnharmonicAnalysis plain = vpt2_levels(w, cubic, quartic, {}, {}, 1e-9);
    EXPECT_GT(std::max(std::abs(plain.fundamentals_cm[2] - lower), std::abs(plain.fundamentals_cm[2] - upper)), 30.0);
}

}  // namespace
}  // namespace so2w
