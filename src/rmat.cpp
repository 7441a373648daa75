#include "rmat.hpp"

#include <cmath>
#include <string>

#include "blas.hpp"
#include "error.hpp"

namespace so2w {

void rmat(double cos_beta, double alpha, double gamma, std::span<double, 9> r)
{
    const double sin_beta = std::sqrt(1.0 - cos_beta * cos_beta);
    const double sin_alpha = std::sin(alpha);
    const double cos_alpha = std::cos(alpha);
    const double sin_gamma = std::sin(gamma);
    const double cos_gamma = std::cos(gamma);

    // Grouped so that every product is formed in one fixed order.
    r[0] = cos_gamma * (cos_alpha * cos_beta) - sin_alpha * sin_gamma;
    r[1] = (cos_alpha * cos_beta) * sin_gamma + sin_alpha * cos_gamma;
    r[2] = -(cos_alpha * sin_beta);
    r[3] = -(cos_gamma * (sin_alpha * cos_beta)) - cos_alpha * sin_gamma;
    r[4] = cos_gamma * cos_alpha - (sin_alpha * cos_beta) * sin_gamma;
    r[5] = sin_alpha * sin_beta;
    r[6] = sin_beta * cos_gamma;
    r[7] = sin_gamma * sin_beta;
    r[8] = cos_beta;
}

void nizhen(std::span<const double> a, std::span<double> b, int n)
{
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

    std::array<double, nizhen_max_order * nizhen_max_order> g{};
    for (std::size_t e = 0; e < size; ++e) g[e] = a[e];
    for (int i = 0; i < n; ++i) b[at(i, i)] = 1.0;

    // Forward elimination: G becomes upper triangular with a unit diagonal.
    for (int k = 0; k < n; ++k) {
        const double pivot = g[at(k, k)];
        for (int m = 0; m < n; ++m) b[at(k, m)] = b[at(k, m)] / pivot;
        for (int m = k; m < n; ++m) g[at(k, m)] = g[at(k, m)] / pivot;
        for (int i = k + 1; i < n; ++i) {
            const double factor = g[at(i, k)];
            for (int m = 0; m < n; ++m) b[at(i, m)] = b[at(i, m)] - factor * b[at(k, m)];
            for (int m = k; m < n; ++m) g[at(i, m)] = g[at(i, m)] - factor * g[at(k, m)];
        }
    }

    // Back substitution clears G above its diagonal.
    for (int j = n - 1; j >= 1; --j) {
        for (int m = 0; m < n; ++m) {
            for (int i = 0; i < j; ++i) b[at(i, m)] = b[at(i, m)] - g[at(i, j)] * b[at(j, m)];
        }
    }
}

namespace {

// Angle about z that turns a point with x and y coordinates (x, y) into the
// half-plane y = 0, x >= 0. y = 0 takes the negative branch.
double angle_into_xz_half_plane(double x, double y)
{
    const double angle = std::acos(x / std::sqrt(x * x + y * y));
    return y < 0.0 ? angle : -angle;
}

}  // namespace

template <std::size_t N>
MoleculeFrame molecule_fixed_frame(std::span<const double, 3 * N> geometry, int axis_atom,
                                   int plane_atom, std::span<double, 3 * N> body)
{
    constexpr int atom_count = static_cast<int>(N);
    if (axis_atom < 1 || axis_atom > atom_count || plane_atom < 1 || plane_atom > atom_count) {
        throw Error("molecule_fixed_frame: axis atom " + std::to_string(axis_atom) +
                    " or plane atom " + std::to_string(plane_atom) + " outside atoms 1.." +
                    std::to_string(atom_count));
    }
    const auto axis = static_cast<std::size_t>(axis_atom - 1) * 3;
    const auto plane = static_cast<std::size_t>(plane_atom - 1) * 3;

    // Translation: atom 1 to the origin. Its position is copied first so
    // that body may be the geometry itself.
    const std::array<double, 3> origin{geometry[0], geometry[1], geometry[2]};
    std::array<double, 3 * N> translated;
    for (std::size_t i = 0; i < 3 * N; i += 3) {
        translated[i] = geometry[i] - origin[0];
        translated[i + 1] = geometry[i + 1] - origin[1];
        translated[i + 2] = geometry[i + 2] - origin[2];
    }

    MoleculeFrame frame;

    // First rotation: the axis atom about z into the xz half-plane, then
    // about y onto the negative z axis.
    const double dx = translated[axis];
    const double dy = translated[axis + 1];
    const double dz = translated[axis + 2];
    const double alpha1 = angle_into_xz_half_plane(dx, dy);
    const double cos_beta1 = -(dz / std::sqrt((dx * dx + dy * dy) + dz * dz));
    rmat(cos_beta1, alpha1, 0.0, frame.r1);

    std::array<double, 3 * N> turned;
    for (std::size_t i = 0; i < 3 * N; i += 3) {
        blas::dgemv3(frame.r1.data(), &translated[i], &turned[i]);
    }

    // Second rotation, about z: the plane atom into y = 0, x >= 0, leaving
    // the axis atom on the z axis.
    const double alpha2 = angle_into_xz_half_plane(turned[plane], turned[plane + 1]);
    rmat(1.0, alpha2, 0.0, frame.r2);

    for (std::size_t i = 0; i < 3 * N; i += 3) {
        blas::dgemv3(frame.r2.data(), &turned[i], &body[i]);
    }
    return frame;
}

template MoleculeFrame molecule_fixed_frame<3>(std::span<const double, 9>, int, int,
                                               std::span<double, 9>);
template MoleculeFrame molecule_fixed_frame<6>(std::span<const double, 18>, int, int,
                                               std::span<double, 18>);
template MoleculeFrame molecule_fixed_frame<9>(std::span<const double, 27>, int, int,
                                               std::span<double, 27>);

void back_rotate(const MoleculeFrame& frame, InverseOrder order,
                 std::span<const double, 3> body_dipole, std::span<double, 3> dipole)
{
    std::array<double, 9> r1_inverse{};
    std::array<double, 9> r2_inverse{};
    if (order == InverseOrder::r2_first) {
        nizhen(frame.r2, r2_inverse, 3);
        nizhen(frame.r1, r1_inverse, 3);
    } else {
        nizhen(frame.r1, r1_inverse, 3);
        nizhen(frame.r2, r2_inverse, 3);
    }

    std::array<double, 3> turned;
    blas::dgemv3(r2_inverse.data(), body_dipole.data(), turned.data());
    blas::dgemv3(r1_inverse.data(), turned.data(), dipole.data());
}

}  // namespace so2w
