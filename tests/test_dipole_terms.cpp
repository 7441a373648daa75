// The one-, two- and three-body dipoles: input columns, agreement of the two
// entry points, rotation covariance in every orientation and the geometries
// that have no frame.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configuration.hpp"
#include "dipole_terms.hpp"
#include "energy_terms.hpp"
#include "orientations.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

class DipoleTerms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::use_small_networks(); }
};

const double root2 = std::sqrt(2.0);

TEST_F(DipoleTerms, MonomerInputColumnsAndBackRotation)
{
    const std::array<double, 9> monomer = {0, 0, 0, 1, 0, -1, 0, 1, 0};
    std::array<double, 10> input{};
    const MoleculeFrame frame = so2_dipole_inputs(monomer, input);
    const std::array<double, 10> expected = {root2, 1.0, std::sqrt(3.0), 1.0, 0.0, root2, 1.0, std::sqrt(3.0), 0.0, 0.0};
    for (std::size_t i = 0; i < input.size(); ++i) EXPECT_TRUE(testing::near(input[i], expected[i], 1e-15, 1e-15)) << i;

    // With body-frame outputs n1 = 1 and n2 = 2 the dipole is (-n2/√2, n1, n2/√2).
    std::array<double, 3> dipole{};
    back_rotate(frame, std::array<double, 3>{1.0, 0.0, 2.0}, dipole);
    EXPECT_TRUE(testing::near(dipole[0], -root2, 1e-15));
    EXPECT_TRUE(testing::near(dipole[1], 1.0, 1e-15));
    EXPECT_TRUE(testing::near(dipole[2], root2, 1e-15));
}

TEST_F(DipoleTerms, DimerInputColumns)
{
    const std::array<double, 18> dimer = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, -1, 2, 0, -1, 1, 1, -2};
    std::array<double, 57> input{};
    so3h2_dipole_inputs(dimer, input);
    const std::array<double, 15> distances = {root2, 1, root2, std::sqrt(5.0), std::sqrt(6.0), 1, root2, std::sqrt(3.0),
                                              2, std::sqrt(3.0), std::sqrt(6.0), std::sqrt(5.0), 1, root2, std::sqrt(3.0)};
    const std::array<std::array<double, 4>, 3> coordinates = {{
        {1, 1, 0, 1},
        {-1 / root2, -1 / root2, 1 / root2, 0},
        {-1 / root2, 0, -3 / root2, -3 / root2},
    }};
    for (std::size_t column = 0; column < 3; ++column) {
        for (std::size_t row = 0; row < 15; ++row)
            EXPECT_EQ(input[19 * column + row], distances[row]) << column << " " << row;
        for (std::size_t row = 0; row < 4; ++row)
            EXPECT_TRUE(testing::near(input[19 * column + 15 + row], coordinates[column][row], 1e-15, 1e-15))
                << column << " " << row;
    }
}

// dms* must equal: inputs, the dipole* entry point, then the back-rotation.
TEST_F(DipoleTerms, GeometryEntryPointsUseThePreparedInputEntryPoints)
{
    for (unsigned seed = 0; seed < 4; ++seed) {
        const std::vector<double> cluster = testing::sample_cluster(seed);
        const std::span<const double, 27> geometry(cluster.data(), 27);

        std::array<double, 10> input1{};
        std::array<double, 2> n1{};
        const MoleculeFrame frame1 = so2_dipole_inputs(geometry.first<9>(), input1);
        dipole_so2(input1, n1);
        std::array<double, 3> expected{}, actual{};
        back_rotate(frame1, std::array<double, 3>{n1[0], 0.0, n1[1]}, expected);
        dms_so2(geometry.first<9>(), actual);
        EXPECT_EQ(actual, expected);

        const std::array<double, 18> dimer = dimer_geometry(geometry, dimer_b_atoms);
        std::array<double, 57> input2{};
        std::array<double, 3> n2{};
        const MoleculeFrame frame2 = so3h2_dipole_inputs(dimer, input2);
        dipole2b_so3h2(input2, n2);
        back_rotate(frame2, n2, expected);
        dms2b_so3h2(dimer, actual);
        EXPECT_EQ(actual, expected);

        std::array<double, 129> input3{};
        std::array<double, 3> n3{};
        const MoleculeFrame frame3 = so4h4_dipole_inputs(geometry, input3);
        dipole3b_so4h4(input3, n3);
        back_rotate(frame3, n3, expected);
        dms3b_so4h4(geometry, actual);
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(DipoleTerms, TrimerFrameIsTheFrameOfDimerA)
{
    const std::vector<double> cluster = testing::sample_cluster(8);
    const std::span<const double, 27> geometry(cluster.data(), 27);
    std::array<double, 57> dimer_input{};
    std::array<double, 129> cluster_input{};
    const MoleculeFrame dimer_frame = so3h2_dipole_inputs(dimer_geometry(geometry, dimer_a_atoms), dimer_input);
    const MoleculeFrame cluster_frame = so4h4_dipole_inputs(geometry, cluster_input);
    EXPECT_EQ(dimer_frame.r1, cluster_frame.r1);
    EXPECT_EQ(dimer_frame.r2, cluster_frame.r2);
    // X of O1, O2, H1, H2 in both; rows 37.. of the trimer column hold
    // atoms 2, 3, 5 (O4), 6, 7, ...; rows 16.. of the dimer column atoms 2, 3, 5, 6.
    EXPECT_EQ(cluster_input[36], dimer_input[15]);
    EXPECT_EQ(cluster_input[37], dimer_input[16]);
    EXPECT_EQ(cluster_input[39], dimer_input[17]);
    EXPECT_EQ(cluster_input[40], dimer_input[18]);
    EXPECT_EQ(cluster_input[2 * 43 - 1], 0.0) << "the last row of the y column is zero";
}

// Rotating (and moving) a geometry rotates each dipole with it.
TEST_F(DipoleTerms, DipolesTurnWithTheGeometryAndIgnoreTranslation)
{
    const std::vector<double> reference = testing::sample_cluster(0);
    const std::span<const double, 27> geometry(reference.data(), 27);
    std::array<double, 3> d1{}, d2{}, d3{};
    dms_so2(geometry.first<9>(), d1);
    dms2b_so3h2(dimer_geometry(geometry, dimer_a_atoms), d2);
    dms3b_so4h4(geometry, d3);

    for (unsigned seed = 1; seed < 6; ++seed) {
        const std::vector<double> moved = testing::sample_cluster(seed);
        const std::span<const double, 27> turned(moved.data(), 27);
        // Recover the rotation from three atoms of the turned copy: it maps
        // the differences of reference atoms onto those of the copy.
        auto difference = [](const std::vector<double>& g, int a, int b) {
            return std::array<double, 3>{g[3 * a] - g[3 * b], g[3 * a + 1] - g[3 * b + 1], g[3 * a + 2] - g[3 * b + 2]};
        };
        auto rotate = [&](const std::array<double, 3>& u) {
            // Solve with the basis of three independent differences.
            const std::array<std::array<double, 3>, 3> from = {difference(reference, 1, 0), difference(reference, 3, 0),
                                                               difference(reference, 4, 0)};
            const std::array<std::array<double, 3>, 3> to = {difference(moved, 1, 0), difference(moved, 3, 0),
                                                             difference(moved, 4, 0)};
            // u = sum c_i from_i  (Cramer), then R u = sum c_i to_i.
            auto det = [](const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
                return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
            };
            const double d = det(from[0], from[1], from[2]);
            const std::array<double, 3> c = {det(u, from[1], from[2]) / d, det(from[0], u, from[2]) / d,
                                             det(from[0], from[1], u) / d};
            std::array<double, 3> result{};
            for (int i = 0; i < 3; ++i) result[i] = c[0] * to[0][i] + c[1] * to[1][i] + c[2] * to[2][i];
            return result;
        };
        std::array<double, 3> e1{}, e2{}, e3{};
        dms_so2(turned.first<9>(), e1);
        dms2b_so3h2(dimer_geometry(turned, dimer_a_atoms), e2);
        dms3b_so4h4(turned, e3);
        const auto r1 = rotate(d1), r2 = rotate(d2), r3 = rotate(d3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(testing::near(e1[i], r1[i], 1e-9, 1e-12)) << seed << " " << i;
            EXPECT_TRUE(testing::near(e2[i], r2[i], 1e-9, 1e-12)) << seed << " " << i;
            EXPECT_TRUE(testing::near(e3[i], r3[i], 1e-9, 1e-12)) << seed << " " << i;
        }
    }
}

// What the orientation tests need of a dipole term: its geometry out of a
// cluster, its axis atom, its dipole and the matching energy.
struct TermOnGeometry {
    const char* name;
    int axis_atom;
    std::vector<double> (*geometry_of)(const std::vector<double>& cluster);
    void (*dipole)(const std::vector<double>& geometry, std::span<double, 3> dipole);
    double (*energy)(const std::vector<double>& geometry);
};

std::vector<double> dimer_of(const std::vector<double>& cluster, const std::array<int, 6>& atoms)
{
    const std::array<double, 18> dimer = dimer_geometry(std::span<const double, 27>(cluster.data(), 27), atoms);
    return {dimer.begin(), dimer.end()};
}

const TermOnGeometry dipole_terms[] = {
    {"dms_so2", 2, [](const std::vector<double>& c) { return std::vector<double>(c.begin(), c.begin() + 9); },
     [](const std::vector<double>& g, std::span<double, 3> d) { dms_so2(std::span<const double, 9>(g.data(), 9), d); },
     [](const std::vector<double>& g) { return f(std::span<const double, 9>(g.data(), 9)); }},
    {"dms2b_so3h2 on dimer A", 4, [](const std::vector<double>& c) { return dimer_of(c, dimer_a_atoms); },
     [](const std::vector<double>& g, std::span<double, 3> d) { dms2b_so3h2(std::span<const double, 18>(g.data(), 18), d); },
     [](const std::vector<double>& g) { return f2b(std::span<const double, 18>(g.data(), 18)); }},
    {"dms2b_so3h2 on dimer B", 4, [](const std::vector<double>& c) { return dimer_of(c, dimer_b_atoms); },
     [](const std::vector<double>& g, std::span<double, 3> d) { dms2b_so3h2(std::span<const double, 18>(g.data(), 18), d); },
     [](const std::vector<double>& g) { return f2b(std::span<const double, 18>(g.data(), 18)); }},
    {"dms3b_so4h4", 4, [](const std::vector<double>& c) { return c; },
     [](const std::vector<double>& g, std::span<double, 3> d) { dms3b_so4h4(std::span<const double, 27>(g.data(), 27), d); },
     [](const std::vector<double>& g) { return f3b(std::span<const double, 27>(g.data(), 27)); }},
};

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// In the orientations where the Euler angles of a frame are singular (and
// just off them), and for a cluster drawn flat in the xy-plane, each dipole
// is finite and is the dipole of the same geometry in a generic orientation
// turned back: mu(Y) = P^T mu(P Y) within 1e-12 of |mu|. The energies, which
// use no frame, agree as well.
TEST_F(DipoleTerms, DipolesTurnWithTheGeometryInEveryOrientation)
{
    std::vector<double> flat = testing::sample_cluster(0);
    for (std::size_t atom = 0; atom < 9; ++atom) flat[3 * atom + 2] = 0.5;

    for (const TermOnGeometry& term : dipole_terms) {
        std::vector<testing::Oriented> cases =
            testing::singular_orientations(term.geometry_of(testing::sample_cluster(3)), term.axis_atom);
        cases.push_back({"a cluster flat in the xy-plane", term.geometry_of(flat)});
        for (std::size_t c = 0; c < cases.size(); ++c) {
            SCOPED_TRACE(std::string(term.name) + ", " + cases[c].name);
            const std::vector<double>& singular = cases[c].geometry;
            const testing::Rotation p = testing::random_rotation(static_cast<unsigned>(c) + 40);
            const std::vector<double> generic = testing::turned(singular, p);

            std::array<double, 3> dipole{}, generic_dipole{};
            term.dipole(singular, dipole);
            term.dipole(generic, generic_dipole);
            const std::array<double, 3> turned_back = testing::times(testing::transposed(p), generic_dipole);
            const double tolerance = 1e-12 * norm(generic_dipole);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_TRUE(std::isfinite(dipole[i])) << "component " << i;
                EXPECT_LE(std::fabs(dipole[i] - turned_back[i]), tolerance)
                    << "component " << i << ": " << dipole[i] << " against " << turned_back[i];
            }
            EXPECT_TRUE(testing::near(term.energy(singular), term.energy(generic), 1e-12, 1e-15));
        }
    }
}

// NaN remains where no molecule-fixed frame exists: the axis atom on S, or
// the plane atom O2 exactly on the line through S and the axis atom (here on
// S, or on the z axis with an axis atom straight above S).
TEST_F(DipoleTerms, NanOnlyWhereNoFrameExists)
{
    const std::vector<double> base = testing::sample_cluster(0);
    struct Case {
        const char* name;
        void (*change)(std::vector<double>& geometry, std::size_t axis);
    };
    const Case cases[] = {
        {"axis atom on S", [](std::vector<double>& g, std::size_t axis) { std::copy_n(&g[0], 3, &g[axis]); }},
        {"O2 on S", [](std::vector<double>& g, std::size_t) { std::copy_n(&g[0], 3, &g[6]); }},
        {"O2 beyond the axis atom, both straight above S",
         [](std::vector<double>& g, std::size_t axis) {
             g[axis] = g[6] = g[0], g[axis + 1] = g[7] = g[1];
             g[axis + 2] = g[2] + 1.5, g[8] = g[2] + 3.0;
         }},
    };
    for (const TermOnGeometry& term : dipole_terms) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(term.name) + ", " + test.name);
            std::vector<double> geometry = term.geometry_of(base);
            test.change(geometry, static_cast<std::size_t>(3 * (term.axis_atom - 1)));
            std::array<double, 3> dipole{};
            term.dipole(geometry, dipole);
            for (const double component : dipole) EXPECT_TRUE(std::isnan(component));
        }
    }
    // Water A's degenerate frame leaves the frame of water B alone.
    std::vector<double> cluster = base;
    std::copy_n(&cluster[0], 3, &cluster[9]);
    std::array<double, 3> dipole{};
    dms2b_so3h2(dimer_geometry(std::span<const double, 27>(cluster.data(), 27), dimer_b_atoms), dipole);
    for (const double component : dipole) EXPECT_TRUE(std::isfinite(component));
}

}  // namespace
}  // namespace so2w
