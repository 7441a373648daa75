// The invariant construction: chooses orbit sums degree by degree, each one
// that is not a linear combination of the products of lower-degree choices
// and of the choices already made at its degree.
#pragma once

#include <vector>

#include "cluster.hpp"
#include "monomial.hpp"

namespace invariants {

struct Element {
    int degree = 0;
    std::vector<int> composition;        // exponents of the representative, left to right
    std::vector<Monomial> members;       // the orbit; the representative first, then ascending
    const Monomial& representative() const { return members.front(); }
};

struct DegreeSummary {
    int degree = 0;
    int orbits = 0;                      // orbits of monomials of this degree in the walked variables
    int decomposable_dimension = 0;
    int chosen = 0;
};

struct Construction {
    std::vector<Element> elements;       // in order of choice, then the appended variables
    std::vector<DegreeSummary> degrees;  // one per walked degree, from 1
};

// Runs the walk up to walk_degree (which may exceed the cluster's highest
// degree, to show that a further degree chooses nothing), then appends the
// cluster's appended variables as degree-1 elements.
Construction construct_invariants(const Cluster& cluster, int walk_degree);

}  // namespace invariants
