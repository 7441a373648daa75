// Reverse mode over a straight-line program: the steps that carry given
// adjoints of its results back to its input variables, reusing the values
// (shared partial products included) that the program itself computes.
#pragma once

#include <vector>

#include "monomial.hpp"
#include "straight_line.hpp"

namespace invariants {

// One step adds to the adjoint of value `target`:
//   seed:    the given adjoint of result `source` (an index into the results);
//   sum:     the adjoint of value `source`, a sum that has target as an operand;
//   product: the adjoint of value `source` times value `factor`, where source
//            is the product of target and factor.
struct AdjointStep {
    enum class Kind { seed, sum, product };
    Kind kind = Kind::seed;
    int target = 0;
    int source = 0;
    int factor = 0;
};

// The steps in order of execution: the adjoint of every value is complete
// before the first step that passes it on, since a value is only ever used by
// later values.
struct ReverseProgram {
    std::vector<AdjointStep> steps;
    std::vector<bool> forward_values;  // values of the program that the steps read
};

ReverseProgram build_reverse(const Evaluation& evaluation);

// Multiplications and additions of the steps; the first step into an adjoint
// is an assignment, not an addition.
OperationCount count_operations(const ReverseProgram& reverse, int value_count);

// Runs the program and its reverse modulo a large prime at a few random
// points with random result adjoints, and compares the input adjoints with
// the exact derivatives of the polynomials (sum over results k of adjoint k
// times the derivative of polynomial k). False if any differs.
bool reverse_gives_derivatives(const Evaluation& evaluation, const ReverseProgram& reverse,
                               const std::vector<std::vector<Monomial>>& polynomials);

}  // namespace invariants
