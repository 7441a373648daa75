// The two rotations of the molecule-fixed frame, the z-y-z Euler matrix
// that they and rmat share, and the products with them that both the
// per-configuration terms and the block path form.
//
// The rotations are built from the direction cosines of the atoms' offsets,
// not from angles: acos near 0 or pi and sin(beta) = sqrt(1 - cos^2 beta)
// near the poles cost about eps / angle, and an unpivoted inverse of r1
// divides by zero whenever the axis atom has the z of atom 1. From the
// cosines, r1 and r2 are orthogonal to a few units in the last place in every
// orientation, so their inverses are their transposes.
//
// Templates over the number type, so that the per-configuration terms
// (double) and the block kernels (packs of doubles) build the frame and turn
// vectors with the same operations, and get the same bits. They are static:
// each block kernel unit compiles them for its own instruction set, and each
// must keep its own copy. Math::sqrt is the correctly rounded square root of
// one Real.
#pragma once

#include <array>

namespace so2w {

// Rz(gamma) * Ry(beta) * Rz(alpha), column by column, from the cosines and
// sines of the three angles; grouped so that every product is formed in one
// fixed order.
template <class Real>
static std::array<Real, 9> euler_rotation(Real cos_alpha, Real sin_alpha, Real cos_beta, Real sin_beta,
                                          Real cos_gamma, Real sin_gamma)
{
    return {cos_gamma * (cos_alpha * cos_beta) - sin_alpha * sin_gamma,
            (cos_alpha * cos_beta) * sin_gamma + sin_alpha * cos_gamma,
            -(cos_alpha * sin_beta),
            -(cos_gamma * (sin_alpha * cos_beta)) - cos_alpha * sin_gamma,
            cos_gamma * cos_alpha - (sin_alpha * cos_beta) * sin_gamma,
            sin_alpha * sin_beta,
            sin_beta * cos_gamma,
            sin_gamma * sin_beta,
            cos_beta};
}

// r1 = Ry(beta1) * Rz(alpha1) for the axis atom's offset (dx, dy, dz) from
// atom 1: it turns the offset about z into the half-plane y = 0, x >= 0 and
// then about y onto the negative z axis. alpha1 = -atan2(dy, dx), taken as 0
// when the offset lies on the z axis (the frame then needs no first turn);
// cos beta1 = -dz / |offset|, sin beta1 = sqrt(dx^2 + dy^2) / |offset|. NaN
// only for a zero or non-finite offset.
template <class Math, class Real>
static std::array<Real, 9> axis_rotation(Real dx, Real dy, Real dz)
{
    const Real zero = Real{};
    const Real one = zero + 1.0;
    const Real off_axis = Math::sqrt(dx * dx + dy * dy);
    const Real length = Math::sqrt((dx * dx + dy * dy) + dz * dz);
    const Real cos_alpha = off_axis > 0.0 ? dx / off_axis : one;
    const Real sin_alpha = off_axis > 0.0 ? -(dy / off_axis) : zero;
    const Real cos_beta = -(dz / length);
    const Real sin_beta = off_axis / length;
    return euler_rotation(cos_alpha, sin_alpha, cos_beta, sin_beta, one, zero);
}

// r2 = Rz(alpha2) for the plane atom's position (u, v, .) after r1: it turns
// the atom about z into the half-plane y = 0, x >= 0 and leaves the z axis in
// place. alpha2 = -atan2(v, u); NaN when u = v = 0 (the plane atom on the
// line through atom 1 and the axis atom: no frame exists).
template <class Math, class Real>
static std::array<Real, 9> plane_rotation(Real u, Real v)
{
    const Real zero = Real{};
    const Real one = zero + 1.0;
    const Real off_axis = Math::sqrt(u * u + v * v);
    return euler_rotation(u / off_axis, -(v / off_axis), one, zero, one, zero);
}

// a * x for a 3 x 3 matrix a, column by column; each component summed in
// increasing column order.
template <class Real>
static std::array<Real, 3> rotate(const std::array<Real, 9>& a, const std::array<Real, 3>& x)
{
    return {a[0] * x[0] + a[3] * x[1] + a[6] * x[2], a[1] * x[0] + a[4] * x[1] + a[7] * x[2],
            a[2] * x[0] + a[5] * x[1] + a[8] * x[2]};
}

// transpose(a) * x, each component summed in increasing row order.
template <class Real>
static std::array<Real, 3> rotate_transposed(const std::array<Real, 9>& a, const std::array<Real, 3>& x)
{
    return {a[0] * x[0] + a[1] * x[1] + a[2] * x[2], a[3] * x[0] + a[4] * x[1] + a[5] * x[2],
            a[6] * x[0] + a[7] * x[1] + a[8] * x[2]};
}

// transpose(r1) * transpose(r2) * body, a body-frame vector turned back into
// the frame of the input coordinates (back_rotate for one double).
template <class Real>
static std::array<Real, 3> rotate_back(const std::array<Real, 9>& r1, const std::array<Real, 9>& r2,
                                       const std::array<Real, 3>& body)
{
    return rotate_transposed(r1, rotate_transposed(r2, body));
}

}  // namespace so2w
