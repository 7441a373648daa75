// The two clusters whose invariant vectors are generated: their atoms, the
// distance variables in pair order, the symmetry group and the walk settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "monomial.hpp"

namespace invariants {

struct Cluster {
    std::string name;                           // "so3h2", "so4h4"
    std::vector<std::string> atoms;             // "S", "O1", ...
    std::vector<std::pair<int, int>> pairs;     // pair order: (i, j), i < j, i outer
    std::vector<std::vector<int>> group;        // each element as the image of every variable
    std::vector<int> variable_class;            // pair class of every variable
    int class_count = 0;
    std::vector<int> walked;                    // variables walked by the construction, in order
    std::vector<int> appended;                  // variables appended as elements after the walk
    int highest_degree = 0;

    int variable_count() const { return static_cast<int>(pairs.size()); }
    // Index of the distance variable of two atoms given by name; throws if unknown.
    int variable(std::string_view atom_a, std::string_view atom_b) const;
    // "x(S,O1)^2 * x(O1,O2)"; the factors in ascending input position.
    std::string format(const Monomial& m) const;
    // Reads the notation written by format(); throws on anything else.
    Monomial parse(std::string_view text) const;
};

// SO2 with one water: S, O1, O2, O3, H1, H2; every permutation of the three
// oxygens with either arrangement of the hydrogens.
Cluster so3h2_cluster();

// SO2 with two waters: S, O1, O2, O3, O4, H1, H2, H3, H4; the products of the
// exchanges O1-O2, H1-H2, H3-H4 and of the two waters as wholes.
Cluster so4h4_cluster();

}  // namespace invariants
