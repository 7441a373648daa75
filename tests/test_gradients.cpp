// Exact derivatives of the energy and dipole terms: the network backward pass
// on any node layout, the generated reverse mode of the invariants, the
// energies at every level of input and the dipole Jacobians against central
// differences, and the total energy's forces, which carry no net force and
// no net torque.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_derivatives.hpp"
#include "configuration.hpp"
#include "dipole_jacobians.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "frame_gradient.hpp"
#include "invariant_gradients.hpp"
#include "molecule_frame.hpp"
#include "network.hpp"
#include "network_files.hpp"
#include "network_gradient.hpp"
#include "orientations.hpp"
#include "parameter_root.hpp"
#include "so3h2_elements.hpp"
#include "so3h2_raw_sums.hpp"
#include "so4h4_elements.hpp"
#include "so4h4_raw_sums.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

using testing::near;

// Small networks of every set whose input scaling pairs are the ranges of
// their inputs over plausible geometries, as a trained network's are, so
// that the hidden nodes work on the sloped part of the activation rather
// than saturated, where every factor of the chain shows in the gradient.
const std::filesystem::path& use_scaled_small_networks()
{
    static const testing::TemporaryDirectory directory;
    static const std::filesystem::path root = [] {
        const std::filesystem::path geometries = directory / "geometries.xyz";
        const std::filesystem::path weights = directory / "weights";
        testing::make_geometries(geometries, 200, 11);
        std::vector<std::string> arguments = {"-s", "5", "-g", geometries.string()};
        for (const std::string& sizes : testing::small_network_sizes()) arguments.push_back(sizes);
        testing::make_networks(weights, arguments);
        set_parameter_root(weights.string());
        return weights;
    }();
    return root;
}

// d f_a / d x_j of a vector function f by the fourth-order central
// difference (8 (f(x + h) - f(x - h)) - (f(x + 2h) - f(x - 2h))) / (12 h),
// column by column: element a + M j. With h = 1e-4 in coordinates of a few
// angstrom its error is far below the tolerance below.
template <std::size_t M, std::size_t N, class Function>
std::array<double, M * N> central_differences(const std::array<double, N>& x, double h, Function f)
{
    std::array<double, M * N> derivative{};
    for (std::size_t j = 0; j < N; ++j) {
        const auto at = [&](double step) {
            std::array<double, N> moved = x;
            moved[j] += step;
            return f(moved);
        };
        const std::array<double, M> forward1 = at(h), backward1 = at(-h), forward2 = at(2 * h), backward2 = at(-2 * h);
        for (std::size_t a = 0; a < M; ++a)
            derivative[a + M * j] =
                (8.0 * (forward1[a] - backward1[a]) - (forward2[a] - backward2[a])) / (12.0 * h);
    }
    return derivative;
}

// Every analytic component within 1e-7 relative of its difference quotient;
// components near zero within an absolute floor of 1e-9 of the largest.
void expect_derivatives_agree(std::span<const double> analytic, std::span<const double> numeric,
                              const std::string& what)
{
    ASSERT_EQ(analytic.size(), numeric.size());
    double largest = 0.0;
    for (const double d : numeric) largest = std::max(largest, std::fabs(d));
    ASSERT_GT(largest, 0.0) << what << ": the function does not change at all";
    for (std::size_t i = 0; i < analytic.size(); ++i)
        EXPECT_TRUE(near(analytic[i], numeric[i], 1e-7, 1e-9 * largest)) << what << ", component " << i;
}

template <std::size_t N>
std::array<double, N> as_array(std::span<const double> values)
{
    std::array<double, N> a{};
    std::copy(values.begin(), values.begin() + N, a.begin());
    return a;
}

// ---- The network backward pass -------------------------------------------

constexpr NetworkLimits layout_limits{"layouts", 1, 8, 40, 200, 8, "layouts/net."};

// The text of a parameter file with the given layers, node records and
// weights, scaling the inputs from (-1, 2), (0, 3), (0.5, 1.5) and the output
// onto (-3, 5).
std::string parameter_text(const std::vector<int>& layer_sizes, const std::vector<NodeRecord>& records,
                           const std::vector<double>& weights)
{
    const std::array<std::array<double, 2>, 3> input_pairs = {{{-1.0, 2.0}, {0.0, 3.0}, {0.5, 1.5}}};
    NetworkFile file{layer_sizes, static_cast<int>(weights.size()), {}, records, {}};
    for (int i = 0; i < layer_sizes[0]; ++i)
        file.scaling.push_back({std::to_string(input_pairs[i][0]), std::to_string(input_pairs[i][1])});
    file.scaling.push_back({"-3", "5"});
    char number[32];
    for (const double w : weights) {
        std::snprintf(number, sizeof number, "%.17g", w);
        file.weights.push_back(number);
    }
    return network_file_text(file);
}

std::vector<double> random_weights(std::size_t count, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(-1.2, 1.2);
    std::vector<double> weights(count);
    for (double& w : weights) w = uniform(random);
    return weights;
}

struct LayoutCase {
    const char* name;
    std::vector<int> layer_sizes;
    std::vector<NodeRecord> records;
    std::size_t weights;
};

TEST(NetworkBackward, WorkedExampleOneHiddenNode)
{
    // x = 1.5 scales to 0.5; s = 0.75, hidden value 0.6 with slope
    // 1.25^-3 = 0.512; the output mapping onto (10, 20) has slope 5. So the
    // output changes by 1 * 1.5 * 0.512 * 1 * 5 = 3.84 per unit of x.
    const std::string text = "1\n1\n1\n4\n0 2\n10 20\n1 0 1 0\n3 0 3 0\n1.5\n0.0\n1.0\n-0.1\n";
    NetworkSet set(layout_limits);
    set.networks[0] = parse_network(layout_limits, text, "worked example");
    set.init_flag = 1;
    const double x = 1.5;
    std::array<double, 40> y{};
    forward_network(set, 1, &x, y.data());
    ASSERT_TRUE(near(y[4], 17.5, 1e-15));

    std::array<double, 40> adjoint{};
    std::array<double, 1> gradient = {1.0};
    backward_network(set, 1, y.data(), 2.0, adjoint.data(), gradient.data());
    EXPECT_TRUE(near(gradient[0], 1.0 + 2.0 * 3.84, 1e-15)) << "seed times the slope, added";
}

TEST(NetworkBackward, AnyNodeLayoutMatchesCentralDifferences)
{
    const std::vector<LayoutCase> cases = {
        // Inputs 1-3, bias 4, output 5 reading all four.
        {"no hidden layer", {3}, {{1, 1}}, 4},
        // Inputs 1-3, bias 4, nodes 5-8, bias 9, nodes 10-12, bias 13, output 14.
        {"fully connected", {3, 4, 3}, {{1, 1}, {1, 5}, {1, 9}, {1, 13}, {5, 17}, {5, 22}, {5, 27}, {10, 32}}, 35},
        // Nodes 5 and 6 share their weights; node 10 reads the inputs, their
        // bias slot and node 5, node 11 positions 3 to 7 across the layers,
        // node 12 node 10 of its own layer, and the output bias slot 9 on.
        {"irregular", {3, 4, 3}, {{1, 1}, {1, 1}, {1, 5}, {1, 9}, {1, 13}, {3, 18}, {6, 23}, {9, 28}}, 31},
    };
    for (const LayoutCase& c : cases) {
        NetworkSet set(layout_limits);
        set.networks[0] =
            parse_network(layout_limits, parameter_text(c.layer_sizes, c.records, random_weights(c.weights, 3)), c.name);
        set.init_flag = 1;

        const std::array<double, 3> x = {0.3, 1.7, 0.9};
        const auto output = [&](const std::array<double, 3>& input) {
            std::array<double, 40> y{};
            forward_network(set, 1, input.data(), y.data());
            return std::array<double, 1>{y[static_cast<std::size_t>(set.ny(1) - 1)]};
        };
        std::array<double, 40> y{};
        forward_network(set, 1, x.data(), y.data());
        std::array<double, 40> adjoint;
        adjoint.fill(7.0);  // scratch: its content must not matter
        std::array<double, 3> gradient{};
        backward_network(set, 1, y.data(), 1.0, adjoint.data(), gradient.data());
        expect_derivatives_agree(gradient, central_differences<1>(x, 1e-4, output), c.name);
    }
}

// ---- The generated reverse mode of the invariants -------------------------

// fi_*_with_raw_sums gives the vector of fi_* bit for bit, and fi_*_adjoint
// the gradient of sum_k dp[k] p_k(v) for random adjoints dp.
template <std::size_t Variables, std::size_t Elements>
void expect_invariant_adjoint(void (*fi)(std::span<const double, Variables>, std::span<double, Elements>),
                              void (*with_raw_sums)(std::span<const double, Variables>, std::span<double, Elements>,
                                                    std::span<double, Elements>),
                              void (*adjoint)(std::span<const double, Variables>, std::span<const double, Elements>,
                                              std::span<const double, Elements>, std::span<const double, Elements>,
                                              std::span<double, Variables>),
                              const std::string& what)
{
    std::mt19937_64 random(Variables);
    std::uniform_real_distribution<double> uniform(0.2, 1.4);
    std::array<double, Variables> v{};
    for (double& x : v) x = uniform(random);
    std::array<double, Elements> dp{};
    for (double& d : dp) d = uniform(random) - 0.8;

    std::array<double, Elements> raw{};
    std::array<double, Elements> p{};
    with_raw_sums(v, raw, p);
    std::array<double, Elements> expected_p{};
    fi(v, expected_p);
    for (std::size_t k = 0; k < Elements; ++k) ASSERT_EQ(p[k], expected_p[k]) << what << ", element " << k + 1;

    std::array<double, Variables> dv{};
    adjoint(v, raw, p, dp, dv);
    const auto pairing = [&](const std::array<double, Variables>& x) {
        std::array<double, Elements> q{};
        fi(x, q);
        double sum = 0.0;
        for (std::size_t k = 0; k < Elements; ++k) sum += dp[k] * q[k];
        return std::array<double, 1>{sum};
    };
    expect_derivatives_agree(dv, central_differences<1>(v, 1e-5, pairing), what);
}

TEST(InvariantReverseMode, AdjointsMatchCentralDifferences)
{
    expect_invariant_adjoint<15, 58>(fi_so3h2, fi_so3h2_with_raw_sums, fi_so3h2_adjoint, "fi_so3h2");
    expect_invariant_adjoint<36, 727>(fi_so4h4, fi_so4h4_with_raw_sums, fi_so4h4_adjoint, "fi_so4h4");
}

template <std::size_t Elements>
void expect_root_adjoints(const std::array<InvariantElement, Elements>& elements,
                          void (*root_adjoints)(const double*, const double*, const double*, double*),
                          void (*take_roots)(double*), const std::string& what)
{
    std::mt19937_64 random(Elements);
    std::uniform_real_distribution<double> uniform(0.5, 9.0);
    std::array<double, Elements> s{};
    std::array<double, Elements> dp{};
    for (std::size_t k = 0; k < Elements; ++k) s[k] = uniform(random), dp[k] = uniform(random) - 4.0;
    std::array<double, Elements> p = s;
    take_roots(p.data());
    std::array<double, Elements> ds{};
    root_adjoints(s.data(), p.data(), dp.data(), ds.data());
    for (std::size_t k = 0; k < Elements; ++k) {
        // d(s^(1/d))/ds = s^(1/d - 1) / d.
        const double degree = elements[k].degree;
        const double slope = std::pow(s[k], 1.0 / degree - 1.0) / degree;
        EXPECT_TRUE(near(ds[k], dp[k] * slope, 1e-14)) << what << ", element " << k + 1 << ", degree " << degree;
    }
}

TEST(InvariantReverseMode, RootAdjointsFollowTheDegree)
{
    expect_root_adjoints(so3h2_elements, so3h2_root_adjoints, so3h2_take_roots, "so3h2");
    expect_root_adjoints(so4h4_elements, so4h4_root_adjoints, so4h4_take_roots, "so4h4");
}

// ---- Energies -------------------------------------------------------------

class EnergyGradients : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_scaled_small_networks(); }
};

// The gradient entry point returns the term's energy bit for bit, and its
// gradient matches central differences of the term.
template <std::size_t N, class Value, class ValueAndGradient>
void expect_gradient_of(const std::string& what, const std::array<double, N>& x, double h, Value value,
                        ValueAndGradient value_and_gradient)
{
    std::array<double, N> gradient{};
    const double e = value_and_gradient(x, gradient);
    EXPECT_EQ(e, value(x)) << what;
    const auto numeric =
        central_differences<1>(x, h, [&](const std::array<double, N>& y) { return std::array<double, 1>{value(y)}; });
    expect_derivatives_agree(gradient, numeric, what);
}

TEST_F(EnergyGradients, GeometryLevelMatchesCentralDifferences)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        const std::vector<double> cluster_values = testing::sample_cluster(seed);
        const auto cluster = as_array<27>(cluster_values);
        const auto monomer = as_array<9>(cluster_values);
        const std::string at = " at cluster " + std::to_string(seed);
        constexpr double h = 1e-4;

        expect_gradient_of<9>("f" + at, monomer, h, [](const auto& g) { return f(g); },
                              [](const auto& g, auto& gradient) { return f_grad(g, gradient); });
        for (const auto& [name, atoms] : {std::pair{"f2b, dimer A", dimer_a_atoms}, std::pair{"f2b, dimer B", dimer_b_atoms}})
            expect_gradient_of<18>(name + at, dimer_geometry(cluster, atoms), h, [](const auto& g) { return f2b(g); },
                                   [](const auto& g, auto& gradient) { return f2b_grad(g, gradient); });
        expect_gradient_of<27>("f3b" + at, cluster, h, [](const auto& g) { return f3b(g); },
                               [](const auto& g, auto& gradient) { return f3b_grad(g, gradient); });
    }
}

// pes_* and energy_* entry points store the energy in e; adapt them to the
// value / gradient forms above.
template <std::size_t N>
auto stored(void (*entry)(std::span<const double, N>, double&))
{
    return [entry](const std::array<double, N>& x) {
        double e = 0.0;
        entry(x, e);
        return e;
    };
}

template <std::size_t N>
auto stored_with_gradient(void (*entry)(std::span<const double, N>, double&, std::span<double, N>))
{
    return [entry](const std::array<double, N>& x, std::array<double, N>& gradient) {
        double e = 0.0;
        entry(x, e, gradient);
        return e;
    };
}

TEST_F(EnergyGradients, DistanceAndInvariantLevelsMatchCentralDifferences)
{
    const auto cluster = as_array<27>(testing::sample_cluster(4));
    std::array<double, 3> v1{};
    so2_distance_variables(std::span<const double, 9>(cluster.data(), 9), v1);
    std::array<double, 3> p1{};
    fi_so2(v1, p1);
    std::array<double, 15> v2{};
    so3h2_distance_variables(dimer_geometry(cluster, dimer_a_atoms), v2);
    std::array<double, 58> p2{};
    fi_so3h2(v2, p2);
    std::array<double, 36> v3{};
    so4h4_distance_variables(cluster, v3);
    std::array<double, 727> p3{};
    fi_so4h4(v3, p3);

    // A smaller step than for coordinates: the scaling pairs of these inputs
    // are narrow, so the networks curve faster in them.
    constexpr double h = 2e-5;
    expect_gradient_of<3>("pes_so2", v1, h, stored<3>(pes_so2), stored_with_gradient<3>(pes_so2_grad));
    expect_gradient_of<3>("energy_so2", p1, h, stored<3>(energy_so2), stored_with_gradient<3>(energy_so2_grad));
    expect_gradient_of<15>("pes2b_so3h2", v2, h, stored<15>(pes2b_so3h2), stored_with_gradient<15>(pes2b_so3h2_grad));
    expect_gradient_of<58>("energy2b_so3h2", p2, h, stored<58>(energy2b_so3h2),
                           stored_with_gradient<58>(energy2b_so3h2_grad));
    expect_gradient_of<36>("pes3b_so4h4", v3, h, stored<36>(pes3b_so4h4), stored_with_gradient<36>(pes3b_so4h4_grad));
    expect_gradient_of<727>("energy3b_so4h4", p3, h, stored<727>(energy3b_so4h4),
                            stored_with_gradient<727>(energy3b_so4h4_grad));
}

// ---- The molecule-fixed frame ---------------------------------------------

// r2 * r1 of molecule_fixed_frame, column by column.
template <std::size_t Atoms>
std::array<double, 9> frame_product(const std::array<double, 3 * Atoms>& geometry, int axis_atom, int plane_atom)
{
    std::array<double, 3 * Atoms> body{};
    const MoleculeFrame frame = molecule_fixed_frame<Atoms>(geometry, axis_atom, plane_atom, body);
    std::array<double, 9> q{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t m = 0; m < 3; ++m) q[i + 3 * j] += frame.r2[i + 3 * m] * frame.r1[m + 3 * j];
    return q;
}

TEST(FrameGradient, AdjointIsThatOfTheMoleculeFixedFrame)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        // Dimer A: axis atom 4 (the water oxygen), plane atom 3 (O2).
        const std::array<double, 18> geometry = dimer_geometry(as_array<27>(testing::sample_cluster(seed)), dimer_a_atoms);
        const std::array<double, 3> axis = {geometry[9] - geometry[0], geometry[10] - geometry[1], geometry[11] - geometry[2]};
        const std::array<double, 3> plane = {geometry[6] - geometry[0], geometry[7] - geometry[1], geometry[8] - geometry[2]};
        std::array<double, 9> rotation_adjoint{};
        std::mt19937_64 random(seed);
        for (double& a : rotation_adjoint) a = static_cast<double>(random() >> 11) * 0x1.0p-53 - 0.5;
        std::array<double, 3> axis_adjoint{};
        std::array<double, 3> plane_adjoint{};
        add_frame_rotation_adjoint(axis, plane, rotation_adjoint, axis_adjoint, plane_adjoint);
        const auto pairing = [&](const std::array<double, 18>& g) {
            const std::array<double, 9> turned = frame_product<6>(g, 4, 3);
            double sum = 0.0;
            for (std::size_t i = 0; i < 9; ++i) sum += rotation_adjoint[i] * turned[i];
            return std::array<double, 1>{sum};
        };
        const auto numeric = central_differences<1>(geometry, 1e-4, pairing);
        // Offsets from S: S takes minus the sum, the other atoms nothing.
        std::array<double, 18> analytic{};
        for (std::size_t c = 0; c < 3; ++c) {
            analytic[6 + c] = plane_adjoint[c];
            analytic[9 + c] = axis_adjoint[c];
            analytic[c] = -(plane_adjoint[c] + axis_adjoint[c]);
        }
        expect_derivatives_agree(analytic, numeric, "frame rotation adjoint at cluster " + std::to_string(seed));
    }
}

// ---- Dipoles --------------------------------------------------------------

class DipoleJacobians : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_scaled_small_networks(); }
};

// The Jacobian entry point writes the term's dipole bit for bit, and its
// Jacobian matches central differences of the term.
template <std::size_t N>
void expect_jacobian_of(const std::string& what, const std::array<double, N>& x,
                        void (*dipole_of)(std::span<const double, N>, std::span<double, 3>),
                        void (*with_jacobian)(std::span<const double, N>, std::span<double, 3>, std::span<double, 3 * N>))
{
    std::array<double, 3> dipole{};
    std::array<double, 3 * N> jacobian{};
    with_jacobian(x, dipole, jacobian);
    std::array<double, 3> expected{};
    dipole_of(x, expected);
    for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(dipole[a], expected[a]) << what << ", component " << a;

    const auto numeric = central_differences<3>(x, 1e-4, [&](const std::array<double, N>& g) {
        std::array<double, 3> d{};
        dipole_of(g, d);
        return d;
    });
    expect_derivatives_agree(jacobian, numeric, what);
}

TEST_F(DipoleJacobians, MatchCentralDifferences)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        const std::vector<double> cluster_values = testing::sample_cluster(seed);
        const auto cluster = as_array<27>(cluster_values);
        const std::string at = " at cluster " + std::to_string(seed);
        expect_jacobian_of<9>("dms_so2" + at, as_array<9>(cluster_values), dms_so2, dms_so2_jacobian);
        expect_jacobian_of<18>("dms2b_so3h2, dimer A" + at, dimer_geometry(cluster, dimer_a_atoms), dms2b_so3h2,
                               dms2b_so3h2_jacobian);
        expect_jacobian_of<18>("dms2b_so3h2, dimer B" + at, dimer_geometry(cluster, dimer_b_atoms), dms2b_so3h2,
                               dms2b_so3h2_jacobian);
        expect_jacobian_of<27>("dms3b_so4h4" + at, cluster, dms3b_so4h4, dms3b_so4h4_jacobian);
    }
}

// In the orientations where the frame's Euler angles are singular (and just
// off them), each Jacobian matches central differences of its dipole, and
// turns with the geometry: with X = P Y, J(Y) = P^T J(X) (P on every atom's
// block), within 1e-12 of the largest element.
template <std::size_t N>
void expect_jacobian_turns_with_the_geometry(const std::string& what, const std::vector<double>& singular,
                                             unsigned seed,
                                             void (*dipole_of)(std::span<const double, N>, std::span<double, 3>),
                                             void (*with_jacobian)(std::span<const double, N>, std::span<double, 3>,
                                                                   std::span<double, 3 * N>))
{
    const std::array<double, N> y = as_array<N>(singular);
    expect_jacobian_of<N>(what, y, dipole_of, with_jacobian);

    const testing::Rotation p = testing::random_rotation(seed);
    const std::array<double, N> x = as_array<N>(testing::turned(singular, p));
    std::array<double, 3> dipole{};
    std::array<double, 3 * N> jacobian_y{}, jacobian_x{};
    with_jacobian(y, dipole, jacobian_y);
    with_jacobian(x, dipole, jacobian_x);
    double largest = 0.0;
    for (const double element : jacobian_x) largest = std::max(largest, std::fabs(element));
    const testing::Rotation p_transposed = testing::transposed(p);
    for (std::size_t atom = 0; atom < N / 3; ++atom) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Column c of (J_X block of the atom) P, then P^T times it.
            std::array<double, 3> column{};
            for (std::size_t k = 0; k < 3; ++k)
                for (std::size_t a = 0; a < 3; ++a) column[a] += jacobian_x[a + 3 * (3 * atom + k)] * p[k + 3 * c];
            const std::array<double, 3> expected = testing::times(p_transposed, column);
            for (std::size_t a = 0; a < 3; ++a)
                EXPECT_LE(std::fabs(jacobian_y[a + 3 * (3 * atom + c)] - expected[a]), 1e-12 * largest)
                    << what << ", atom " << atom + 1 << ", coordinate " << c << ", component " << a;
        }
    }
}

TEST_F(DipoleJacobians, ExactAndTurningWithTheGeometryInEveryOrientation)
{
    const auto cluster = testing::sample_cluster(3);
    const auto dimer = [&](const std::array<int, 6>& atoms) {
        const std::array<double, 18> d = dimer_geometry(as_array<27>(cluster), atoms);
        return std::vector<double>(d.begin(), d.end());
    };
    unsigned seed = 60;
    for (const auto& oriented : testing::singular_orientations(std::vector<double>(cluster.begin(), cluster.begin() + 9), 2))
        expect_jacobian_turns_with_the_geometry<9>("dms_so2, " + oriented.name, oriented.geometry, ++seed, dms_so2,
                                                   dms_so2_jacobian);
    for (const auto* atoms : {&dimer_a_atoms, &dimer_b_atoms})
        for (const auto& oriented : testing::singular_orientations(dimer(*atoms), 4))
            expect_jacobian_turns_with_the_geometry<18>("dms2b_so3h2, " + oriented.name, oriented.geometry, ++seed,
                                                        dms2b_so3h2, dms2b_so3h2_jacobian);
    for (const auto& oriented : testing::singular_orientations(cluster, 4))
        expect_jacobian_turns_with_the_geometry<27>("dms3b_so4h4, " + oriented.name, oriented.geometry, ++seed,
                                                    dms3b_so4h4, dms3b_so4h4_jacobian);
}

TEST_F(DipoleJacobians, NanWhereNoFrameExists)
{
    // Water A's oxygen on S: the frames of dimer A and of the trimer do not
    // exist, and those dipoles and Jacobians are NaN. The one-body term and
    // dimer B do not use that frame.
    std::array<double, 27> cluster = as_array<27>(testing::sample_cluster(0));
    std::copy_n(&cluster[0], 3, &cluster[9]);
    ClusterDipoleJacobians result;
    cluster_dipole_jacobians(cluster, result);
    for (std::size_t a = 0; a < 3; ++a) {
        ASSERT_TRUE(std::isnan(result.two_body[a]) && std::isnan(result.three_body[a])) << a;
        ASSERT_TRUE(std::isfinite(result.one_body[a])) << a;
    }
    for (std::size_t i = 0; i < 81; ++i) {
        EXPECT_TRUE(std::isnan(result.two_body_jacobian[i])) << "two-body " << i;
        EXPECT_TRUE(std::isnan(result.three_body_jacobian[i])) << "three-body " << i;
        EXPECT_TRUE(std::isfinite(result.one_body_jacobian[i])) << "one-body " << i;
    }
}

// ---- The whole cluster ----------------------------------------------------

class ClusterDerivatives : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_scaled_small_networks(); }
};

TEST_F(ClusterDerivatives, ForcesAreMinusTheGradientOfTheTotalEnergy)
{
    for (const unsigned seed : {1u, 5u}) {
        const auto cluster = as_array<27>(testing::sample_cluster(seed));
        std::array<double, 27> forces{};
        const double e = cluster_energy_forces(cluster, forces);
        EXPECT_EQ(e, cluster_energy(cluster));
        const double terms = (f(std::span<const double, 9>(cluster.data(), 9)) +
                              (f2b(dimer_geometry(cluster, dimer_a_atoms)) + f2b(dimer_geometry(cluster, dimer_b_atoms)))) +
                             f3b(cluster);
        EXPECT_EQ(e, terms);

        std::array<double, 27> gradient{};
        for (std::size_t i = 0; i < 27; ++i) gradient[i] = -forces[i];
        const auto numeric = central_differences<1>(
            cluster, 1e-4, [](const std::array<double, 27>& g) { return std::array<double, 1>{cluster_energy(g)}; });
        expect_derivatives_agree(gradient, numeric, "total energy at cluster " + std::to_string(seed));
    }
}

TEST_F(ClusterDerivatives, ForcesHaveNoNetForceOrTorque)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        const auto cluster = as_array<27>(testing::sample_cluster(seed));
        std::array<double, 27> forces{};
        cluster_energy_forces(cluster, forces);
        std::array<double, 3> net_force{};
        std::array<double, 3> torque{};
        double scale = 0.0;
        for (std::size_t atom = 0; atom < 9; ++atom) {
            const double* x = &cluster[3 * atom];
            const double* F = &forces[3 * atom];
            for (std::size_t c = 0; c < 3; ++c) net_force[c] += F[c];
            torque[0] += x[1] * F[2] - x[2] * F[1];
            torque[1] += x[2] * F[0] - x[0] * F[2];
            torque[2] += x[0] * F[1] - x[1] * F[0];
            for (std::size_t c = 0; c < 3; ++c) scale = std::max(scale, std::fabs(F[c]) * (1.0 + std::fabs(x[c])));
        }
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_LT(std::fabs(net_force[c]), 1e-12 * scale) << "seed " << seed << ", axis " << c;
            EXPECT_LT(std::fabs(torque[c]), 1e-12 * scale) << "seed " << seed << ", axis " << c;
        }
    }
}

TEST_F(ClusterDerivatives, DipoleJacobiansCoverTheAtomsOfEveryTerm)
{
    const auto cluster = as_array<27>(testing::sample_cluster(6));
    ClusterDipoleJacobians result;
    cluster_dipole_jacobians(cluster, result);

    // The dipoles of the results record, as the run driver forms them.
    const auto record_dipoles = [](const std::array<double, 27>& g) {
        std::array<double, 9> d{};
        std::array<double, 3> a{};
        std::array<double, 3> b{};
        dms_so2(std::span<const double, 9>(g.data(), 9), std::span<double, 3>(d.data(), 3));
        dms2b_so3h2(dimer_geometry(g, dimer_a_atoms), a);
        dms2b_so3h2(dimer_geometry(g, dimer_b_atoms), b);
        for (std::size_t c = 0; c < 3; ++c) d[3 + c] = a[c] + b[c];
        dms3b_so4h4(g, std::span<double, 3>(d.data() + 6, 3));
        return d;
    };
    const std::array<double, 9> dipoles = record_dipoles(cluster);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(result.one_body[c], dipoles[c]);
        EXPECT_EQ(result.two_body[c], dipoles[3 + c]);
        EXPECT_EQ(result.three_body[c], dipoles[6 + c]);
    }

    const auto numeric = central_differences<9>(cluster, 1e-4, record_dipoles);
    const std::array<const std::array<double, 81>*, 3> jacobians = {
        &result.one_body_jacobian, &result.two_body_jacobian, &result.three_body_jacobian};
    const char* names[] = {"one-body", "two-body", "three-body"};
    for (std::size_t term = 0; term < 3; ++term) {
        std::array<double, 81> expected{};
        for (std::size_t j = 0; j < 27; ++j)
            for (std::size_t a = 0; a < 3; ++a) expected[a + 3 * j] = numeric[3 * term + a + 9 * j];
        expect_derivatives_agree(*jacobians[term], expected, names[term]);
    }
}

}  // namespace
}  // namespace so2w
