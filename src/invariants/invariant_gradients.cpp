/*
 * Carries adjoints of the invariants back to the distance variables by the chain rule. For the
 * dimer and trimer the forward call comes first, because the reverse needs both its raw sums and
 * its roots; the reverse then passes through the roots before the orbit sums.
 */
#include "invariant_gradients.hpp"

#include <algorithm>
#include <array>

#include "so3h2_raw_sums.hpp"
#include "so4h4_raw_sums.hpp"

namespace so2w {

// The slope of p[1] in v[j] is v[j] / p[1], so p[1] must not be zero; v[0] = 3 and v[1] = 4 give
// p[1] = 5 and slopes 0.6 and 0.8.
void fi_so2_adjoint(std::span<const double, 3> v, std::span<const double, 3> p, std::span<const double, 3> dp,
                    std::span<double, 3> dv)
{
    // p1 = v1 + v2, p2 = sqrt(v1^2 + v2^2), p3 = v3.
    dv[0] = dp[0] + dp[1] * (v[0] / p[1]);
    dv[1] = dp[0] + dp[1] * (v[1] / p[1]);
    dv[2] = dp[2];
}

void fi_so3h2_with_raw_sums(std::span<const double, 15> v, std::span<double, 58> raw, std::span<double, 58> p)
{
    so3h2_raw_sums(v.data(), raw.data());
    // Copied before the roots are taken in place, so raw keeps the sums for the adjoint.
    std::copy(raw.begin(), raw.end(), p.begin());
    so3h2_take_roots(p.data());
}

void fi_so3h2_adjoint(std::span<const double, 15> v, std::span<const double, 58> raw, std::span<const double, 58> p,
                      std::span<const double, 58> dp, std::span<double, 15> dv)
{
    std::array<double, 58> draw;
    so3h2_root_adjoints(raw.data(), p.data(), dp.data(), draw.data());
    so3h2_raw_sums_adjoint(v.data(), draw.data(), dv.data());
}

void fi_so4h4_with_raw_sums(std::span<const double, 36> v, std::span<double, 727> raw, std::span<double, 727> p)
{
    so4h4_raw_sums(v.data(), raw.data());
    std::copy(raw.begin(), raw.end(), p.begin());
    so4h4_take_roots(p.data());
}

void fi_so4h4_adjoint(std::span<const double, 36> v, std::span<const double, 727> raw,
                      std::span<const double, 727> p, std::span<const double, 727> dp, std::span<double, 36> dv)
{
    // Adjoints of the raw sums, handed from the root step to the orbit-sum step.
    std::array<double, 727> draw;
    so4h4_root_adjoints(raw.data(), p.data(), dp.data(), draw.data());
    so4h4_raw_sums_adjoint(v.data(), draw.data(), dv.data());
}

}  // namespace so2w
