// Bounds on rounding errors, for comparisons between two ways of computing
// the same values (the per-configuration path with the BLAS library's dot
// products, and the block path with its own sums) that hold whatever order
// of summation or use of fused multiply-adds either one takes.
#pragma once

#include <span>

#include "network.hpp"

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

}  // namespace so2w::testing
