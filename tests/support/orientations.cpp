/*
 * Builds the turned geometries that tests use to check how results follow a rotation. Matrices are
 * flat arrays read column by column, so the element in row i and column j sits at i + 3 * j, and
 * each function here that makes or applies one relies on that layout. Singular orientations come
 * from aligning a chosen direction with a target, overwriting the critical coordinates with exact
 * values, and only then shifting the whole geometry away from the origin.
 */
#include "orientations.hpp"

#include <cmath>
#include <random>

namespace so2w::testing {

Rotation random_rotation(unsigned seed)
{
    std::mt19937_64 random(seed);
    // The top 53 bits of each draw fill a double exactly, giving a value in [0, 1) that is then
    // stretched to [-1, 1).
    const auto uniform = [&random] { return static_cast<double>(random() >> 11) * 0x1.0p-53 * 2.0 - 1.0; };
    std::array<double, 4> q{};
    double norm = 0.0;
    for (double& component : q) component = uniform(), norm += component * component;
    norm = std::sqrt(norm);
    for (double& component : q) component /= norm;
    const auto [w, x, y, z] = q;
    // The first three values are the image of the x axis, the next three that of y, the last three
    // that of z.
    return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
            2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
            2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
}

Rotation transposed(const Rotation& q)
{
    Rotation t{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) t[i + 3 * j] = q[j + 3 * i];
    return t;
}

Vector3 times(const Rotation& q, std::span<const double, 3> v)
{
    return {q[0] * v[0] + q[3] * v[1] + q[6] * v[2], q[1] * v[0] + q[4] * v[1] + q[7] * v[2],
            q[2] * v[0] + q[5] * v[1] + q[8] * v[2]};
}

std::vector<double> turned(std::span<const double> geometry, const Rotation& q)
{
    std::vector<double> result(geometry.size());
    // The bound admits complete triples only; of 7 values the first 6 are turned and the last
    // stays 0.
    for (std::size_t i = 0; i + 2 < geometry.size(); i += 3) {
        const Vector3 position = times(q, std::span<const double, 3>(&geometry[i], 3));
        for (std::size_t c = 0; c < 3; ++c) result[i + c] = position[c];
    }
    return result;
}

namespace {

Vector3 unit(const Vector3& v)
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vector3 cross(const Vector3& a, const Vector3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The rotation that turns the unit vector `from` onto the unit vector `to`
// about their common normal (Rodrigues); from = -to turns about x or y.
Rotation rotation_between(const Vector3& from, const Vector3& to)
{
    const double c = from[0] * to[0] + from[1] * to[1] + from[2] * to[2];
    Vector3 axis = cross(from, to);
    double s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // Here s is the sine of the angle, and the vectors are parallel or opposite, so their cross
    // product gives no usable axis.
    if (s < 1e-12) {
        if (c > 0.0) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // For a half turn any perpendicular axis serves; crossing with x, or with y when from lies
        // close to x, keeps the product well away from zero length.
        axis = unit(cross(from, std::fabs(from[0]) < 0.9 ? Vector3{1, 0, 0} : Vector3{0, 1, 0}));
        s = 0.0;
    } else {
        axis = unit(axis);
    }
    const auto [x, y, z] = axis;
    const double t = 1.0 - c;
    return {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, t * x * y - s * z, t * y * y + c,
            t * y * z + s * x, t * x * z + s * y, t * y * z - s * x, t * z * z + c};
}

Vector3 offset(std::span<const double> geometry, int atom)
{
    const auto i = static_cast<std::size_t>(3 * (atom - 1));
    return {geometry[i] - geometry[0], geometry[i + 1] - geometry[1], geometry[i + 2] - geometry[2]};
}

}  // namespace

std::vector<Oriented> singular_orientations(std::span<const double> geometry, int axis_atom)
{
    const Vector3 axis = offset(geometry, axis_atom);
    const double axis_length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const auto axis_at = static_cast<std::size_t>(3 * (axis_atom - 1));
    const Vector3 normal = cross(offset(geometry, 2), offset(geometry, 3));

    struct Target {
        const char* name;
        Vector3 from, to;
        std::vector<std::size_t> snapped;  // coordinates set to those of S
    };
    // Each target is reached in the frame where S is the origin, so level means z = 0 and straight
    // above means x = y = 0. Indices 5 and 8 are the z coordinates of O1 and O2.
    const std::vector<Target> targets = {
        {"axis atom level with S", unit(axis), unit({0.6, -0.8, 0.0}), {axis_at + 2}},
        {"axis atom straight above S", unit(axis), {0, 0, 1}, {axis_at, axis_at + 1}},
        {"axis atom straight below S", unit(axis), {0, 0, -1}, {axis_at, axis_at + 1}},
        {"S, O1 and O2 in a horizontal plane", unit(normal), {0, 0, 1}, {5, 8}},
    };
    const std::array<double, 3> shift = {0.3, -0.2, 0.7};

    std::vector<Oriented> result;
    for (const Target& target : targets) {
        std::vector<double> relative(geometry.begin(), geometry.end());
        // Subtracts the untouched input's first atom, not relative's own, which is already zero
        // after the first three steps.
        for (std::size_t i = 0; i < relative.size(); ++i) relative[i] -= geometry[i % 3];
        for (const double nudge : {0.0, 1e-8 * axis_length}) {
            std::vector<double> moved = turned(relative, rotation_between(target.from, target.to));
            // The turn leaves rounding residue in these coordinates; overwriting it makes the
            // singularity exact, or off by just the nudge.
            for (const std::size_t i : target.snapped) moved[i] = nudge;
            // Must follow the snapping: S and a coordinate snapped to 0 then receive the same
            // addend and stay exactly equal.
            for (std::size_t i = 0; i < moved.size(); ++i) moved[i] += shift[i % 3];
            result.push_back({nudge == 0.0 ? target.name : std::string(target.name) + ", 1e-8 off", moved});
        }
    }
    return result;
}

}  // namespace so2w::testing
