// The dimer invariant vector of SO2 with one water: 58 numbers unchanged by
// every permutation of the three oxygens and by the exchange of the two
// hydrogens. Element k is the sum of the orbit of one monomial in the distance
// variables, raised to the power 1/degree; element 58 is x(H1,H2) itself.
//
// The element list (so3h2_elements.hpp) and the straight-line raw sums as a
// template over the number type (so3h2_raw_sums.hpp) are generated at build
// time into the generated include directory.
#pragma once

#include <span>

namespace so2w {

// v: the 15 distance variables of S, O1, O2, O3, H1, H2 in pair order.
// p: the 58 elements; element 58 is v[14] bit for bit.
void fi_so3h2(std::span<const double, 15> v, std::span<double, 58> p);

}  // namespace so2w
