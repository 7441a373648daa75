#include "straight_line.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace invariants {

StraightLineProgram::StraightLineProgram(int variable_count)
{
    for (int v = 0; v < variable_count; ++v) operations_.push_back({Operation::Kind::input, v, 0});
}

int StraightLineProgram::append(Operation::Kind kind, int a, int b)
{
    operations_.push_back({kind, std::min(a, b), std::max(a, b)});
    return static_cast<int>(operations_.size()) - 1;
}

int StraightLineProgram::multiply(int a, int b)
{
    const long long key = static_cast<long long>(std::min(a, b)) << 32 | std::max(a, b);
    const auto [at, added] = products_.try_emplace(key, 0);
    if (added) at->second = append(Operation::Kind::product, a, b);
    return at->second;
}

int StraightLineProgram::add(int a, int b)
{
    const long long key = static_cast<long long>(std::min(a, b)) << 32 | std::max(a, b);
    const auto [at, added] = sums_.try_emplace(key, 0);
    if (added) at->second = append(Operation::Kind::sum, a, b);
    return at->second;
}

namespace {

// A polynomial with 0/1 coefficients: its monomials, ascending, distinct.
using Polynomial = std::vector<Monomial>;

struct PolynomialHash {
    std::size_t operator()(const Polynomial& p) const
    {
        std::size_t h = p.size();
        for (const auto& m : p) h = h * 1000003u ^ MonomialHash{}(m);
        return h;
    }
};

// Builds polynomials into a program, remembering the value of every
// polynomial it has built (the given ones and all their parts), so that a
// part met again, within one polynomial or in another, costs nothing.
class Factoring {
public:
    explicit Factoring(int variable_count) : program_(variable_count), variable_count_(variable_count) {}

    int value_of(const Polynomial& p)
    {
        if (const auto found = built_.find(p); found != built_.end()) return found->second;
        const int value = build(p);
        const auto [at, added] = built_.emplace(p, value);
        if (p.size() >= 2) {
            const int id = static_cast<int>(sums_built_.size());
            sums_built_.push_back(&at->first);
            for (const auto& m : p) built_containing_[m].push_back(id);
        }
        return value;
    }

    StraightLineProgram take_program() { return std::move(program_); }

private:
    int build(const Polynomial& p)
    {
        if (p.size() == 1 && p[0].degree == 1) return p[0].factors[0];
        if (p.empty() || p[0].degree == 0) throw std::logic_error("polynomial with a constant term");

        // A sum already built that is part of this one: p = part + rest.
        if (const Polynomial* part = largest_built_part(p)) {
            Polynomial rest;
            std::set_difference(p.begin(), p.end(), part->begin(), part->end(), std::back_inserter(rest));
            const int part_value = built_.at(*part);
            return program_.add(part_value, value_of(rest));
        }

        // Otherwise p = x * quotient + rest, for the variable x chosen below.
        const int x = dividing_variable(p);
        Polynomial quotient;
        Polynomial rest;
        split(p, x, quotient, rest);
        const bool quotient_is_one = quotient.size() == 1 && quotient[0].degree == 0;
        const int term = quotient_is_one ? x : program_.multiply(x, value_of(quotient));
        return rest.empty() ? term : program_.add(term, value_of(rest));
    }

    static void split(const Polynomial& p, int x, Polynomial& quotient, Polynomial& rest)
    {
        quotient.clear();
        rest.clear();
        for (const auto& m : p) {
            if (contains(m, x))
                quotient.push_back(divided(m, x));
            else
                rest.push_back(m);
        }
        // Dividing ascending monomials by one variable keeps them ascending
        // only within runs; sort to keep the canonical form.
        std::sort(quotient.begin(), quotient.end());
    }

    // The built polynomial with the most terms (at least two) that is a proper
    // part of p, if any; the first built among equally large ones.
    const Polynomial* largest_built_part(const Polynomial& p) const
    {
        std::map<int, std::size_t> terms_in_p;  // by order of building
        for (const auto& m : p)
            if (const auto found = built_containing_.find(m); found != built_containing_.end())
                for (const int id : found->second) ++terms_in_p[id];
        const Polynomial* largest = nullptr;
        for (const auto& [id, terms] : terms_in_p) {
            const Polynomial* candidate = sums_built_[id];
            if (terms == candidate->size() && terms < p.size() && (!largest || terms > largest->size()))
                largest = candidate;
        }
        return largest;
    }

    // The variable that divides the most monomials of p; among those, one
    // whose quotient is already built, then one whose rest is, then the first.
    // Factoring the most frequent variable saves the most products, and
    // preferring parts already built lets polynomials share their pieces.
    int dividing_variable(const Polynomial& p) const
    {
        std::vector<int> dividing(variable_count_, 0);
        for (const auto& m : p)
            for (int i = 0; i < m.degree; ++i)
                if (i == 0 || m.factors[i] != m.factors[i - 1]) ++dividing[m.factors[i]];
        const int most = *std::max_element(dividing.begin(), dividing.end());

        int best = -1;
        int best_score = -1;
        Polynomial quotient;
        Polynomial rest;
        for (int x = 0; x < variable_count_; ++x) {
            if (dividing[x] != most) continue;
            split(p, x, quotient, rest);
            const bool quotient_ready = (quotient.size() == 1 && quotient[0].degree == 0) || built_.count(quotient);
            const bool rest_ready = !rest.empty() && built_.count(rest);
            const int score = 2 * quotient_ready + rest_ready;
            if (score > best_score) {
                best = x;
                best_score = score;
            }
        }
        return best;
    }

    StraightLineProgram program_;
    int variable_count_;
    std::unordered_map<Polynomial, int, PolynomialHash> built_;
    std::vector<const Polynomial*> sums_built_;  // the built polynomials of two or more terms
    std::unordered_map<Monomial, std::vector<int>, MonomialHash> built_containing_;  // indices into sums_built_
};

}  // namespace

Evaluation build_evaluation(int variable_count, const std::vector<std::vector<Monomial>>& polynomials)
{
    Factoring factoring(variable_count);
    std::vector<int> results;
    for (auto p : polynomials) {
        std::sort(p.begin(), p.end());
        results.push_back(factoring.value_of(p));
    }
    return {factoring.take_program(), std::move(results)};
}

namespace {

std::vector<bool> needed_operations(const Evaluation& evaluation)
{
    const auto& operations = evaluation.program.operations();
    std::vector<bool> needed(operations.size(), false);
    for (const int r : evaluation.results) needed[r] = true;
    for (std::size_t i = operations.size(); i-- > 0;)
        if (needed[i] && operations[i].kind != Operation::Kind::input) {
            needed[operations[i].a] = true;
            needed[operations[i].b] = true;
        }
    return needed;
}

}  // namespace

OperationCount count_operations(const Evaluation& evaluation)
{
    const auto& operations = evaluation.program.operations();
    const std::vector<bool> needed = needed_operations(evaluation);
    OperationCount count;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (!needed[i]) continue;
        if (operations[i].kind == Operation::Kind::product) ++count.multiplications;
        if (operations[i].kind == Operation::Kind::sum) ++count.additions;
    }
    return count;
}

bool evaluates_exactly(const Evaluation& evaluation, const std::vector<std::vector<Monomial>>& polynomials)
{
    using Expansion = std::map<Monomial, long long>;
    const auto& operations = evaluation.program.operations();
    const std::vector<bool> needed = needed_operations(evaluation);
    std::vector<Expansion> expansion(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (!needed[i]) continue;
        const Operation& op = operations[i];
        switch (op.kind) {
        case Operation::Kind::input:
            expansion[i][monomial_from_factors({op.a})] = 1;
            break;
        case Operation::Kind::product:
            for (const auto& [ma, ca] : expansion[op.a])
                for (const auto& [mb, cb] : expansion[op.b]) expansion[i][product(ma, mb)] += ca * cb;
            break;
        case Operation::Kind::sum:
            expansion[i] = expansion[op.a];
            for (const auto& [m, c] : expansion[op.b]) expansion[i][m] += c;
            break;
        }
    }
    for (std::size_t k = 0; k < polynomials.size(); ++k) {
        Expansion expected;
        for (const auto& m : polynomials[k]) expected[m] = 1;
        if (expansion[evaluation.results[k]] != expected) return false;
    }
    return true;
}

}  // namespace invariants
