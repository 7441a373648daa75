// Bounds on rounding errors, for comparisons between two ways of computing
// the same values (the per-configuration path with the BLAS library's dot
// products, and the block path with its own sums) that hold whatever order
// of summation or use of fused multiply-adds either one takes.
#pragma once

#include <array>
#include <span>

#include "network.hpp"
#include "term_sums.hpp"

namespace so2w::testing {

inline constexpr double unit_roundoff = 0x1.0p-53;

// A first-order bound on |computed - exact| of the output of network k of a
// loaded set on input x, for any evaluation that rounds each operation once
// and sums each node's dot product in any order; input_error[i] bounds the
// error already in x[i]. Running error analysis over the nodes: a dot
// product of n terms adds gamma(n) times the sum of the magnitudes of its
// terms, the activation (slope at most 1) a few units of its value.
struct BoundedValue {
    double value;  // the output, as forward_network computes it
    double bound;
};
BoundedValue network_error_bound(const NetworkSet& set, int k, std::span<const double> x,
                                 std::span<const double> input_error);

// How a molecule-fixed frame magnifies rounding errors: 1 + 1 / sin of the
// angle between the offsets of the axis atom and the plane atom from atom 1
// (atoms 1-based); infinite when the geometry fixes no frame.
double frame_condition(std::span<const double> geometry, int axis_atom, int plane_atom);

// The largest distance of an atom of the geometry from its atom 1.
double extent_of(std::span<const double> geometry);

// A bound on the error of each body-frame coordinate in a frame of that
// condition: two rotations of a few units' error each, and two products.
double body_coordinate_error(double condition, double extent);

// The record of a cluster as the terms called one by one give it
// (evaluate_configuration_term_by_term), and per field a bound on how far an evaluation
// that sums in another order may lie from it: twice the running error bound
// of each network, with its inputs' errors, the dipoles through their
// frames' conditions and the two-body sums over both waters.
struct BoundedRecord {
    ResultsRecord value;
    std::array<double, 12> bound;
};

BoundedRecord per_configuration_with_bounds(std::span<const double, 27> cluster);

// Within the bound of the reference, or both NaN, or the same infinity.
bool within_bound(double value, double reference, double bound);

}  // namespace so2w::testing
