/*
 * Writes the raw orbit sums into p, then takes their roots in place.
 */
#include "fi_SO3H2.hpp"

#include "so3h2_raw_sums.hpp"

namespace so2w {

void fi_so3h2(std::span<const double, 15> v, std::span<double, 58> p)
{
    so3h2_raw_sums(v.data(), p.data());
    so3h2_take_roots(p.data());
}

}  // namespace so2w
