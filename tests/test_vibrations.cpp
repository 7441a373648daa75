// The vibrational analysis, the dynamics and the spectrum, each against an
// independent computation: the Hessian against second differences of the
// energy alone, the intensities against differences of the dipole along the
// modes, a spring between two atoms against its closed-form frequency and
// intensity, the integrator's energy error against its order, the sampled
// initial points of a purely harmonic model against the canonical and the
// Wigner averages, the spectrum of known cosines and the autocorrelation
// against its direct sum.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_derivatives.hpp"
#include "dipole_terms.hpp"
#include "dynamics.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "error.hpp"
#include "harmonic.hpp"
#include "infrared.hpp"
#include "test_support.hpp"
#include "vibration_model.hpp"

namespace so2w {
namespace {

using testing::near;

// Unit set shared by the tests that do not need a special one. The spring constants and energies
// given as plain numbers below, such as 600 or 700, are in these length and energy units.
const Units angstrom_kcal_debye{units::angstrom, units::kcal_per_mol, units::debye};

// The monomer is the first nine coordinates of the cluster sample, its S, O1 and O2 in that order,
// so both systems contain the same SO2 geometry.
std::vector<double> sample_geometry(System system)
{
    // The network choice is made here, so a test that takes its geometry from this function has
    // the small networks in place before it evaluates a surface.
    testing::use_small_networks();
    const std::vector<double> cluster = testing::sample_cluster();
    if (system == System::cluster) return cluster;
    return {cluster.begin(), cluster.begin() + 9};
}

// Calls the energy functions that return no gradient, which keeps the comparison with the Hessian
// independent of the gradient code. The span must hold at least 9 or 27 values, since `first` does
// not check its length.
double model_energy(System system, std::span<const double> geometry)
{
    if (system == System::monomer) return f(geometry.first<9>());
    return cluster_energy(geometry.first<27>());
}

// Gives 0 for an empty span. The tests use the result as a scale, so that tolerances for elements
// near zero follow the size of the whole matrix or spectrum instead of the units.
double largest_magnitude(std::span<const double> values)
{
    double largest = 0.0;
    for (const double v : values) largest = std::max(largest, std::abs(v));
    return largest;
}

struct SystemCase {
    const char* name;
    System system;
    std::size_t vibrations;
};

// The names go into SCOPED_TRACE, so a failure inside a loop over this table tells which system it
// came from.
const SystemCase system_cases[] = {{"monomer", System::monomer, 3}, {"cluster", System::cluster, 21}};

// Takes the coordinates three at a time, so the size must be a multiple of 3. It differs from the
// largest component: (3, 4, 0, 0, 0, 1) gives 5 here, where `largest_magnitude` gives 4.
double largest_atom_norm(std::span<const double> gradient)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < gradient.size(); i += 3)
        largest = std::max(largest, std::hypot(gradient[i], gradient[i + 1], gradient[i + 2]));
    return largest;
}

// Runs both systems through four projection settings. With 9 or 27 coordinates and 3 or 6 external
// modes, the monomer keeps 6 or 3 vibrations and the cluster 24 or 21.
TEST(HarmonicAnalysis, ProjectsOutTheExternalModesAndKeepsTheVibrations)
{
    // The sample geometries are not stationary (in units of 100 eV the
    // default threshold is 1e-5 per angstrom): by default only the
    // translations are projected out; asked, the rotations too; with a
    // threshold above the largest gradient they count as stationary.
    const Units units{units::angstrom, 100.0 * units::electronvolt, units::debye};
    // Sets the inputs of one analysis beside the mode count and flag it must report. `external` is
    // 3 for translations alone and 6 with the rotations of a bent geometry.
    struct ProjectionCase {
        const char* name;
        bool anywhere;
        double threshold_factor;  // of the largest gradient; 0: the default threshold
        std::size_t external;
        bool stationary;
    };
    // The second row separates two conditions: rotations projected on request leave six external
    // modes while the geometry still counts as not stationary. In the last row the rotations go
    // because the geometry is stationary.
    const ProjectionCase projection_cases[] = {{"default", false, 0.0, 3, false},
                                               {"rotations anywhere", true, 0.0, 6, false},
                                               {"threshold just below", false, 0.999, 3, false},
                                               {"threshold just above", false, 1.001, 6, true}};
    for (const SystemCase& c : system_cases)
        for (const ProjectionCase& p : projection_cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            const std::vector<double> geometry = sample_geometry(c.system);
            const VibrationModel model{c.system, units, {}};
            HarmonicOptions options;
            options.project_rotations_anywhere = p.anywhere;
            // This first analysis is run only for its gradient, which has to be known before the
            // threshold can be set as a fraction of it.
            const double largest = largest_atom_norm(harmonic_analysis(model, geometry).gradient);
            // The factors 0.999 and 1.001 bracket the largest atomic gradient to 0.1 percent, so
            // comparing the threshold with a single component or with the norm of the whole
            // gradient would be noticed. A factor of 0 leaves the option at 0, which selects the
            // default.
            options.stationary_gradient = p.threshold_factor * largest;
            const HarmonicAnalysis analysis = harmonic_analysis(model, geometry, options);
            const std::size_t n = geometry.size();
            const std::size_t vibrations = n - p.external;
            EXPECT_TRUE(near(analysis.largest_gradient, largest_atom_norm(analysis.gradient), 1e-14));
            EXPECT_EQ(analysis.stationary, p.stationary);
            EXPECT_EQ(analysis.rotations_projected, p.external == 6);
            EXPECT_FALSE(analysis.linear);
            EXPECT_EQ(analysis.external_modes, p.external);
            EXPECT_EQ(analysis.vibrations, vibrations);
            EXPECT_EQ(analysis.wavenumbers_cm.size(), vibrations);
            EXPECT_EQ(analysis.intensities_km_mol.size(), vibrations);
            EXPECT_TRUE(analysis.intensities_omitted.empty());
            // The external eigenvalues vanish to rounding, the vibrations do not.
            const double scale = largest_magnitude(analysis.projected_eigenvalues);
            // The cut is relative to the largest eigenvalue because eigenvalues carry the units of
            // energy / (length^2 mass), and in units of 100 eV their numbers are small.
            const auto zero =
                std::count_if(analysis.projected_eigenvalues.begin(), analysis.projected_eigenvalues.end(),
                              [&](double l) { return std::abs(l) < 1e-9 * scale; });
            EXPECT_EQ(static_cast<std::size_t>(zero), p.external);
            // The vibrations are the nonzero eigenvalues of the projected Hessian.
            std::vector<double> nonzero;
            // Filtering keeps the order of the projected eigenvalues, and the comparison below
            // goes index by index, so both lists have to be in the same order.
            for (const double l : analysis.projected_eigenvalues)
                if (std::abs(l) >= 1e-9 * scale) nonzero.push_back(l);
            // Stops the test here on a wrong count, as the loop below indexes `nonzero` up to
            // `vibrations`.
            ASSERT_EQ(nonzero.size(), vibrations);
            for (std::size_t v = 0; v < vibrations; ++v)
                EXPECT_TRUE(near(analysis.eigenvalues[v], nonzero[v], 1e-9, 1e-12 * scale));
            // The modes are orthonormal and orthogonal to the projected space.
            const std::vector<double> external = external_basis(geometry, analysis.masses, p.external == 6);
            ASSERT_EQ(external.size(), p.external * n);
            for (std::size_t v = 0; v < vibrations; ++v) {
                // The overlap is symmetric in v and w, so w up to v covers each pair once, and w
                // == v checks the norm. No mass enters the sum because the modes are in
                // mass-weighted coordinates.
                for (std::size_t w = 0; w <= v; ++w) {
                    double overlap = 0.0;
                    for (std::size_t i = 0; i < n; ++i)
                        overlap += analysis.normal_modes[v * n + i] * analysis.normal_modes[w * n + i];
                    EXPECT_NEAR(overlap, v == w ? 1.0 : 0.0, 1e-12);
                }
                // Any overlap left here would mean that a vibration still carries some overall
                // translation or, where projected, rotation.
                for (std::size_t k = 0; k < p.external; ++k) {
                    double overlap = 0.0;
                    for (std::size_t i = 0; i < n; ++i)
                        overlap += analysis.normal_modes[v * n + i] * external[k * n + i];
                    EXPECT_NEAR(overlap, 0.0, 1e-12);
                }
            }
        }
}

// Turning a linear molecule about its own axis moves no atom, so only two rotations join the three
// translations. Called without its third argument, `external_basis` includes the rotations.
TEST(HarmonicAnalysis, FindsFiveExternalModesOfALinearGeometry)
{
    // S at z = 0.3 with the oxygens 1.43 above and below it on one line parallel to z. The bent
    // geometry differs only in O1's y, 1.2 instead of 0.2.
    const std::vector<double> linear = {0.1, 0.2, 0.3, 0.1, 0.2, 1.73, 0.1, 0.2, -1.13};
    const std::vector<double> bent = {0.1, 0.2, 0.3, 0.1, 1.2, 1.73, 0.1, 0.2, -1.13};
    const std::vector<double> masses = default_masses(System::monomer);
    // The size is the number of vectors times the nine coordinates: 45 for the linear geometry and
    // 54 for the bent one.
    EXPECT_EQ(external_basis(linear, masses).size(), 5u * 9u);
    EXPECT_EQ(external_basis(bent, masses).size(), 6u * 9u);
}

// The matrix under test comes from differences of the analytic gradient, the reference from
// energies alone, so an error in the gradient code shows up as a disagreement.
TEST(HarmonicAnalysis, HessianAgreesWithSecondDifferencesOfTheEnergy)
{
    for (const SystemCase& c : system_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> geometry = sample_geometry(c.system);
        const VibrationModel model{c.system, angstrom_kcal_debye, {}};
        const std::vector<double> hessian = gradient_difference_hessian(model, geometry, 1e-3);
        const std::size_t n = geometry.size();
        const double h = 2e-3;
        std::vector<double> point = geometry;
        // Moves coordinate i by di and j by dj, evaluates, and puts the point back. With i == j
        // both shifts add up on one coordinate, which is what the diagonal elements below rely on.
        const auto energy_at = [&](std::size_t i, double di, std::size_t j, double dj) {
            point[i] += di;
            point[j] += dj;
            const double e = model_energy(c.system, point);
            // Restores by copying, since subtracting the shifts again would leave rounding errors
            // that build up over the many evaluations.
            point = geometry;
            return e;
        };
        const double scale = largest_magnitude(hessian);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                // The mixed central difference. For E = x y the four terms add up to 4 h^2 and the
                // result is 1. On the diagonal it becomes (E(2h) - 2 E(0) + E(-2h)) / (4 h^2), the
                // ordinary second difference with a step of 2h.
                const double second = (energy_at(i, h, j, h) - energy_at(i, h, j, -h) - energy_at(i, -h, j, h) +
                                       energy_at(i, -h, j, -h)) /
                                      (4.0 * h * h);
                EXPECT_TRUE(near(hessian[i + n * j], second, 1e-4, 1e-5 * scale)) << "element " << i << ", " << j;
                // Symmetry is required to the last bit, not within a tolerance: separately
                // differenced columns would agree only approximately.
                EXPECT_EQ(hessian[i + n * j], hessian[j + n * i]);
            }
    }
}

// Displaces the atoms along each normal mode and differences the dipole directly, a route that
// does not pass through the dipole Jacobian behind the reported intensities.
TEST(HarmonicAnalysis, IntensitiesAgreeWithDipoleDifferencesAlongTheModes)
{
    for (const SystemCase& c : system_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> geometry = sample_geometry(c.system);
        const VibrationModel model{c.system, angstrom_kcal_debye, {}};
        const HarmonicAnalysis analysis = harmonic_analysis(model, geometry);
        const std::size_t n = geometry.size();
        const double h = 1e-3;  // in length sqrt(u)
        const double scale = largest_magnitude(analysis.intensities_km_mol);
        for (std::size_t v = 0; v < analysis.vibrations; ++v) {
            std::vector<double> plus = geometry;
            std::vector<double> minus = geometry;
            for (std::size_t i = 0; i < n; ++i) {
                // Turns a step in the mass-weighted coordinate into a Cartesian one by dividing by
                // the square root of the atom's mass; i / 3 picks the atom. A mode component of
                // 0.8 on a mass of 16 u moves that coordinate by 1e-3 * 0.8 / 4 = 2e-4 angstrom.
                const double step = h * analysis.normal_modes[v * n + i] / std::sqrt(analysis.masses[i / 3]);
                plus[i] += step;
                minus[i] -= step;
            }
            const std::array<double, 3> up = model_dipole(model, plus);
            const std::array<double, 3> down = model_dipole(model, minus);
            double squared = 0.0;
            // Squares and sums the three components of d dipole / dQ. The sign of a mode is
            // arbitrary, and squaring makes it drop out.
            for (int a = 0; a < 3; ++a) squared += std::pow((up[a] - down[a]) / (2.0 * h), 2);
            EXPECT_TRUE(near(analysis.intensities_km_mol[v], intensity_km_mol(squared, model.units), 1e-5,
                             1e-7 * scale))
                << "vibration " << v;
        }
    }
}

TEST(HarmonicAnalysis, ConvertsUnitsToWavenumbersAndKilometresPerMole)
{
    // 1 (D / angstrom)^2 / u is 42.2561 km/mol.
    EXPECT_TRUE(near(intensity_km_mol(1.0, angstrom_kcal_debye), 42.2561, 2e-6));
    // A hartree / (bohr^2 u) eigenvalue is 5140.487 cm^-1 squared... as its root.
    const Units atomic{units::bohr, units::hartree, units::atomic_dipole};
    EXPECT_TRUE(near(wavenumber_cm(1.0, atomic), 5140.4871, 1e-6));
    // A negative eigenvalue has an imaginary frequency; it is given as a negative wavenumber of
    // the same size, so no NaN arises from the square root.
    EXPECT_TRUE(near(wavenumber_cm(-1.0, atomic), -5140.4871, 1e-6));
}

// A spring of force constant k between S and O1 and charges +q, -q on them,
// with the surface's own energy, gradient and dipole subtracted: the model
// is the spring alone, a diatomic beside a free atom.
ExtraTerm spring_without_surface(double k, double rest_length, double q)
{
    // Captures k, the rest length and q by value, because the returned term is called after this
    // function has ended.
    return [=](std::span<const double> x, double& energy, std::span<double> gradient, std::span<double, 3> dipole,
               std::span<double>) {
        std::array<double, 9> surface_gradient{};
        // `f_grad` returns the energy and fills the gradient, so one call gives both parts that
        // are subtracted below.
        const double surface = f_grad(x.first<9>(), surface_gradient);
        std::array<double, 3> surface_dipole{};
        dms_so2(x.first<9>(), surface_dipole);
        const std::array<double, 3> d = {x[0] - x[3], x[1] - x[4], x[2] - x[5]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        energy = 0.5 * k * (r - rest_length) * (r - rest_length) - surface;
        // Assigns the cancelling part to all nine coordinates before the spring is added to the
        // first six. O2 therefore gets only the cancellation and ends up free.
        for (std::size_t j = 0; j < 9; ++j) gradient[j] = -surface_gradient[j];
        for (int a = 0; a < 3; ++a) {
            // The derivative of the spring energy along component a, with opposite signs on S and
            // O1 so that the net force is zero. With k = 700 and a stretch of 0.01 its size is 7
            // along the bond. It needs r > 0.
            const double along = k * (r - rest_length) * d[a] / r;
            gradient[a] += along;
            gradient[3 + a] -= along;
            // Charges +q and -q cancel, so this dipole depends only on the S - O1 vector and not
            // on the origin.
            dipole[a] = q * d[a] - surface_dipole[a];
        }
        return false;  // the Jacobian by differences of this dipole
    };
}

// The rest length equals the actual bond length, so the gradient vanishes, the geometry counts as
// stationary and the rotations are projected out too, which leaves three vibrations.
TEST(HarmonicAnalysis, SpringBetweenTwoAtomsHasItsClosedFormFrequencyAndIntensity)
{
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const double r = std::hypot(geometry[0] - geometry[3], geometry[1] - geometry[4], geometry[2] - geometry[5]);
    const double k = 700.0;  // kcal/mol/angstrom^2
    const double q = 0.4;    // e
    const Units units{units::angstrom, units::kcal_per_mol, units::electron_angstrom};
    // The light mass on O1 makes the two ends of the spring very unequal, so swapped or default
    // masses would change the frequency and the reduced mass clearly.
    const std::vector<double> masses = {31.97207, 2.01410, 15.99491};  // an unusual mass on O1
    HarmonicOptions options;
    options.masses = masses;
    const HarmonicAnalysis analysis =
        harmonic_analysis({System::monomer, units, spring_without_surface(k, r, q)}, geometry, options);
    ASSERT_EQ(analysis.vibrations, 3u);
    const double m1 = masses[0];
    const double m2 = masses[1];
    const double mu = m1 * m2 / (m1 + m2);
    // Converts k to J/m^2 and mu to kg before taking the root. Here mu is about 1.895 u and k
    // about 486 J/m^2, which gives roughly 3.93e14 rad/s.
    const double angular = std::sqrt(k * units.energy_j / (units.length_m * units.length_m * mu *
                                                           constants::atomic_mass_unit));
    // The factor 100 turns the speed of light into cm/s, so the result is in cm^-1, about 2087 for
    // these numbers.
    const double expected = angular / (2.0 * std::numbers::pi * constants::speed_of_light * 100.0);
    // The stretch is the one nonzero mode, the highest.
    EXPECT_TRUE(near(analysis.wavenumbers_cm[2], expected, 1e-6));
    // A wavenumber is the root of an eigenvalue, so a bound of 1e-3 on the wavenumber lets
    // rounding leave an eigenvalue of up to 1e-6 of the stretch's.
    EXPECT_LT(std::abs(analysis.wavenumbers_cm[1]), 1e-3 * expected);
    // d dipole / dQ = q / sqrt(mu); the reduced mass of a diatomic's unit
    // mass-weighted mode is (m1 + m2) m1 m2 / (m1^2 + m2^2).
    EXPECT_TRUE(near(analysis.intensities_km_mol[2], intensity_km_mol(q * q / mu, units), 1e-5));
    // This is not the mu of the frequency: with these masses it is about 2.13 u against 1.89 u.
    // The two agree only when the masses are equal.
    EXPECT_TRUE(near(analysis.reduced_masses_u[2], (m1 + m2) * m1 * m2 / (m1 * m1 + m2 * m2), 1e-7));
    // The spring is at rest and the term subtracts the surface energy, so what remains is the
    // rounding of that cancellation.
    EXPECT_TRUE(near(analysis.energy, 0.0, 0.0, 1e-9));
}

// Checks the default threshold just below and just above its value in two unit systems; a
// threshold left unconverted would fail in at least one of them.
TEST(HarmonicAnalysis, CountsAsStationaryUpToTheDefaultThresholdInTheCallersUnits)
{
    // The spring alone, stretched so that its force on S and O1 is a given
    // fraction of 1e-3 eV/angstrom.
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const double r = std::hypot(geometry[0] - geometry[3], geometry[1] - geometry[4], geometry[2] - geometry[5]);
    struct UnitsCase {
        const char* name;
        Units units;
    };
    const UnitsCase units_cases[] = {{"angstrom, kcal/mol", angstrom_kcal_debye},
                                     {"bohr, hartree", {units::bohr, units::hartree, units::atomic_dipole}}};
    for (const UnitsCase& u : units_cases)
        for (const double fraction : {0.9, 1.1}) {
            SCOPED_TRACE(std::string(u.name) + ", " + std::to_string(fraction));
            // Goes through J/m into the caller's units. 1e-3 eV/angstrom is about 0.0231
            // kcal/mol/angstrom, or 1.94e-5 hartree/bohr.
            const double threshold = 1e-3 * units::electronvolt / 1e-10 * u.units.length_m / u.units.energy_j;
            const double k = 1.0;
            // The spring is stretched by fraction * threshold / k, so its force on S and on O1 is
            // fraction * threshold. O2 feels none, which makes this the largest atomic gradient.
            const HarmonicAnalysis analysis = harmonic_analysis(
                {System::monomer, u.units, spring_without_surface(k, r - fraction * threshold / k, 0.1)}, geometry);
            EXPECT_TRUE(near(analysis.largest_gradient, fraction * threshold, 1e-6));
            EXPECT_EQ(analysis.stationary, fraction < 1.0);
            // Below the threshold the rotations are projected along with the translations, six
            // modes in all; above it only the three translations are.
            EXPECT_EQ(analysis.external_modes, fraction < 1.0 ? 6u : 3u);
        }
}

// A term with no energy and a dipole of closed-form Jacobian, which it leaves
// to differences unless `exact`.
ExtraTerm curved_dipole(bool exact)
{
    // The sine has nonzero derivatives of high order, so both stencils leave an error that can be
    // measured. The cubic part alone would be differentiated exactly by a four-point stencil.
    return [exact](std::span<const double> x, double& energy, std::span<double> gradient, std::span<double, 3> dipole,
                   std::span<double> jacobian) {
        energy = 0.0;
        std::fill(gradient.begin(), gradient.end(), 0.0);
        for (std::size_t a = 0; a < 3; ++a) dipole[a] = std::sin(x[a]) * x[3 + a] + 0.1 * std::pow(x[6 + a], 3);
        // Returning false tells the caller that the Jacobian was not filled. An empty span means
        // there is nowhere to write it, even for the exact form.
        if (!exact || jacobian.empty()) return false;
        // Component a depends on only three of the nine coordinates, so the other entries have to
        // be set to zero here.
        std::fill(jacobian.begin(), jacobian.end(), 0.0);
        for (std::size_t a = 0; a < 3; ++a) {
            // The 3 by 9 Jacobian is stored by columns: d dipole_a / d x_j is at a + 3 j. The
            // derivative with respect to y of O1, for example, has a = 1 and j = 4 and sits at 13.
            jacobian[a + 3 * a] = std::cos(x[a]) * x[3 + a];
            jacobian[a + 3 * (3 + a)] = std::sin(x[a]);
            jacobian[a + 3 * (6 + a)] = 0.3 * x[6 + a] * x[6 + a];
        }
        return true;
    };
}

// Both spans must have the same length, as the loop runs over the size of `a` and indexes `b` with
// it.
double largest_difference(std::span<const double> a, std::span<const double> b)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

TEST(HarmonicAnalysis, FourPointDifferencesConvergeAsTheFourthPowerOfTheStep)
{
    // Halving the step divides the error of an order-p difference by 2^p:
    // the Hessian's by the change between successive steps (no exact one),
    // the extra term's dipole Jacobian against its closed form.
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const VibrationModel model{System::monomer, angstrom_kcal_debye, curved_dipole(false)};
    std::vector<double> exact(27);
    // With the closed form supplied the term needs no step. Had it been differenced after all, a
    // step of 1.0 would give a result far off, and the error ratios below would fail.
    model_dipole_jacobian({System::monomer, angstrom_kcal_debye, curved_dipole(true)}, geometry, exact, 1.0);
    struct StencilCase {
        const char* name;
        Stencil stencil;
        double ratio;
    };
    // The ratios are 2^2 = 4 for the second-order stencil and 2^4 = 16 for the fourth-order one.
    const StencilCase stencil_cases[] = {{"two-point", Stencil::two_point, 4.0},
                                         {"four-point", Stencil::four_point, 16.0}};
    for (const StencilCase& c : stencil_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> hessians;
        // With an error of C h^p, the changes between successive steps also have the ratio 2^p.
        // For p = 2 and steps of 8, 4 and 2 that is (64 - 16) / (16 - 4) = 4, for p = 4 it is
        // (4096 - 256) / (256 - 16) = 16.
        for (const double h : {8e-3, 4e-3, 2e-3})
            hessians.push_back(gradient_difference_hessian(model, geometry, h, c.stencil));
        const double hessian_ratio =
            largest_difference(hessians[0], hessians[1]) / largest_difference(hessians[1], hessians[2]);
        std::vector<double> errors;
        // These steps are ten times larger than the Hessian's, which keeps the small four-point
        // error well above the rounding of the dipole differences.
        for (const double h : {0.08, 0.04, 0.02}) {
            std::vector<double> jacobian(27);
            model_dipole_jacobian(model, geometry, jacobian, h, c.stencil);
            errors.push_back(largest_difference(jacobian, exact));
        }
        EXPECT_TRUE(near(hessian_ratio, c.ratio, 0.05));
        for (std::size_t k = 0; k + 1 < errors.size(); ++k)
            EXPECT_TRUE(near(errors[k] / errors[k + 1], c.ratio, 0.05));
        // The analysis records what it used.
        HarmonicOptions options;
        options.stencil = c.stencil;
        const HarmonicAnalysis analysis = harmonic_analysis(model, geometry, options);
        EXPECT_EQ(analysis.stencil, c.stencil);
        // No step was set in the options, so the recorded value is the default one, for both
        // stencils.
        EXPECT_EQ(analysis.step, 1e-4);
    }
}

TEST(HarmonicAnalysis, LeavesTheIntensitiesOutOfALinearOrNearlyLinearSo2)
{
    // Towards linear the dipole surface's Jacobian grows as the inverse of
    // the deviation; the frequencies and modes are still given.
    const std::vector<double> sample = sample_geometry(System::cluster);
    // The S - O1 distance of the sample is used for both bonds, so only the angle and the offset
    // vary between cases.
    const double r = std::hypot(sample[0] - sample[3], sample[1] - sample[4], sample[2] - sample[5]);
    // `omitted` and `linear` are separate because they follow different measures: the first the
    // O-S-O angle within 0.1 degrees, the second the whole geometry's deviation from a line.
    struct LinearCase {
        const char* name;
        System system;
        double degrees;          // O2 bent from 180 towards x
        double offset_angstrom;  // O2 moved along x
        bool omitted;
        bool linear;             // to the external basis's 1e-5
        const char* angle_text;
    };
    // At 0.05 degrees the intensities are omitted although O2 lies about 1e-3 off the line, too
    // far for the external basis to call it linear. A linear SO2 in the cluster is similar: the
    // other atoms make the whole geometry nonlinear. An offset of 1e-6 on a bond of, say, 1.43 is
    // an angle of 4e-5 degrees.
    const LinearCase linear_cases[] = {
        {"monomer, linear", System::monomer, 0.0, 0.0, true, true, "(O-S-O 180.00 degrees)"},
        {"monomer, 1e-6 angstrom off", System::monomer, 0.0, 1e-6, true, true, "(O-S-O 179.99996"},
        {"monomer, 0.05 degrees off", System::monomer, 0.05, 0.0, true, false, "(O-S-O 179.950 degrees)"},
        {"monomer, 1 degree off", System::monomer, 1.0, 0.0, false, false, ""},
        {"cluster, linear SO2", System::cluster, 0.0, 0.0, true, false, "(O-S-O 180.00 degrees)"},
        {"cluster, SO2 1 degree off", System::cluster, 1.0, 0.0, false, false, ""},
    };
    for (const LinearCase& c : linear_cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> geometry = sample;
        // For the monomer this cuts the cluster sample down to the SO2; for the cluster it changes
        // nothing.
        geometry.resize(3 * atom_count(c.system));
        const double delta = c.degrees * std::numbers::pi / 180.0;
        // Puts O1 at a distance r above S along z. S itself and, in the cluster, the atoms after
        // the SO2 stay where the sample has them.
        for (int a = 0; a < 3; ++a) geometry[3 + a] = geometry[a] + (a == 2 ? r : 0.0);
        // O2 goes to r (sin delta, 0, -cos delta) from S, which makes the O-S-O angle 180 degrees
        // minus delta; delta = 0 puts it exactly opposite O1.
        geometry[6] = geometry[0] + r * std::sin(delta) + c.offset_angstrom;
        geometry[7] = geometry[1];
        geometry[8] = geometry[2] - r * std::cos(delta);
        const HarmonicAnalysis analysis = harmonic_analysis({c.system, angstrom_kcal_debye, {}}, geometry);
        EXPECT_EQ(analysis.linear, c.linear);
        // Sizes are checked against the reported count, because the number of vibrations changes
        // with linearity and with how many external modes are projected.
        EXPECT_EQ(analysis.wavenumbers_cm.size(), analysis.vibrations);
        EXPECT_EQ(analysis.normal_modes.size(), analysis.vibrations * geometry.size());
        for (const double w : analysis.wavenumbers_cm) EXPECT_TRUE(std::isfinite(w));
        if (c.omitted) {
            EXPECT_TRUE(analysis.intensities_km_mol.empty());
            EXPECT_TRUE(analysis.dipole_derivatives.empty());
            EXPECT_NE(analysis.intensities_omitted.find("the SO2 is linear to within 0.1 degrees"), std::string::npos)
                << analysis.intensities_omitted;
            EXPECT_NE(analysis.intensities_omitted.find(c.angle_text), std::string::npos)
                << analysis.intensities_omitted;
            // The reason has to stay on one line.
            EXPECT_EQ(analysis.intensities_omitted.find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(analysis.intensities_omitted, "");
            ASSERT_EQ(analysis.intensities_km_mol.size(), analysis.vibrations);
            for (const double i : analysis.intensities_km_mol) EXPECT_TRUE(std::isfinite(i));
        }
    }
    // An O on the S: no angle, no intensities.
    std::vector<double> coincident = sample_geometry(System::monomer);
    // Copies the position of S over that of O1. The bond vector then has no length and the angle
    // no value, which the functions below must report instead of failing.
    std::copy(coincident.begin(), coincident.begin() + 3, coincident.begin() + 3);
    EXPECT_TRUE(std::isnan(so2_angle_degrees(coincident)));
    EXPECT_NE(intensities_omitted_reason(coincident).find("undefined"), std::string::npos);
}

TEST(HarmonicAnalysis, RejectsWrongInputs)
{
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const VibrationModel model{System::monomer, angstrom_kcal_debye, {}};
    // Eight coordinates cannot be three atoms; the size is to be rejected before the surface reads
    // nine.
    EXPECT_THROW(harmonic_analysis(model, std::vector<double>(8, 0.0)), Error);
    HarmonicOptions two_masses;
    // Two masses for three atoms.
    two_masses.masses = {1.0, 2.0};
    EXPECT_THROW(harmonic_analysis(model, geometry, two_masses), Error);
    // Default-constructed units must be refused, so a caller who forgets to set them gets an error
    // and not wrong numbers.
    EXPECT_THROW(harmonic_analysis({System::monomer, Units{}, {}}, geometry), Error);
    HarmonicOptions bad;
    bad.step = -1e-4;
    EXPECT_THROW(harmonic_analysis(model, geometry, bad), Error);
    // Resetting to the defaults before the next bad value leaves one wrong option at a time, so an
    // earlier one cannot cause the throw.
    bad = {};
    bad.stationary_gradient = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(harmonic_analysis(model, geometry, bad), Error);
    bad = {};
    bad.stencil = static_cast<Stencil>(3);
    EXPECT_THROW(harmonic_analysis(model, geometry, bad), Error);
}

// The monomer surface held together by springs on its three pairs (the
// random test networks need not bind it).
ExtraTerm restraining_springs(std::span<const double> reference, double k)
{
    // Copies the reference, since the returned term outlives the call and a captured span could be
    // left pointing at freed memory.
    const std::vector<double> x0(reference.begin(), reference.end());
    return [=](std::span<const double> x, double& energy, std::span<double> gradient, std::span<double, 3> dipole,
               std::span<double>) {
        energy = 0.0;
        // The outputs are cleared first because the loop adds to them, and each atom takes part in
        // two pairs.
        std::fill(gradient.begin(), gradient.end(), 0.0);
        std::fill(dipole.begin(), dipole.end(), 0.0);
        // S-O1, S-O2 and O1-O2. Three distances fix the shape of a triangle, so springs on them
        // hold all three internal coordinates and leave translation and rotation free.
        const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (const auto& pair : pairs) {
            const int i = pair[0];
            const int j = pair[1];
            // One formula measures both the current and the reference length of the pair, so the
            // stretch is exactly zero at the reference geometry.
            const auto length = [&](std::span<const double> g) {
                return std::hypot(g[3 * i] - g[3 * j], g[3 * i + 1] - g[3 * j + 1], g[3 * i + 2] - g[3 * j + 2]);
            };
            const double r = length(x);
            const double stretch = r - length(x0);
            energy += 0.5 * k * stretch * stretch;
            for (int a = 0; a < 3; ++a) {
                const double along = k * stretch * (x[3 * i + a] - x[3 * j + a]) / r;
                gradient[3 * i + a] += along;
                gradient[3 * j + a] -= along;
            }
        }
        return false;
    };
}

// Measured from the first record, not between neighbours, so a slow drift counts as well as an
// oscillation. It needs at least one record.
double largest_energy_error(const Trajectory& trajectory)
{
    double largest = 0.0;
    for (const double e : trajectory.total) largest = std::max(largest, std::abs(e - trajectory.total.front()));
    return largest;
}

// The sample geometries are not stationary, so by default the rotations would stay among the
// vibrations. Initial points are sampled from these modes, and projecting the rotations out leaves
// only internal motion in them.
HarmonicAnalysis modes_everywhere(const VibrationModel& model, std::span<const double> geometry)
{
    HarmonicOptions options;
    options.project_rotations_anywhere = true;
    return harmonic_analysis(model, geometry, options);
}

TEST(Dynamics, EnergyErrorShrinksFourfoldWhenTheStepIsHalved)
{
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const VibrationModel model{System::monomer, angstrom_kcal_debye, restraining_springs(geometry, 600.0)};
    // The runs start from this one point, so their energy errors differ through the time step and
    // not through the sampling.
    const PhasePoint start =
        sample_initial_point(modes_everywhere(model, geometry), geometry, 300.0, Sampling::classical, 5, model.units);
    std::vector<double> errors;
    for (const double dt : {0.4, 0.2, 0.1}) {
        DynamicsOptions options;
        options.time_step_fs = dt;
        // The runs cover the same 200 fs in 500, 1000 and 2000 steps. Rounding matters because a
        // quotient such as 200 / 0.4 may come out just below a whole number, and a plain cast
        // would lose a step.
        options.steps = static_cast<std::size_t>(std::lround(200.0 / dt));
        const Trajectory trajectory = run_trajectory(model, start.positions, start.velocities, options);
        errors.push_back(largest_energy_error(trajectory));
        EXPECT_EQ(trajectory.energy_drift, trajectory.total.back() - trajectory.total.front());
    }
    // Guards the ratios below: an error of zero would mean that nothing had been measured.
    EXPECT_GT(errors[0], 0.0);
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) {
        // Velocity Verlet's energy error goes as the square of the step, so the expected ratio is
        // 4. The bounds are wide because the largest error over a finite run follows that law only
        // approximately.
        const double ratio = errors[i] / errors[i + 1];
        EXPECT_GT(ratio, 3.0) << "step halving " << i;
        EXPECT_LT(ratio, 5.5) << "step halving " << i;
    }
}

TEST(Dynamics, InitialPointsHaveNoMomentumAndNoAngularMomentum)
{
    for (const SystemCase& c : system_cases)
        for (const Sampling sampling : {Sampling::classical, Sampling::wigner}) {
            SCOPED_TRACE(std::string(c.name) + (sampling == Sampling::wigner ? ", wigner" : ", classical"));
            const std::vector<double> geometry = sample_geometry(c.system);
            const HarmonicAnalysis modes = modes_everywhere({c.system, angstrom_kcal_debye, {}}, geometry);
            const PhasePoint point = sample_initial_point(modes, geometry, 250.0, sampling, 42, angstrom_kcal_debye);
            // The point must have moved away from the reference; at the undisplaced geometry the
            // angular momentum check would not test the displaced case.
            ASSERT_NE(point.positions, geometry);
            // About the centre of mass of the displaced geometry.
            const std::vector<double>& masses = modes.masses;
            std::array<double, 3> centre{};
            double total_mass = 0.0;
            for (std::size_t i = 0; i < masses.size(); ++i) {
                total_mass += masses[i];
                for (int a = 0; a < 3; ++a) centre[a] += masses[i] * point.positions[3 * i + a];
            }
            for (double& x : centre) x /= total_mass;
            std::array<double, 3> momentum{};
            std::array<double, 3> angular{};
            for (std::size_t i = 0; i < masses.size(); ++i) {
                const std::array<double, 3> r = {point.positions[3 * i] - centre[0],
                                                 point.positions[3 * i + 1] - centre[1],
                                                 point.positions[3 * i + 2] - centre[2]};
                const double* u = &point.velocities[3 * i];
                for (int a = 0; a < 3; ++a) momentum[a] += masses[i] * u[a];
                // The sum of r x m u over the atoms, with r taken at the displaced positions.
                // Velocities cleared of rotation about the reference geometry alone would leave a
                // remainder here.
                angular[0] += masses[i] * (r[1] * u[2] - r[2] * u[1]);
                angular[1] += masses[i] * (r[2] * u[0] - r[0] * u[2]);
                angular[2] += masses[i] * (r[0] * u[1] - r[1] * u[0]);
            }
            // A velocity times 100, of the order of the momentum of an SO2 (about 64 u) at that
            // speed, so the tolerances below measure rounding relative to the terms that cancel.
            const double scale = largest_magnitude(point.velocities) * 100.0;
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(momentum[a], 0.0, 1e-13 * scale);
                EXPECT_NEAR(angular[a], 0.0, 1e-12 * scale);
            }
        }
    // Classical at zero temperature: at rest at the geometry.
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const HarmonicAnalysis modes = modes_everywhere({System::monomer, angstrom_kcal_debye, {}}, geometry);
    const PhasePoint rest = sample_initial_point(modes, geometry, 0.0, Sampling::classical, 42, angstrom_kcal_debye);
    // Exact equality holds because classical amplitudes vanish at zero temperature. Wigner
    // sampling would keep its zero-point motion and displace the atoms.
    EXPECT_EQ(rest.positions, geometry);
    EXPECT_EQ(rest.velocities, std::vector<double>(9, 0.0));
}

// Three springs on the monomer's pairs linearised about `reference`,
// E = 1/2 sum k (u . (dx_i - dx_j))^2 with u the reference bond direction,
// and the surface's own energy, gradient and dipole subtracted: a purely
// harmonic model whose three vibrations are its normal modes at any
// amplitude, and whose translations and (linearised) rotations are free.
ExtraTerm linear_springs_without_surface(std::span<const double> reference, std::array<double, 3> k)
{
    const std::vector<double> x0(reference.begin(), reference.end());
    return [=](std::span<const double> x, double& energy, std::span<double> gradient, std::span<double, 3> dipole,
               std::span<double>) {
        std::array<double, 9> surface_gradient{};
        // Starts from minus the surface energy, and the gradient and dipole likewise, so that what
        // the springs add below is the whole model.
        energy = -f_grad(x.first<9>(), surface_gradient);
        std::array<double, 3> surface_dipole{};
        dms_so2(x.first<9>(), surface_dipole);
        for (std::size_t j = 0; j < 9; ++j) gradient[j] = -surface_gradient[j];
        for (int a = 0; a < 3; ++a) dipole[a] = -surface_dipole[a];
        const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        for (int p = 0; p < 3; ++p) {
            const int i = pairs[p][0];
            const int j = pairs[p][1];
            std::array<double, 3> u{};
            // The direction comes from the reference and not from x. Being constant, it makes the
            // energy exactly quadratic, and the Hessian is then the same at every geometry.
            for (int a = 0; a < 3; ++a) u[a] = x0[3 * i + a] - x0[3 * j + a];
            const double length = std::hypot(u[0], u[1], u[2]);
            double stretch = 0.0;
            for (int a = 0; a < 3; ++a) {
                u[a] /= length;
                // Projects the relative displacement on the bond direction. Moving atom i by 0.01
                // along u gives a stretch of 0.01 and, with k = 600, an energy of 0.03; a move at
                // right angles gives none, unlike in a spring on the true distance.
                stretch += u[a] * ((x[3 * i + a] - x0[3 * i + a]) - (x[3 * j + a] - x0[3 * j + a]));
            }
            energy += 0.5 * k[p] * stretch * stretch;
            for (int a = 0; a < 3; ++a) {
                // As u does not depend on x, this is the exact derivative, with no term from a
                // turning bond.
                gradient[3 * i + a] += k[p] * stretch * u[a];
                gradient[3 * j + a] -= k[p] * stretch * u[a];
            }
        }
        return false;
    };
}

// Mean and standard error of the mean of a sample.
std::pair<double, double> mean_and_error(const std::vector<double>& sample)
{
    const auto count = static_cast<double>(sample.size());
    double mean = 0.0;
    for (const double x : sample) mean += x;
    mean /= count;
    double squares = 0.0;
    for (const double x : sample) squares += (x - mean) * (x - mean);
    // The variance with count - 1, divided by count for the error of the mean. For 1, 2 and 3 the
    // mean is 2 and the error sqrt(2 / 2 / 3) = 0.577. It needs at least two values.
    return {mean, std::sqrt(squares / (count - 1.0) / count)};
}

TEST(Dynamics, SamplingGivesTheCanonicalAndTheWignerKineticEnergyOfHarmonicModes)
{
    // On a harmonic model the sampled distributions are stationary, so the
    // kinetic energy averaged over the records and the trajectories is the
    // distribution's at any run length: per mode, k T / 2 classically and
    // (hbar omega / 4) coth(hbar omega / 2 k T) from the Wigner distribution.
    // The bounds are 4 standard errors of the trajectories' sample; velocity
    // Verlet's own bias, of order (omega dt)^2 / 8 < 0.1%, is far smaller.
    const std::vector<double> geometry = sample_geometry(System::monomer);
    const VibrationModel model{System::monomer, angstrom_kcal_debye,
                               linear_springs_without_surface(geometry, {600.0, 450.0, 150.0})};
    const HarmonicAnalysis modes = modes_everywhere(model, geometry);
    ASSERT_EQ(modes.vibrations, 3u);
    const double hbar = constants::planck / (2.0 * std::numbers::pi);
    // Turns an eigenvalue in energy / (length^2 u) into s^-2, so that its root is an angular
    // frequency in rad/s.
    const double to_si =
        model.units.energy_j / (model.units.length_m * model.units.length_m * constants::atomic_mass_unit);

    struct Case {
        const char* name;
        Sampling sampling;
        double temperature_k;
    };
    for (const Case& c : {Case{"classical", Sampling::classical, 300.0}, Case{"wigner", Sampling::wigner, 600.0},
                          Case{"wigner, 0 K", Sampling::wigner, 0.0}}) {
        SCOPED_TRACE(c.name);
        const double thermal = constants::boltzmann * c.temperature_k;
        double expected_j = 0.0;
        for (const double eigenvalue : modes.eigenvalues) {
            // A zero or negative eigenvalue has no bound harmonic motion and no real frequency, so
            // the averages computed below would have no meaning.
            ASSERT_GT(eigenvalue, 0.0);
            const double omega = std::sqrt(eigenvalue * to_si);
            // Classically the three modes contribute k T / 2 each whatever their frequency. For
            // Wigner the coth is written as a division by tanh, and at 0 K the divisor is its
            // limit 1, which leaves the zero-point value hbar omega / 4 and avoids dividing by
            // zero.
            if (c.sampling == Sampling::classical)
                expected_j += 0.5 * thermal;
            else
                expected_j += 0.25 * hbar * omega / (thermal > 0.0 ? std::tanh(0.5 * hbar * omega / thermal) : 1.0);
        }
        DynamicsOptions options;
        options.time_step_fs = 0.25;
        // 160 steps of 0.25 fs make 40 fs; a record every 4 steps is one per fs.
        options.steps = 160;
        options.record_every = 4;
        options.temperature_k = c.temperature_k;
        options.sampling = c.sampling;
        options.seed = 17;
        options.trajectories = 400;
        const std::vector<Trajectory> runs = run_dynamics(model, geometry, options);
        // Each trajectory's mean kinetic energy, from its kinetic temperature.
        std::vector<double> kinetic_j;
        std::vector<double> totals;
        for (const Trajectory& run : runs) {
            // Inverts the definition of the kinetic temperature, K = 3/2 k T. The factor 3 counts
            // the three vibrations only, as translation and rotation start without motion.
            kinetic_j.push_back(0.5 * 3.0 * constants::boltzmann * run.mean_kinetic_temperature_k);
            // The first total is the energy of the sampled point itself, before the integrator has
            // added any error.
            totals.push_back(run.total.front());
        }
        const auto [mean, error] = mean_and_error(kinetic_j);
        EXPECT_NEAR(mean, expected_j, 4.0 * error);
        // Without a bound on the error, a sample with a huge spread would pass the check above
        // with almost any mean.
        EXPECT_LT(error, 0.1 * expected_j);
        if (c.sampling == Sampling::classical) {
            const auto [temperature, temperature_error] = mean_and_error([&] {
                std::vector<double> t;
                for (const Trajectory& run : runs) t.push_back(run.mean_kinetic_temperature_k);
                return t;
            }());
            EXPECT_NEAR(temperature, c.temperature_k, 4.0 * temperature_error);
        }
        // A canonical spread of the total energy: classically each mode's
        // energy is exponential with mean k T, so the total's variance is
        // 3 (k T)^2; its error from the sample's fourth moment.
        std::sort(totals.begin(), totals.end());
        // The totals are sorted so that equal ones become neighbours. Two equal energies would
        // mean that two trajectories started from the same random numbers.
        EXPECT_EQ(std::adjacent_find(totals.begin(), totals.end()), totals.end()) << "two trajectories of one energy";
        if (c.sampling == Sampling::classical) {
            const auto [energy_mean, energy_error] = mean_and_error(totals);
            const double kt = thermal / model.units.energy_j;
            // Each mode holds k T on average, half kinetic and half potential. At 300 K, k T is
            // about 0.596 kcal/mol, so the mean is close to 1.79.
            EXPECT_NEAR(energy_mean, 3.0 * kt, 4.0 * energy_error);
            double second = 0.0;
            double fourth = 0.0;
            for (const double e : totals) {
                second += std::pow(e - energy_mean, 2);
                fourth += std::pow(e - energy_mean, 4);
            }
            const auto count = static_cast<double>(totals.size());
            second /= count;
            fourth /= count;
            // The standard error of a variance is sqrt((m4 - m2^2) / n), with m2 and m4 the second
            // and fourth central moments of the sample.
            EXPECT_NEAR(second, 3.0 * kt * kt, 4.0 * std::sqrt((fourth - second * second) / count));
        }
    }
}

TEST(Dynamics, TrajectoriesFollowTheirSeedsOnAnyNumberOfThreads)
{
    const std::vector<double> geometry = sample_geometry(System::cluster);
    const VibrationModel model{System::cluster, angstrom_kcal_debye, {}};
    for (const Sampling sampling : {Sampling::classical, Sampling::wigner}) {
        SCOPED_TRACE(sampling == Sampling::wigner ? "wigner" : "classical");
        DynamicsOptions options;
        // Six steps with a record every two give records at steps 0, 2, 4 and 6, hence the four
        // times and the twelve dipole components expected below.
        options.steps = 6;
        options.record_every = 2;
        options.temperature_k = 200.0;
        options.sampling = sampling;
        options.seed = 9;
        options.trajectories = 3;
        options.threads = 1;
        const std::vector<Trajectory> serial = run_dynamics(model, geometry, options);
        options.threads = 3;
        const std::vector<Trajectory> threaded = run_dynamics(model, geometry, options);
        ASSERT_EQ(serial.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            // The seed of a trajectory depends only on the common seed and its index, so it does
            // not matter which thread runs it or in what order.
            EXPECT_EQ(serial[k].seed, trajectory_seed(9, k));
            EXPECT_EQ(serial[k].time_fs.size(), 4u);
            EXPECT_EQ(serial[k].dipoles.size(), 12u);
            // Compared bit for bit: the thread count may change which thread does the work, but
            // not the arithmetic within a trajectory.
            EXPECT_EQ(serial[k].total, threaded[k].total);
            EXPECT_EQ(serial[k].dipoles, threaded[k].dipoles);
            EXPECT_EQ(serial[k].final_geometry, threaded[k].final_geometry);
            EXPECT_EQ(serial[k].mean_kinetic_temperature_k, threaded[k].mean_kinetic_temperature_k);
        }
        // Guards against every trajectory getting the same seed, which the comparison of serial
        // with threaded runs would not notice.
        EXPECT_NE(serial[0].final_geometry, serial[1].final_geometry);
        EXPECT_NE(serial[0].total.front(), serial[1].total.front());
        // A record every zero steps has no meaning and has to be refused.
        options.record_every = 0;
        EXPECT_THROW(run_dynamics(model, geometry, options), Error);
    }
    EXPECT_NE(trajectory_seed(9, 0), trajectory_seed(10, 0));
}

// About 3.0e-5 cm/fs. A wavenumber times this is a frequency in cycles per fs: 1150 cm^-1 gives
// 0.0345, a period of 29 fs.
constexpr double centimetres_per_fs = constants::speed_of_light * 100.0 * 1e-15;

TEST(IrSpectrum, PeaksAtTheFrequenciesOfASumOfCosines)
{
    const double dt = 0.5;
    const std::size_t records = 4000;  // 2 ps: a resolution of 16.7 cm^-1
    const std::array<double, 3> wavenumbers = {1150.0, 1360.0, 3500.0};
    const std::array<double, 3> amplitudes = {1.0, 0.7, 0.4};
    // Two series of one length, each with its own phases and a constant offset.
    std::vector<double> dipoles;
    for (int series = 0; series < 2; ++series)
        for (std::size_t t = 0; t < records; ++t) {
            const double time = dt * static_cast<double>(t);
            const auto wave = [&](int i) {
                return amplitudes[i] *
                       std::cos(2.0 * std::numbers::pi * centimetres_per_fs * wavenumbers[i] * time + 0.3 * series + i);
            };
            // Each dipole component carries one of the three waves. The offsets 2 and -1 would put
            // a large peak at zero wavenumber if the mean were not removed.
            dipoles.push_back(2.0 + wave(0));
            dipoles.push_back(-1.0 + wave(1));
            dipoles.push_back(wave(2));
        }
    SpectrumOptions options;
    options.time_step_fs = dt;
    const Spectrum spectrum = ir_spectrum(dipoles, 2, records, options);
    // The resolution is one cycle over the whole length of the series, 4000 records of 0.5 fs.
    EXPECT_TRUE(near(spectrum.resolution_cm, 1.0 / (centimetres_per_fs * 2000.0), 1e-12));
    // The grid ends at the highest frequency that the sampling can resolve, one cycle in two time
    // steps, here about 33356 cm^-1.
    EXPECT_TRUE(near(spectrum.wavenumbers_cm.back(), 1.0 / (2.0 * centimetres_per_fs * dt), 1e-12));

    // The three largest local maxima.
    std::vector<std::pair<double, double>> maxima;
    const std::vector<double>& y = spectrum.intensities;
    // The strict comparison on the left and the loose one on the right count a flat top of two
    // equal points once. The end points are left out, as they have only one neighbour.
    for (std::size_t j = 1; j + 1 < y.size(); ++j)
        if (y[j] > y[j - 1] && y[j] >= y[j + 1]) maxima.emplace_back(y[j], spectrum.wavenumbers_cm[j]);
    // The reverse iterators sort by falling intensity, which brings the three strongest maxima to
    // the front.
    std::sort(maxima.rbegin(), maxima.rend());
    ASSERT_GE(maxima.size(), 3u);
    std::vector<double> found = {maxima[0].second, maxima[1].second, maxima[2].second};
    // Back to ascending wavenumber, the order of the expected values; the order by intensity is
    // not checked.
    std::sort(found.begin(), found.end());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(found[i], wavenumbers[i], spectrum.resolution_cm) << "peak " << i;
}

TEST(IrSpectrum, AutocorrelationIsTheDirectSumAveragedOverSeries)
{
    // 37 is not a power of two, and the direct sum below does not wrap around, so a
    // transform-based result must be padded correctly to agree with it.
    const std::size_t records = 37;
    std::vector<double> dipoles(2 * 3 * records);
    // An irregular but reproducible series, with no symmetry between components or series that
    // could hide a mix-up of indices.
    for (std::size_t i = 0; i < dipoles.size(); ++i) dipoles[i] = std::sin(0.7 * static_cast<double>(i * i % 101));
    SpectrumOptions options;
    options.time_step_fs = 1.0;
    const Spectrum spectrum = ir_spectrum(dipoles, 2, records, options);
    ASSERT_EQ(spectrum.autocorrelation.size(), records);
    for (std::size_t k = 0; k < records; ++k) {
        double sum = 0.0;
        for (std::size_t s = 0; s < 2; ++s)
            for (std::size_t a = 0; a < 3; ++a) {
                // The data run over the series, then the records, then x, y and z. `d` points at
                // component a of series s, and its next record is three values further on.
                const double* d = dipoles.data() + 3 * records * s + a;
                double mean = 0.0;
                for (std::size_t t = 0; t < records; ++t) mean += d[3 * t];
                // The mean is taken over the whole record of one component in one series, and not
                // over the two series together.
                mean /= static_cast<double>(records);
                for (std::size_t t = 0; t + k < records; ++t) sum += (d[3 * t] - mean) * (d[3 * (t + k)] - mean);
            }
        // The sum is divided by the number of records at every lag, not by the 37 - k products it
        // holds, and averaged over the two series. The three components are added, not averaged.
        EXPECT_TRUE(near(spectrum.autocorrelation[k], sum / (2.0 * records), 1e-12, 1e-14)) << "lag " << k;
    }
}

TEST(IrSpectrum, QuantumCorrectionsAndTheirInputs)
{
    // At x = h c nu / k T = 1 and x = ln 3 (where exp(-x) = 1/3).
    const double temperature = 300.0;
    // The wavenumber at which h c nu equals k T, about 208.5 cm^-1 at 300 K.
    const double unit = constants::boltzmann * temperature / (constants::planck * constants::speed_of_light * 100.0);
    const double e = std::exp(-1.0);
    struct Case {
        double x, harmonic, standard;
    };
    // The harmonic factor is x / (1 - exp(-x)) and the standard one 2 / (1 + exp(-x)). At x = 1
    // they are 1.582 and 1.462; at x = ln 3 they are ln 3 / (2/3) = 1.648 and 2 / (4/3) = 1.5.
    for (const Case& c : {Case{1.0, 1.0 / (1.0 - e), 2.0 / (1.0 + e)},
                          Case{std::log(3.0), 1.5 * std::log(3.0), 1.5}}) {
        SCOPED_TRACE(c.x);
        EXPECT_TRUE(near(harmonic_quantum_correction(c.x * unit, temperature), c.harmonic, 1e-14));
        EXPECT_TRUE(near(standard_quantum_correction(c.x * unit, temperature), c.standard, 1e-14));
    }
    // At zero the harmonic formula is 0 / 0, and its limit 1 has to be returned exactly.
    EXPECT_EQ(harmonic_quantum_correction(0.0, temperature), 1.0);
    EXPECT_EQ(standard_quantum_correction(0.0, temperature), 1.0);

    std::vector<double> dipoles(3 * 64, 0.0);
    for (std::size_t t = 0; t < 64; ++t) dipoles[3 * t] = std::cos(0.3 * static_cast<double>(t));
    SpectrumOptions options;
    options.time_step_fs = 1.0;
    // Computed before a correction is set, as the reference that the corrected spectra are divided
    // into point by point.
    const Spectrum classical = ir_spectrum(dipoles, 1, 64, options);
    for (const QuantumCorrection correction : {QuantumCorrection::harmonic, QuantumCorrection::standard}) {
        const auto factor = correction == QuantumCorrection::harmonic ? harmonic_quantum_correction
                                                                      : standard_quantum_correction;
        options.correction = correction;
        options.temperature_k = temperature;
        const Spectrum corrected = ir_spectrum(dipoles, 1, 64, options);
        for (std::size_t j = 0; j < classical.intensities.size(); ++j)
            EXPECT_TRUE(near(corrected.intensities[j],
                             classical.intensities[j] * factor(classical.wavenumbers_cm[j], temperature), 1e-14,
                             1e-300));
        // At zero temperature x = h c nu / k T is undefined, so a correction must be refused. The
        // next pass sets the temperature again before it is used.
        options.temperature_k = 0.0;
        EXPECT_THROW(ir_spectrum(dipoles, 1, 64, options), Error);
    }
    // The loop leaves the temperature at 0, so the correction is switched off; the errors below
    // then come from the sizes alone.
    options.correction = QuantumCorrection::none;
    // Two series of 64 records need 384 values, and there are 192.
    EXPECT_THROW(ir_spectrum(dipoles, 2, 64, options), Error);
    // Here the size matches, but a single record is too short for a spectrum.
    EXPECT_THROW(ir_spectrum(std::span<const double>(dipoles).first(3), 1, 1, options), Error);
}

}  // namespace
}  // namespace so2w
