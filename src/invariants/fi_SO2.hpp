// The monomer invariant vector: three numbers that do not change when the two
// oxygen atoms of SO2 are exchanged.
#pragma once

#include <span>

namespace so2w {

// v: the distance variables of (S,O1), (S,O2), (O1,O2).
// p: v1 + v2, sqrt(v1^2 + v2^2), and v3 copied unchanged.
void fi_so2(std::span<const double, 3> v, std::span<double, 3> p);

}  // namespace so2w
