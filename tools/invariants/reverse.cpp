/*
 * Turns a straight-line program into the steps that carry adjoints from its results back to its
 * inputs, counts their cost, and tests them numerically. The builder walks the operations from
 * last to first, so the order of the emitted steps is itself the order of execution. Steps refer
 * to values by their index in the forward program, which must therefore have run first. The test
 * runs both passes in modular integers, where equality is exact and no rounding tolerance is
 * needed, and differentiates the monomials directly for comparison.
 */
#include "reverse.hpp"

#include <cstdint>
#include <random>

namespace invariants {

ReverseProgram build_reverse(const Evaluation& evaluation)
{
    const auto& operations = evaluation.program.operations();
    // Inverts the result list, since equal polynomials can share one value; that value then takes
    // one seed per result.
    std::vector<std::vector<int>> results_of(operations.size());
    for (std::size_t k = 0; k < evaluation.results.size(); ++k)
        results_of[evaluation.results[k]].push_back(static_cast<int>(k));

    ReverseProgram reverse;
    reverse.forward_values.assign(operations.size(), false);
    std::vector<bool> has_adjoint(operations.size(), false);
    const auto add = [&](AdjointStep::Kind kind, int target, int source, int factor) {
        reverse.steps.push_back({kind, target, source, factor});
        has_adjoint[target] = true;
    };

    // Operands have smaller indices than the operation using them, so when the walk reaches i,
    // every later use has already added its step into i.
    for (std::size_t i = operations.size(); i-- > 0;) {
        const int value = static_cast<int>(i);
        for (const int k : results_of[i]) add(AdjointStep::Kind::seed, value, k, 0);
        const Operation& op = operations[i];
        // Tested after seeding, because a result that no other operation uses gets its adjoint
        // only from its seed. Values no result depends on emit nothing.
        if (!has_adjoint[i] || op.kind == Operation::Kind::input) continue;
        if (op.kind == Operation::Kind::sum) {
            add(AdjointStep::Kind::sum, op.a, value, 0);
            add(AdjointStep::Kind::sum, op.b, value, 0);
        } else {
            // d(a b) = b da + a db; a square a * a takes both steps into a.
            add(AdjointStep::Kind::product, op.a, value, op.b);
            add(AdjointStep::Kind::product, op.b, value, op.a);
            reverse.forward_values[op.a] = reverse.forward_values[op.b] = true;
        }
    }

    // The factors read by the steps need the values they are computed from.
    for (std::size_t i = operations.size(); i-- > 0;)
        if (reverse.forward_values[i] && operations[i].kind != Operation::Kind::input)
            reverse.forward_values[operations[i].a] = reverse.forward_values[operations[i].b] = true;
    return reverse;
}

OperationCount count_operations(const ReverseProgram& reverse, int value_count)
{
    std::vector<bool> assigned(static_cast<std::size_t>(value_count), false);
    OperationCount count;
    for (const AdjointStep& step : reverse.steps) {
        if (step.kind == AdjointStep::Kind::product) ++count.multiplications;
        // A target reached by one seed and two product steps costs two multiplications and two
        // additions.
        if (assigned[step.target]) ++count.additions;
        assigned[step.target] = true;
    }
    return count;
}

namespace {

// Arithmetic modulo the prime that the construction also decides
// independence with.
constexpr std::int64_t prime = 2147483647;

// Both operands are below 2^31, so the product stays below 2^62 and fits in 64 bits before the
// reduction.
std::int64_t times(std::int64_t a, std::int64_t b) { return a * b % prime; }
std::int64_t plus(std::int64_t a, std::int64_t b) { return (a + b) % prime; }

}  // namespace

bool reverse_gives_derivatives(const Evaluation& evaluation, const ReverseProgram& reverse,
                               const std::vector<std::vector<Monomial>>& polynomials)
{
    const auto& operations = evaluation.program.operations();
    int variable_count = 0;
    // The program's constructor places the inputs first, so value v is variable v, and a
    // monomial's factors can index the values directly.
    while (variable_count < static_cast<int>(operations.size()) &&
           operations[variable_count].kind == Operation::Kind::input)
        ++variable_count;

    std::mt19937_64 random(20240917);
    // Zero is excluded because a zero factor would wipe out whole terms and hide errors in them.
    std::uniform_int_distribution<std::int64_t> residue(1, prime - 1);
    constexpr int points = 3;
    for (int point = 0; point < points; ++point) {
        std::vector<std::int64_t> value(operations.size(), 0);
        for (std::size_t i = 0; i < operations.size(); ++i) {
            const Operation& op = operations[i];
            switch (op.kind) {
            case Operation::Kind::input: value[i] = residue(random); break;
            case Operation::Kind::product: value[i] = times(value[op.a], value[op.b]); break;
            case Operation::Kind::sum: value[i] = plus(value[op.a], value[op.b]); break;
            }
        }
        // Random weights let one backward pass test all results together. They are indexed like
        // the seeds' sources, so the polynomials must be in the order of the evaluation's results.
        std::vector<std::int64_t> result_adjoint(polynomials.size());
        for (auto& a : result_adjoint) a = residue(random);

        std::vector<std::int64_t> adjoint(operations.size(), 0);
        for (const AdjointStep& step : reverse.steps) {
            switch (step.kind) {
            case AdjointStep::Kind::seed: adjoint[step.target] = plus(adjoint[step.target], result_adjoint[step.source]); break;
            case AdjointStep::Kind::sum: adjoint[step.target] = plus(adjoint[step.target], adjoint[step.source]); break;
            case AdjointStep::Kind::product:
                adjoint[step.target] = plus(adjoint[step.target], times(adjoint[step.source], value[step.factor]));
                break;
            }
        }

        // The exact derivative: each factor of each monomial in turn, times
        // the product of the others.
        std::vector<std::int64_t> expected(static_cast<std::size_t>(variable_count), 0);
        for (std::size_t k = 0; k < polynomials.size(); ++k)
            for (const Monomial& m : polynomials[k])
                for (int i = 0; i < m.degree; ++i) {
                    // For x0 * x0 * x1 with weight c, i = 0 and i = 1 each add c * x0 * x1 to
                    // variable 0, giving the 2 * c * x0 * x1 of the power rule; i = 2 adds c * x0
                    // * x0 to variable 1.
                    std::int64_t others = result_adjoint[k];
                    for (int j = 0; j < m.degree; ++j)
                        if (j != i) others = times(others, value[m.factors[j]]);
                    expected[m.factors[i]] = plus(expected[m.factors[i]], others);
                }
        // Both sides are reduced to 0..prime - 1, so plain comparison suffices; a variable absent
        // from every polynomial expects 0.
        for (int v = 0; v < variable_count; ++v)
            if (adjoint[v] != expected[v]) return false;
    }
    return true;
}

}  // namespace invariants
