// The trimer invariant vector of SO2 with two waters: 727 numbers unchanged by
// the exchange of the SO2 oxygens, of the hydrogens within either water, and of
// the two waters as wholes. Element k is the sum of the orbit of one monomial
// in the distance variables, raised to the power 1/degree (degrees 1 to 4).
//
// The element list (so4h4_elements.hpp) and the straight-line raw sums as a
// template over the number type (so4h4_raw_sums.hpp) are generated at build
// time into the generated include directory.
#pragma once

#include <span>

namespace so2w {

// v: the 36 distance variables of S, O1, O2, O3, O4, H1, H2, H3, H4 in pair
// order. p: the 727 elements; elements 4 and 7 are v[8] and v[21] bit for bit.
void fi_so4h4(std::span<const double, 36> v, std::span<double, 727> p);

}  // namespace so2w
