/*
 * Builds rotation matrices, inverts small matrices and carries geometries into and out of the
 * molecule-fixed frame. The frame is made in two dependent steps: r1 comes from the axis atom's
 * offset, and r2 from where r1 has put the plane atom. The caller keeps both matrices, because
 * back_rotate needs the same pair to turn a body-frame vector back. The matrix formulas come from
 * the shared templates, instantiated here for double.
 */
#include "molecule_frame.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "error.hpp"
#include "frame_rotations.hpp"

namespace so2w {

void rmat(double cos_beta, double alpha, double gamma, std::span<double, 9> r)
{
    // The positive root is the sine of an angle in [0, pi]: a cosine of 0.6 gives 0.8.
    const double sin_beta = std::sqrt(1.0 - cos_beta * cos_beta);
    const std::array<double, 9> rotation = euler_rotation(std::cos(alpha), std::sin(alpha), cos_beta, sin_beta,
                                                          std::cos(gamma), std::sin(gamma));
    std::copy(rotation.begin(), rotation.end(), r.begin());
}

void nizhen(std::span<const double> a, std::span<double> b, int n)
{
    // This return must precede the size computation, where a negative n would pass as its positive
    // square.
    if (n <= 0) return;
    if (n > nizhen_max_order) {
        throw Error("nizhen: order " + std::to_string(n) + " exceeds the largest order " +
                    std::to_string(nizhen_max_order));
    }
    const auto size = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    if (a.size() < size || b.size() < size) {
        throw Error("nizhen: matrix arrays hold fewer than " + std::to_string(size) + " values");
    }

    // Column-major element (i, j) of an n x n matrix.
    const auto at = [n](int i, int j) { return static_cast<std::size_t>(i + n * j); };

    // Elimination works on this copy, so a stays as it was. The order check above keeps n * n
    // within its nine values; smaller matrices are packed with stride n, not 3.
    std::array<double, nizhen_max_order * nizhen_max_order> g{};
    for (std::size_t e = 0; e < size; ++e) g[e] = a[e];
    for (int i = 0; i < n; ++i) b[at(i, i)] = 1.0;

    // Forward elimination: G becomes upper triangular with a unit diagonal.
    for (int k = 0; k < n; ++k) {
        // The pivot is held in a local because the division of row k overwrites g(k, k) at m = k.
        const double pivot = g[at(k, k)];
        for (int m = 0; m < n; ++m) b[at(k, m)] = b[at(k, m)] / pivot;
        // Columns left of k are already zero in this row, so the loop starts at k.
        for (int m = k; m < n; ++m) g[at(k, m)] = g[at(k, m)] / pivot;
        for (int i = k + 1; i < n; ++i) {
            // Saved for the same reason as the pivot: the update of g at m = k turns this element
            // to zero while the factor is still needed.
            const double factor = g[at(i, k)];
            for (int m = 0; m < n; ++m) b[at(i, m)] = b[at(i, m)] - factor * b[at(k, m)];
            for (int m = k; m < n; ++m) g[at(i, m)] = g[at(i, m)] - factor * g[at(k, m)];
        }
    }

    // Back substitution clears G above its diagonal.
    for (int j = n - 1; j >= 1; --j) {
        // Row j of b is final by now, as the later rows were subtracted from it in earlier passes.
        // G itself need not be written: clearing column j would change no element that a later
        // pass reads.
        for (int m = 0; m < n; ++m) {
            for (int i = 0; i < j; ++i) b[at(i, m)] = b[at(i, m)] - g[at(i, j)] * b[at(j, m)];
        }
    }
}

namespace {

struct ScalarMath {
    static double sqrt(double x) { return std::sqrt(x); }
};

}  // namespace

template <std::size_t N>
MoleculeFrame molecule_fixed_frame(std::span<const double, 3 * N> geometry, int axis_atom,
                                   int plane_atom, std::span<double, 3 * N> body)
{
    constexpr int atom_count = static_cast<int>(N);
    // The numbers are checked while still 1-based, before they become unsigned indices; 0 would
    // otherwise wrap to a huge one.
    if (axis_atom < 1 || axis_atom > atom_count || plane_atom < 1 || plane_atom > atom_count) {
        throw Error("molecule_fixed_frame: axis atom " + std::to_string(axis_atom) +
                    " or plane atom " + std::to_string(plane_atom) + " outside atoms 1.." +
                    std::to_string(atom_count));
    }
    const auto axis = static_cast<std::size_t>(axis_atom - 1);
    const auto plane = static_cast<std::size_t>(plane_atom - 1);

    // Translation: atom 1 to the origin. The positions are copied first so
    // that body may be the geometry itself.
    std::array<std::array<double, 3>, N> translated;
    for (std::size_t a = 0; a < N; ++a) {
        translated[a] = {geometry[3 * a] - geometry[0], geometry[3 * a + 1] - geometry[1],
                         geometry[3 * a + 2] - geometry[2]};
    }

    // The products as the block kernels form them (frame_rotations.hpp).
    MoleculeFrame frame;
    // With the axis atom at offset (0, 0, 2), r1 is a half turn about y: the atom goes to (0, 0,
    // -2), and a plane atom at (3, 4, 0) goes to (-3, 4, 0). r2 then turns that to (5, 0, 0).
    frame.r1 = axis_rotation<ScalarMath>(translated[axis][0], translated[axis][1], translated[axis][2]);
    const std::array<double, 3> plane_position = rotate(frame.r1, translated[plane]);
    frame.r2 = plane_rotation<ScalarMath>(plane_position[0], plane_position[1]);
    for (std::size_t a = 0; a < N; ++a) {
        // The rotations are applied one after the other; a single product matrix would round
        // differently and lose the bit-for-bit match with the block path.
        const std::array<double, 3> position = rotate(frame.r2, rotate(frame.r1, translated[a]));
        std::copy(position.begin(), position.end(), &body[3 * a]);
    }
    return frame;
}

// The template is defined in this source file, so other units can link only to the sizes
// instantiated here.
template MoleculeFrame molecule_fixed_frame<3>(std::span<const double, 9>, int, int,
                                               std::span<double, 9>);
template MoleculeFrame molecule_fixed_frame<6>(std::span<const double, 18>, int, int,
                                               std::span<double, 18>);
template MoleculeFrame molecule_fixed_frame<9>(std::span<const double, 27>, int, int,
                                               std::span<double, 27>);

void back_rotate(const MoleculeFrame& frame, std::span<const double, 3> body_dipole, std::span<double, 3> dipole)
{
    // The rotations are orthogonal: their inverses are their transposes.
    const std::array<double, 3> turned =
        rotate_back(frame.r1, frame.r2, std::array<double, 3>{body_dipole[0], body_dipole[1], body_dipole[2]});
    // The result is complete in its own array before dipole is written, which lets dipole and
    // body_dipole be the same storage.
    std::copy(turned.begin(), turned.end(), dipole.begin());
}

}  // namespace so2w
