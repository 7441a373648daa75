// The arithmetic of one network layer, forward and backward: the input
// scaling, the terms of a weighted sum, the activation, the output mapping
// and their slopes.
//
// Templates over the number type, so that the per-configuration evaluation
// (double, or packs of one layer's nodes) and the block kernels (packs of
// configurations) form every value with the same operations in the same
// order and so get the same bits. They are static: the instruction-set units
// compile them for their own instruction set, and each must keep its own
// copy. Math::sqrt is the correctly rounded square root of one Real.
#pragma once

#include <cmath>

namespace so2w {

namespace {

// The square root of one double, for the templates below; in an unnamed
// namespace, as each instruction-set unit compiles it for its own level.
struct DoubleMath {
    static double sqrt(double x) { return std::sqrt(x); }
};

}  // namespace

// Input x scaled from [minimum, minimum + range] to [-1, 1].
template <class Real, class Bound>
static Real scaled_input(Real x, Bound minimum, Bound range)
{
    return ((x - minimum) * 2.0) / range - 1.0;
}

// One step of a weighted sum: the sums start from +0.0 and add their terms
// one at a time, each product rounded before it is added.
template <class Real>
static Real with_term(Real sum, Real factor, Real other)
{
    return sum + factor * other;
}

// The activation of a hidden node, s / sqrt(s^2 + 1).
template <class Math, class Real>
static Real activation(Real s)
{
    return s / Math::sqrt(s * s + 1.0);
}

// The output node's sum y mapped from [-1, 1] to [minimum, minimum + range].
template <class Real, class Bound>
static Real mapped_output(Real y, Bound minimum, Bound range)
{
    return ((1.0 + y) * 0.5) * range + minimum;
}

// Slope of the output mapping.
static inline double output_slope(double minimum, double maximum) { return 0.5 * (maximum - minimum); }

// Slope of the activation from its value y = s / sqrt(1 + s^2):
// dy/ds = (1 + s^2)^(-3/2) = (1 - y^2)^(3/2), with 1 - y^2 formed as
// (1 - y)(1 + y) to keep its accuracy as |y| nears 1.
template <class Math, class Real>
static Real activation_slope(Real y)
{
    const Real c = (1.0 - y) * (1.0 + y);
    return c * Math::sqrt(c);
}

// The adjoint of a hidden node's sum from the adjoint of its value y.
template <class Math, class Real>
static Real sum_adjoint(Real value_adjoint, Real y)
{
    return value_adjoint * activation_slope<Math>(y);
}

// Slope of the input scaling.
static inline double input_slope(double minimum, double maximum) { return 2.0 / (maximum - minimum); }

// gradient with the adjoint of a scaled input added.
template <class Real, class Slope>
static Real with_input_adjoint(Real gradient, Real adjoint, Slope slope)
{
    return gradient + adjoint * slope;
}

}  // namespace so2w
