// A straight-line program that evaluates many polynomials with 0/1
// coefficients at once, each product and sum of two earlier values computed
// once and shared by every polynomial that needs it.
#pragma once

#include <unordered_map>
#include <vector>

#include "monomial.hpp"

namespace invariants {

struct Operation {
    enum class Kind { input, product, sum };
    Kind kind = Kind::input;
    int a = 0;  // input: the variable; otherwise the two operands (earlier values)
    int b = 0;
};

class StraightLineProgram {
public:
    // Values 0 .. variable_count-1 are the input variables.
    explicit StraightLineProgram(int variable_count);

    int multiply(int a, int b);
    int add(int a, int b);

    const std::vector<Operation>& operations() const { return operations_; }

private:
    int append(Operation::Kind kind, int a, int b);

    std::vector<Operation> operations_;
    std::unordered_map<long long, int> products_;
    std::unordered_map<long long, int> sums_;
};

// The value of each polynomial (a list of distinct monomials, coefficient 1
// each) in a program built to evaluate them all, in the order given.
struct Evaluation {
    StraightLineProgram program;
    std::vector<int> results;
};

Evaluation build_evaluation(int variable_count, const std::vector<std::vector<Monomial>>& polynomials);

// Multiplications and additions of the operations that some result needs.
struct OperationCount {
    int multiplications = 0;
    int additions = 0;
};
OperationCount count_operations(const Evaluation& evaluation);

// Expands the value of every result into monomials and compares it with its
// polynomial; false if any coefficient differs.
bool evaluates_exactly(const Evaluation& evaluation, const std::vector<std::vector<Monomial>>& polynomials);

}  // namespace invariants
