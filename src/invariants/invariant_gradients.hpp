// The reverse of the invariant vectors: the adjoints of the distance
// variables from the adjoints of the invariants, through the roots by degree
// and the generated reverse mode of the raw orbit sums.
#pragma once

#include <span>

namespace so2w {

// The reverse of fi_so2: dv[j] = sum over k of dp[k] * dp_k/dv_j, with p the
// vector fi_so2 gave for v.
void fi_so2_adjoint(std::span<const double, 3> v, std::span<const double, 3> p, std::span<const double, 3> dp,
                    std::span<double, 3> dv);

// fi_so3h2, keeping the raw sums: raw[k] is element k + 1 before its root;
// p is the same, bit for bit, as fi_so3h2 gives.
void fi_so3h2_with_raw_sums(std::span<const double, 15> v, std::span<double, 58> raw, std::span<double, 58> p);
// The reverse of fi_so3h2 at v, from the raw sums and the elements that
// fi_so3h2_with_raw_sums gave: dv[j] = sum over k of dp[k] * dp_k/dv_j.
void fi_so3h2_adjoint(std::span<const double, 15> v, std::span<const double, 58> raw, std::span<const double, 58> p,
                      std::span<const double, 58> dp, std::span<double, 15> dv);

// The same for the trimer vector.
void fi_so4h4_with_raw_sums(std::span<const double, 36> v, std::span<double, 727> raw, std::span<double, 727> p);
void fi_so4h4_adjoint(std::span<const double, 36> v, std::span<const double, 727> raw,
                      std::span<const double, 727> p, std::span<const double, 727> dp, std::span<double, 36> dv);

}  // namespace so2w
