/*
 * Replaces v[0] and v[1] by two symmetric functions that together still determine the unordered
 * pair.
 */
#include "fi_SO2.hpp"

#include <cmath>

namespace so2w {

void fi_so2(std::span<const double, 3> v, std::span<double, 3> p)
{
    const double s_o1 = v[0];
    const double s_o2 = v[1];
    const double o1_o2 = v[2];
    p[0] = s_o1 + s_o2;
    p[1] = std::sqrt(s_o1 * s_o1 + s_o2 * s_o2);
    p[2] = o1_o2;
}

}  // namespace so2w
