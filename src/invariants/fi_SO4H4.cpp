/*
 * The roots overwrite the raw sums in p, so the sums come first.
 */
#include "fi_SO4H4.hpp"

#include "so4h4_raw_sums.hpp"

namespace so2w {

void fi_so4h4(std::span<const double, 36> v, std::span<double, 727> p)
{
    so4h4_raw_sums(v.data(), p.data());
    so4h4_take_roots(p.data());
}

}  // namespace so2w
