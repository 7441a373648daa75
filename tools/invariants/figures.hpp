// The known figures of the two invariant vectors (counts, listed elements),
// and the comparison of a construction's result with them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cluster.hpp"
#include "construction.hpp"

namespace invariants {

// One element as listed: its representative (the monomial at which it is
// chosen) and orbit size; optionally its composition and its whole orbit.
struct ListedElement {
    int element = 0;  // 1-based
    int degree = 0;
    std::string_view representative;
    int orbit_size = 0;
    std::vector<int> composition;                 // empty: not listed
    std::vector<std::string_view> members;        // empty: not listed
};

// The choices of one composition: how many, and (when listed) which elements.
struct CompositionCount {
    int degree = 0;
    std::vector<int> composition;
    int count = 0;
    int first_element = 0;  // 0: not listed
    int last_element = 0;
};

// A run of elements that are the sums of one power over the pair classes of
// the listed degree-1 elements, in that order.
struct PurePowers {
    int power = 0;
    int first_element = 0;
    std::vector<int> class_elements;
};

struct Figures {
    int group_order = 0;
    std::vector<int> orbits_per_degree;           // from degree 1
    std::vector<int> decomposable_dimension;      // from degree 1
    std::vector<int> elements_per_degree;         // from degree 1, appended variables included
    int further_degree = 0;                       // a degree past the highest that chooses nothing (0: none)
    std::vector<CompositionCount> compositions;
    std::vector<ListedElement> elements;
    std::vector<PurePowers> pure_powers;
    std::vector<std::string_view> not_elements;   // monomials whose orbit sums are not elements
    std::map<int, int> elements_by_orbit_size;    // empty: not listed
    int monomials = 0;
};

Figures so3h2_figures();
Figures so4h4_figures();

// Every difference between the construction and the figures, one line each;
// empty when they agree. The construction must have been walked to the
// figures' further degree, if any.
std::vector<std::string> compare_with_figures(const Cluster& cluster, const Construction& construction,
                                              const Figures& figures);

}  // namespace invariants
