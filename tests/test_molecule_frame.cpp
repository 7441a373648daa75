/*
 * Tests the matrices behind the molecule-fixed frame from the bottom up: rmat, which builds a
 * rotation from Euler angles, then nizhen, which inverts small matrices, then the frame itself and
 * the back-rotation of a dipole out of it. Expected values come from worked numbers or from small
 * matrix helpers written here without the library, so that an error in rmat can't hide in its own
 * check. Matrices are stored column by column throughout. The frame tests turn a geometry into its
 * body frame, turn positions and dipoles back, and compare with the input. Random cases use fixed
 * seeds and so repeat from run to run.
 */
#include "molecule_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "error.hpp"
#include "frame_rotations.hpp"

namespace {

using Matrix3 = std::array<double, 9>;  // column by column
using Vector3 = std::array<double, 3>;

constexpr double pi = std::numbers::pi;

// Row and column count from 0; row 1 of column 2 is m[1 + 3 * 2], element 7.
double element(const Matrix3& m, int row, int column) { return m[row + 3 * column]; }

// Lets a matrix be written in the source as it looks on paper, while the result is stored by
// columns. Passing a row-wise list straight to a Matrix3 would give the transpose, which for a
// rotation is the opposite turn.
Matrix3 from_rows(const std::array<std::array<double, 3>, 3>& rows)
{
    Matrix3 m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i + 3 * j] = rows[i][j];
    }
    return m;
}

// The product a b, which applies b first and then a. The sums build up in c, so it must start at
// zero.
Matrix3 multiply(const Matrix3& a, const Matrix3& b)
{
    Matrix3 c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) c[i + 3 * j] += element(a, i, k) * element(b, k, j);
        }
    }
    return c;
}

Vector3 times(const Matrix3& m, std::span<const double, 3> v)
{
    Vector3 w{};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) w[i] += element(m, i, k) * v[k];
    }
    return w;
}

// A positive angle turns x towards y: a quarter turn takes (1, 0, 0) to (0, 1, 0).
Matrix3 rotation_about_z(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return from_rows({{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}});
}

// A positive angle turns z towards x: a quarter turn takes (0, 0, 1) to (1, 0, 0). The minus sign
// therefore stands in the last row, not in the first.
Matrix3 rotation_about_y(double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return from_rows({{{c, 0.0, s}, {0.0, 1.0, 0.0}, {-s, 0.0, c}}});
}

// Uniform in [low, high), from the top 53 bits of the generator.
double uniform(std::mt19937_64& generator, double low, double high)
{
    // The shift leaves an integer below 2^53, which a double holds exactly, and the scaling by
    // 2^-53 is exact too, so unit is below 1. Unlike std::uniform_real_distribution, whose
    // algorithm is left to each library, this gives the same numbers everywhere for one seed.
    const double unit = static_cast<double>(generator() >> 11) * 0x1.0p-53;
    return low + (high - low) * unit;
}

// A proper rotation from a random unit quaternion, built without rmat.
Matrix3 random_rotation(std::mt19937_64& generator)
{
    double w = 0.0, x = 0.0, y = 0.0, z = 0.0, norm = 0.0;
    // Points outside the unit ball are drawn again, because scaling points of the whole cube to
    // length 1 would favour its corners. The lower bound keeps the division below away from a tiny
    // norm.
    do {
        w = uniform(generator, -1.0, 1.0);
        x = uniform(generator, -1.0, 1.0);
        y = uniform(generator, -1.0, 1.0);
        z = uniform(generator, -1.0, 1.0);
        norm = std::sqrt(w * w + x * x + y * y + z * z);
    } while (norm < 0.1 || norm > 1.0);
    w /= norm;
    x /= norm;
    y /= norm;
    z /= norm;
    return from_rows({{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                       {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                       {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}});
}

template <std::size_t Size>
std::array<double, Size> random_values(std::mt19937_64& generator, double low, double high)
{
    // Values are drawn in index order from the shared generator, so an added or removed draw
    // changes all the random cases after it.
    std::array<double, Size> values{};
    for (double& value : values) value = uniform(generator, low, high);
    return values;
}

void expect_matrix_near(const Matrix3& actual, const Matrix3& expected, double tolerance)
{
    for (std::size_t e = 0; e < 9; ++e) {
        EXPECT_NEAR(actual[e], expected[e], tolerance) << "element " << e;
    }
}

void expect_vector_near(std::span<const double> actual, std::span<const double> expected,
                        double tolerance)
{
    // The loop indexes both spans, so unequal lengths must stop here. The ASSERT returns from this
    // helper only, and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t e = 0; e < actual.size(); ++e) {
        EXPECT_NEAR(actual[e], expected[e], tolerance) << "value " << e;
    }
}

// Stricter than ==: it tells -0.0 from 0.0, and it accepts a NaN compared with an identical NaN,
// which == never does.
bool same_bits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// ---------------------------------------------------------------------------
// rmat

TEST(Rmat, WithZeroMiddleAngleIsTheTurnAboutZ)
{
    // Zero elements may carry a minus sign; == treats -0.0 as 0.0.
    for (const double alpha : {0.0, 0.3, -1.2, pi / 2, pi, 2.5}) {
        SCOPED_TRACE(alpha);
        Matrix3 r{};
        // The arguments are cos(beta), alpha and gamma. A cosine of 1 means beta = 0, so with
        // gamma = 0 just the first turn about z is left.
        so2w::rmat(1.0, alpha, 0.0, r);
        const double c = std::cos(alpha);
        const double s = std::sin(alpha);
        const Matrix3 expected = from_rows({{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}});
        for (std::size_t e = 0; e < 9; ++e) EXPECT_EQ(r[e], expected[e]) << "element " << e;
    }
}

TEST(Rmat, WorkedCaseToFiveDecimals)
{
    Matrix3 r{};
    // Here cos(beta) = 0.5, so sin(beta) = 0.86603. R32 = sin(alpha) sin(beta) = 0.86603 * 0.86603
    // = 0.75, and R11 = cos(gamma) cos(beta) cos(alpha) - sin(gamma) sin(alpha) = 0.21651 -
    // 0.43301 = -0.21651 after rounding.
    so2w::rmat(0.5, pi / 3, pi / 6, r);
    const Matrix3 expected = from_rows({{{-0.21651, -0.625, 0.75},
                                         {0.875, 0.21651, 0.43301},
                                         {-0.43301, 0.75, 0.5}}});
    // The expected values are rounded to five decimals, so they may be off by half a unit in the
    // fifth.
    expect_matrix_near(r, expected, 5e-6);
}

TEST(Rmat, IsTurnAboutZThenYThenZ)
{
    std::mt19937_64 generator(11);
    for (int trial = 0; trial < 50; ++trial) {
        const double alpha = uniform(generator, -pi, pi);
        // rmat is given the cosine of beta, which can't tell beta from -beta. Drawing from 0 to pi
        // keeps sin(beta) non-negative, as the square root gives it; a negative angle here would
        // flip the sign of four expected elements.
        const double beta = uniform(generator, 0.0, pi);
        const double gamma = uniform(generator, -pi, pi);
        SCOPED_TRACE(testing::Message() << alpha << ' ' << beta << ' ' << gamma);
        Matrix3 r{};
        so2w::rmat(std::cos(beta), alpha, gamma, r);
        // Read from right to left: alpha about z acts first, then beta about y, then gamma about
        // z.
        const Matrix3 expected = multiply(
            rotation_about_z(gamma), multiply(rotation_about_y(beta), rotation_about_z(alpha)));
        expect_matrix_near(r, expected, 1e-14);
    }
}

TEST(Rmat, CosineBeyondOneGivesNanOnlyWhereSinBetaEnters)
{
    Matrix3 r{};
    so2w::rmat(1.5, 0.4, 0.7, r);
    for (std::size_t e = 0; e < 9; ++e) {
        // These are R31, R32, R13 and R23, each with sin(beta) as a factor. For a cosine of 1.5
        // that would be the root of 1 - 2.25, which is NaN. The other five elements use cos(beta)
        // or no beta at all and stay finite, so rmat neither clamps nor refuses the cosine.
        const bool uses_sin_beta = e == 2 || e == 5 || e == 6 || e == 7;
        EXPECT_EQ(std::isnan(r[e]), uses_sin_beta) << "element " << e;
    }
}

// ---------------------------------------------------------------------------
// nizhen

TEST(Nizhen, ExactInversesOfDiagonalMatrices)
{
    // a and inverse hold n * n values each, for order n.
    struct Case {
        int n;
        std::vector<double> a;
        std::vector<double> inverse;
    };
    const std::vector<Case> cases = {
        {3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {3, {2, 0, 0, 0, -4, 0, 0, 0, 3}, {0.5, 0, 0, 0, -0.25, 0, 0, 0, 1.0 / 3.0}},
        {2, {8, 0, 0, -0.5}, {0.125, 0, 0, -2}},
        {1, {4}, {0.25}},
        {1, {3}, {1.0 / 3.0}},
        {1, {-0.1}, {1.0 / -0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n << ", a[0] = " << c.a[0]);
        std::vector<double> b(c.a.size(), 0.0);
        so2w::nizhen(c.a, b, c.n);
        // Compared without tolerance: the inverse of a diagonal matrix needs one division per
        // element, so 1.0 / 3.0 written above is the very double expected back.
        for (std::size_t e = 0; e < b.size(); ++e) EXPECT_EQ(b[e], c.inverse[e]) << "element " << e;
    }
}

TEST(Nizhen, InvertsGeneralMatricesAndLeavesThemUnchanged)
{
    std::mt19937_64 generator(5);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        // Diagonally dominant, so that no pivot comes near zero.
        Matrix3 a = random_values<9>(generator, -1.0, 1.0);
        // Moves each diagonal element away from zero in the direction of its own sign, so -0.4
        // becomes -3.4. Adding 3 regardless of sign would give 2.6, too close to the sum of the
        // other two elements of the row, which can reach 2 in size.
        for (int i = 0; i < 3; ++i) a[i + 3 * i] += (a[i + 3 * i] < 0.0 ? -3.0 : 3.0);
        // Kept to show that the elimination works on a copy: a must come back with the same bits.
        const Matrix3 original = a;

        Matrix3 b{};
        so2w::nizhen(a, b, 3);

        for (std::size_t e = 0; e < 9; ++e) EXPECT_TRUE(same_bits(a[e], original[e])) << e;
        const Matrix3 identity = from_rows({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
        // Both products are checked, so a result that is accurate from one side alone does not
        // pass.
        expect_matrix_near(multiply(a, b), identity, 1e-14);
        expect_matrix_near(multiply(b, a), identity, 1e-14);
    }

    // An order below the largest uses the n x n layout, not a 3 x 3 one.
    const std::array<double, 4> a2{4, 2, 7, 6};  // rows (4, 7), (2, 6)
    std::array<double, 4> b2{};
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse has rows (0.6, -0.7) and (-0.2, 0.4),
    // listed below by columns.
    so2w::nizhen(a2, b2, 2);
    expect_vector_near(b2, std::array<double, 4>{0.6, -0.2, -0.7, 0.4}, 1e-15);
}

TEST(Nizhen, InverseOfARotationIsItsTranspose)
{
    std::mt19937_64 generator(8);
    for (int trial = 0; trial < 20; ++trial) {
        // Keep the first pivot, cos(alpha) cos(beta), away from zero.
        const double alpha = uniform(generator, -1.2, 1.2);
        const double cos_beta = uniform(generator, 0.2, 1.0);
        const double gamma = uniform(generator, -pi, pi);
        Matrix3 r{};
        so2w::rmat(cos_beta, alpha, gamma, r);
        Matrix3 inverse{};
        so2w::nizhen(r, inverse, 3);
        Matrix3 transpose{};
        for (int i = 0; i < 3; ++i) {
            // Row i, column j of the transpose is row j, column i of r, so the two index formulas
            // swap i and j.
            for (int j = 0; j < 3; ++j) transpose[i + 3 * j] = r[j + 3 * i];
        }
        expect_matrix_near(inverse, transpose, 1e-13);
    }
}

TEST(Nizhen, ZeroPivotOfAnInvertibleMatrixGivesNanEverywhere)
{
    // Swaps x and y and is its own inverse, yet it has zeros on its diagonal. The elimination
    // divides by such a pivot without exchanging rows, so an inverse that exists is still reported
    // as NaN.
    const Matrix3 permutation = from_rows({{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}});
    Matrix3 b{};
    so2w::nizhen(permutation, b, 3);
    for (std::size_t e = 0; e < 9; ++e) EXPECT_TRUE(std::isnan(b[e])) << "element " << e;
}

TEST(Nizhen, OffDiagonalValuesOfBTakePartInTheElimination)
{
    // Every step acts on the rows of B, so B ends as inverse(A) * M, where M is
    // B as given with ones put on its diagonal.
    const Matrix3 m = from_rows({{{1, 5, 5}, {5, 1, 5}, {5, 5, 1}}});

    const Matrix3 identity = from_rows({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    Matrix3 b{};
    // Fives make leftovers visible: nizhen overwrites the diagonal of B with ones but keeps what
    // stands beside it. A caller that wants the plain inverse must therefore pass B zeroed, as the
    // other tests do.
    b.fill(5.0);
    so2w::nizhen(identity, b, 3);
    for (std::size_t e = 0; e < 9; ++e) EXPECT_EQ(b[e], m[e]) << "element " << e;

    const Matrix3 a = from_rows({{{4, 1, -1}, {2, 5, 1}, {0.5, -2, 3}}});
    Matrix3 inverse{};
    so2w::nizhen(a, inverse, 3);
    // B was overwritten by the call above, so it is filled again before it is reused.
    b.fill(5.0);
    so2w::nizhen(a, b, 3);
    expect_matrix_near(b, multiply(inverse, m), 1e-13);
    double largest_difference = 0.0;
    for (std::size_t e = 0; e < 9; ++e) {
        largest_difference = std::max(largest_difference, std::abs(b[e] - inverse[e]));
    }
    // Makes sure that the fives really change the result. Without this the check above could pass
    // on a B whose old values hardly mattered.
    EXPECT_GT(largest_difference, 1.0);
}

TEST(Nizhen, NonPositiveOrderWritesNothing)
{
    const Matrix3 a = from_rows({{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}});
    for (const int n : {0, -1, -1000}) {
        SCOPED_TRACE(n);
        Matrix3 b{};
        b.fill(7.0);
        so2w::nizhen(a, b, n);
        // The old sevens must survive: for such an order nizhen returns before it sets even the
        // diagonal.
        for (std::size_t e = 0; e < 9; ++e) EXPECT_EQ(b[e], 7.0) << "element " << e;
        // Empty arrays are accepted as well, so no length check may object when the order is zero
        // or negative.
        EXPECT_NO_THROW(so2w::nizhen(std::span<const double>{}, std::span<double>{}, n));
    }
}

TEST(Nizhen, RefusesOrdersBeyondItsLimitAndShortArrays)
{
    std::array<double, 16> a{};
    std::array<double, 16> b{};
    EXPECT_THROW(so2w::nizhen(a, b, so2w::nizhen_max_order + 1), so2w::Error);
    // Order 3 needs nine values and a offers eight. The next line does the same for b, where order
    // 2 needs four and finds three. A refusal is an exception, unlike the NaN of a zero pivot.
    EXPECT_THROW(so2w::nizhen(std::span<const double>(a).first(8), b, 3), so2w::Error);
    EXPECT_THROW(so2w::nizhen(a, std::span<double>(b).first(3), 2), so2w::Error);
}

// ---------------------------------------------------------------------------
// Molecule-fixed frame and back-rotation

TEST(MoleculeFrame, WorkedExample)
{
    const std::array<double, 9> geometry{0, 0, 0, 1, 0, -1, 0, 1, 0};
    std::array<double, 9> body{};
    // Atom 2 is the axis atom and atom 3 the plane atom. The first turn, 45 degrees about y, takes
    // atom 2 from (1, 0, -1) to (0, 0, -1.41421) and leaves atom 3 at (0, 1, 0). The second, -90
    // degrees about z, takes atom 3 to (1, 0, 0) and leaves atom 2 on its axis.
    const so2w::MoleculeFrame frame = so2w::molecule_fixed_frame<3>(geometry, 2, 3, body);

    // The first angle is -0.0 (-atan2(0, 1)); it shows in the sign of
    // R32 = sin(alpha1) sin(beta1).
    Matrix3 expected_r1{};
    so2w::rmat(0.7071067811865475, -0.0, 0.0, expected_r1);
    expect_matrix_near(frame.r1, expected_r1, 2e-16);
    // Element 5 is R32. A tolerance can't tell -0.0 from 0.0, so the sign is read on its own.
    EXPECT_TRUE(std::signbit(frame.r1[5]));

    Matrix3 expected_r2{};
    so2w::rmat(1.0, -pi / 2, 0.0, expected_r2);
    expect_matrix_near(frame.r2, expected_r2, 1e-16);

    expect_vector_near(body, std::array<double, 9>{0, 0, 0, 0, 0, -1.414213562373095, 1, 0, 0},
                       1e-15);

    Vector3 dipole{};
    // The turns are undone in reverse order. Undoing the second takes (1, 0, 2) to (0, 1, 2);
    // undoing the first, with cosine and sine 0.70711, gives x = -0.70711 * 2 = -1.41421, y = 1
    // and z = 1.41421.
    so2w::back_rotate(frame, Vector3{1, 0, 2}, dipole);
    expect_vector_near(dipole, Vector3{-1.4142135623730951, 1.0, 1.414213562373095}, 1e-15);
}

// Checks, on random geometries, that the frame puts the atoms where it says,
// keeps the shape, is undone by the back-rotation, and does not depend on
// where the geometry stands or how it is turned.
template <std::size_t N>
void check_frame_on_random_geometries(int axis_atom, int plane_atom, std::uint64_t seed)
{
    SCOPED_TRACE(testing::Message() << N << " atoms, axis " << axis_atom << ", plane "
                                    << plane_atom);
    constexpr double tolerance = 1e-12;
    // Atom numbers count from 1 and each atom has three coordinates, so atom 4 starts at index 9.
    const auto axis = static_cast<std::size_t>(axis_atom - 1) * 3;
    const auto plane = static_cast<std::size_t>(plane_atom - 1) * 3;
    std::mt19937_64 generator(seed);

    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const auto geometry = random_values<3 * N>(generator, -3.0, 3.0);
        std::array<double, 3 * N> body{};
        const so2w::MoleculeFrame frame =
            so2w::molecule_fixed_frame<N>(geometry, axis_atom, plane_atom, body);

        // Atom 1 at the origin, the axis atom on the negative z axis, the
        // plane atom in y = 0, x >= 0.
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(body[c], 0.0);
        // A rotation keeps lengths, so the axis atom must end at minus its distance from atom 1 on
        // z.
        const double dx = geometry[axis] - geometry[0];
        const double dy = geometry[axis + 1] - geometry[1];
        const double dz = geometry[axis + 2] - geometry[2];
        expect_vector_near(std::span(body).subspan(axis, 3),
                           Vector3{0, 0, -std::sqrt(dx * dx + dy * dy + dz * dz)}, tolerance);
        EXPECT_NEAR(body[plane + 1], 0.0, tolerance);
        // Strictly positive: y = 0 alone would leave two frames half a turn apart about z, and the
        // sign of x picks one. The checks on shifted and turned geometries below rely on this
        // choice being unique.
        EXPECT_GT(body[plane], 0.0);

        // The back-rotation turns each body-frame position into the
        // translated input position.
        for (std::size_t i = 0; i < 3 * N; i += 3) {
            Vector3 back{};
            // A position goes back by the same call as a dipole. Only the rotations are undone, so
            // the result is relative to atom 1 and not the original coordinates.
            so2w::back_rotate(frame, std::span<const double, 3>(&body[i], 3), back);
            const Vector3 translated{geometry[i] - geometry[0], geometry[i + 1] - geometry[1],
                                     geometry[i + 2] - geometry[2]};
            expect_vector_near(back, translated, tolerance);
        }

        // Working in place gives the same result.
        std::array<double, 3 * N> in_place = geometry;
        // Input and output are the same array here. Atom 1 becomes the origin, so its old position
        // must be saved before it is overwritten, or the remaining atoms would be shifted wrongly.
        // Equal bits show that no overwritten value was read.
        so2w::molecule_fixed_frame<N>(in_place, axis_atom, plane_atom, in_place);
        for (std::size_t e = 0; e < 3 * N; ++e) EXPECT_TRUE(same_bits(in_place[e], body[e])) << e;

        const auto body_dipole = random_values<3>(generator, -2.0, 2.0);
        Vector3 dipole{};
        so2w::back_rotate(frame, body_dipole, dipole);

        // Translated geometry: same body frame, same dipole.
        const auto shift = random_values<3>(generator, -10.0, 10.0);
        std::array<double, 3 * N> shifted{};
        // e % 3 picks x, y or z, so each atom moves by the same vector.
        for (std::size_t e = 0; e < 3 * N; ++e) shifted[e] = geometry[e] + shift[e % 3];
        std::array<double, 3 * N> shifted_body{};
        const so2w::MoleculeFrame shifted_frame =
            so2w::molecule_fixed_frame<N>(shifted, axis_atom, plane_atom, shifted_body);
        // Adding the shift rounds the coordinates, so these agree within a tolerance and not bit
        // for bit.
        expect_vector_near(shifted_body, body, tolerance);
        Vector3 shifted_dipole{};
        so2w::back_rotate(shifted_frame, body_dipole,
                          shifted_dipole);
        expect_vector_near(shifted_dipole, dipole, tolerance);

        // Turned geometry: same body frame, dipole turned with it.
        const Matrix3 q = random_rotation(generator);
        std::array<double, 3 * N> turned{};
        for (std::size_t i = 0; i < 3 * N; i += 3) {
            // The turn is about the origin of coordinates, not about atom 1, so atom 1 moves as
            // well and the case covers a turn and a shift together.
            const Vector3 position = times(q, std::span<const double, 3>(&geometry[i], 3));
            for (std::size_t c = 0; c < 3; ++c) turned[i + c] = position[c];
        }
        std::array<double, 3 * N> turned_body{};
        const so2w::MoleculeFrame turned_frame =
            so2w::molecule_fixed_frame<N>(turned, axis_atom, plane_atom, turned_body);
        expect_vector_near(turned_body, body, tolerance);
        Vector3 turned_dipole{};
        so2w::back_rotate(turned_frame, body_dipole,
                          turned_dipole);
        // The dipole in the body frame is the same for both geometries, so the difference between
        // the two results must be exactly the turn q, up to rounding.
        expect_vector_near(turned_dipole, times(q, dipole), tolerance);
    }
}

TEST(MoleculeFrame, RandomGeometriesOfEveryDipoleTerm)
{
    // The arguments are the axis atom, the plane atom and the seed, for geometries of three, six
    // and nine atoms.
    check_frame_on_random_geometries<3>(2, 3, 21);
    check_frame_on_random_geometries<6>(4, 3, 22);
    check_frame_on_random_geometries<9>(4, 3, 23);
}

// The back-rotation is the block path's product (rotate_back), bit for bit,
// in frames of every kind: random, singular and NaN (a NaN of either sign:
// which operand's NaN a product passes on depends on the compiler's order).
TEST(MoleculeFrame, BackRotationIsTheBlockPathsProduct)
{
    std::mt19937_64 generator(31);
    std::vector<std::array<double, 9>> geometries;
    // The random geometries take indices 0 to 199, so index 200 or above in a failure message is
    // one of the special cases added below.
    for (int trial = 0; trial < 200; ++trial) geometries.push_back(random_values<9>(generator, -3.0, 3.0));
    geometries.push_back({0.2, 0.1, 0.7, 0.2, 0.1, -2.2, 1.5, 0.3, -0.4});  // axis atom straight below atom 1
    geometries.push_back({0.2, 0.1, 0.7, 1.5, 0.3, 0.7, -0.4, 1.2, 0.7});   // flat in z = 0.7
    geometries.push_back({0.2, 0.1, 0.7, 0.2, 0.1, 0.7, -0.4, 1.2, 0.7});   // no frame
    for (std::size_t g = 0; g < geometries.size(); ++g) {
        std::array<double, 9> body{};
        const so2w::MoleculeFrame frame = so2w::molecule_fixed_frame<3>(geometries[g], 2, 3, body);
        const auto body_dipole = random_values<3>(generator, -2.0, 2.0);
        Vector3 dipole{};
        so2w::back_rotate(frame, body_dipole, dipole);
        // Both sides get the same two rotations and the same dipole, so a difference can come only
        // from how the product is formed, down to the order of its operations.
        const Vector3 expected = so2w::rotate_back(frame.r1, frame.r2, body_dipole);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_TRUE(same_bits(dipole[c], expected[c]) || (std::isnan(dipole[c]) && std::isnan(expected[c])))
                << "component " << c << ": " << dipole[c] << " against " << expected[c] << ", geometry " << g;
    }
}

// A six-atom geometry (axis atom 4, plane atom 3) and what it shows.
struct NamedDimer {
    // Printed by SCOPED_TRACE, so that a failure names its case.
    const char* what;
    std::array<double, 18> geometry;
};

// Where the Euler angles of the two turns are singular the frame still
// exists, and is built: the atoms stand where the frame says, both rotations
// are orthogonal, and the back-rotation undoes them.
TEST(MoleculeFrame, SingularEulerAnglesStillGiveTheFrame)
{
    const std::vector<NamedDimer> cases = {
        {"every atom in the plane z = 0.7",
         {0.2, 0.1, 0.7, 1.5, 0.3, 0.7, -0.4, 1.2, 0.7, 2.6, -1.1, 0.7, 3.0, -0.2, 0.7, 2.1,
          -2.0, 0.7}},
        {"axis atom at the z of atom 1, others off the plane",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, -0.4, 1.2, 1.9, 2.6, -1.1, 0.7, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
        {"axis atom straight below atom 1",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, -0.4, 1.2, 1.9, 0.2, 0.1, -2.2, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
        {"axis atom straight above atom 1",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, -0.4, 1.2, 1.9, 0.2, 0.1, 2.2, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
        {"plane atom straight below atom 1, axis atom level with it",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, 0.2, 0.1, -1.9, 2.6, -1.1, 0.7, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
    };
    constexpr double tolerance = 1e-14;
    for (const NamedDimer& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<double, 18> body{};
        const so2w::MoleculeFrame frame = so2w::molecule_fixed_frame<6>(c.geometry, 4, 3, body);
        // The axis atom, number 4, starts at index 9; the plane atom, number 3, starts at 6, so
        // its y is body[7].
        const double dx = c.geometry[9] - c.geometry[0];
        const double dy = c.geometry[10] - c.geometry[1];
        const double dz = c.geometry[11] - c.geometry[2];
        // With a tolerance of 0.0 atom 1 must be at the origin exactly, since subtracting its
        // position from itself leaves no rounding error.
        expect_vector_near(std::span(body).first(3), Vector3{0, 0, 0}, 0.0);
        expect_vector_near(std::span(body).subspan(9, 3), Vector3{0, 0, -std::sqrt(dx * dx + dy * dy + dz * dz)},
                           tolerance);
        EXPECT_NEAR(body[7], 0.0, tolerance);
        EXPECT_GT(body[6], 0.0);
        for (const auto* r : {&frame.r1, &frame.r2}) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // The product is 1 for a column with itself and 0 for two different ones,
                    // which makes the transpose the inverse; that is what lets the back-rotation
                    // undo each turn.
                    double product = 0.0;  // column i . column j
                    for (int k = 0; k < 3; ++k) product += (*r)[k + 3 * i] * (*r)[k + 3 * j];
                    EXPECT_NEAR(product, i == j ? 1.0 : 0.0, tolerance) << i << " " << j;
                }
        }
        // All six atoms are turned back, including those that play no part in choosing the frame.
        for (std::size_t i = 0; i < 18; i += 3) {
            Vector3 back{};
            so2w::back_rotate(frame, std::span<const double, 3>(&body[i], 3), back);
            expect_vector_near(back, Vector3{c.geometry[i] - c.geometry[0], c.geometry[i + 1] - c.geometry[1],
                                             c.geometry[i + 2] - c.geometry[2]},
                               tolerance);
        }
    }
}

// No frame exists when the axis atom is on atom 1 or the plane atom lies
// exactly on the line through atom 1 and the axis atom: the dipole is NaN.
TEST(MoleculeFrame, NoFrameGivesNanDipoles)
{
    // Atoms that should coincide or line up repeat the same decimals, so their differences are
    // exactly zero. A slightly different value would leave a tiny offset, from which a frame could
    // still be built.
    const std::vector<NamedDimer> cases = {
        {"axis atom on atom 1",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, -0.4, 1.2, 1.9, 0.2, 0.1, 0.7, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
        {"plane atom on atom 1",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, 0.2, 0.1, 0.7, 2.6, -1.1, -1.3, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
        {"plane atom beyond the axis atom, straight above atom 1",
         {0.2, 0.1, 0.7, 1.5, 0.3, -0.4, 0.2, 0.1, 4.7, 0.2, 0.1, 2.7, 3.0, -0.2, 1.3, 2.1,
          -2.0, -0.8}},
    };
    for (const NamedDimer& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<double, 18> body{};
        const so2w::MoleculeFrame frame = so2w::molecule_fixed_frame<6>(c.geometry, 4, 3, body);
        Vector3 dipole{};
        so2w::back_rotate(frame, Vector3{1.0, -2.0, 3.0}, dipole);
        // No exception is raised for these geometries: the NaN reaches all three components, and a
        // caller has to look for it there.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(dipole[i])) << "component " << i;
    }
}

TEST(MoleculeFrame, RefusesAtomNumbersOutsideTheGeometry)
{
    const std::array<double, 9> geometry{0, 0, 0, 1, 0, -1, 0, 1, 0};
    std::array<double, 9> body{};
    // Valid numbers are 1 to 3. In each pair just one number is out of range, so the refusal must
    // come from that one, for the axis atom and the plane atom in turn.
    for (const auto& [axis, plane] : {std::pair{0, 3}, std::pair{4, 3}, std::pair{2, 0},
                                      std::pair{2, 4}, std::pair{-1, 3}}) {
        EXPECT_THROW(so2w::molecule_fixed_frame<3>(geometry, axis, plane, body), so2w::Error)
            << axis << ' ' << plane;
    }
}

}  // namespace
