#include "frame_gradient.hpp"

#include <cmath>

namespace so2w {

namespace {

using Vector = std::array<double, 3>;

double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector cross(const Vector& a, const Vector& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vector scaled(const Vector& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }

Vector minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vector plus(const Vector& a, const Vector& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// The adjoint of u / |u| for the adjoint g of the unit vector e = u / |u|:
// the part of g normal to e, divided by |u|.
Vector normalisation_adjoint(const Vector& e, double length, const Vector& g)
{
    return scaled(minus(g, scaled(e, dot(g, e))), 1.0 / length);
}

// The intermediate vectors of the frame: a = axis / |axis|, c = the part of
// plane normal to a, and the body axes x and z (y = z cross x).
struct FrameAxes {
    Vector a;
    double axis_length;
    Vector c;
    double c_length;
    Vector x, z;
};

FrameAxes frame_axes(std::span<const double, 3> axis_offset, std::span<const double, 3> plane_offset)
{
    const Vector axis = {axis_offset[0], axis_offset[1], axis_offset[2]};
    const Vector plane = {plane_offset[0], plane_offset[1], plane_offset[2]};
    FrameAxes f;
    f.axis_length = std::sqrt(dot(axis, axis));
    f.a = scaled(axis, 1.0 / f.axis_length);
    f.c = minus(plane, scaled(f.a, dot(f.a, plane)));
    f.c_length = std::sqrt(dot(f.c, f.c));
    f.x = scaled(f.c, 1.0 / f.c_length);
    f.z = scaled(f.a, -1.0);
    return f;
}

}  // namespace

void add_frame_rotation_adjoint(std::span<const double, 3> axis, std::span<const double, 3> plane,
                                std::span<const double, 9> rotation_adjoint, std::span<double, 3> axis_adjoint,
                                std::span<double, 3> plane_adjoint)
{
    const FrameAxes f = frame_axes(axis, plane);
    // Row i of the adjoint is the adjoint of body axis i.
    const auto row = [&](int i) {
        return Vector{rotation_adjoint[i], rotation_adjoint[i + 3], rotation_adjoint[i + 6]};
    };
    const Vector gy = row(1);
    // y = z cross x.
    const Vector gx = plus(row(0), cross(gy, f.z));
    const Vector gz = plus(row(2), cross(f.x, gy));
    // x = c / |c|, c = plane - a (a . plane).
    const Vector gc = normalisation_adjoint(f.x, f.c_length, gx);
    const Vector plane_vector = {plane[0], plane[1], plane[2]};
    const Vector gplane = minus(gc, scaled(f.a, dot(f.a, gc)));
    // z = -a, and a enters c twice.
    const Vector ga = minus(scaled(gc, -dot(f.a, plane_vector)), plus(scaled(plane_vector, dot(f.a, gc)), gz));
    const Vector gaxis = normalisation_adjoint(f.a, f.axis_length, ga);
    for (int c = 0; c < 3; ++c) {
        axis_adjoint[c] += gaxis[c];
        plane_adjoint[c] += gplane[c];
    }
}

}  // namespace so2w
