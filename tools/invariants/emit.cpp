#include "emit.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace invariants {
namespace {

// The most factors a listed monomial may have (the dimer's highest degree).
constexpr int listed_factors = 6;

std::string generated_notice()
{
    return "// Generated at build time by make_invariants (tools/invariants), which runs the\n"
           "// invariant construction and checks its result. Do not edit: changes are lost\n"
           "// on the next build.\n";
}

std::string element_comment(const Cluster& cluster, const Element& e, int index)
{
    return "element " + std::to_string(index + 1) + ", degree " + std::to_string(e.degree) + ", orbit size " +
           std::to_string(e.members.size()) + ": " + cluster.format(e.representative());
}

}  // namespace

std::string element_types_header()
{
    std::ostringstream out;
    out << generated_notice() << R"(#pragma once

#include <array>
#include <span>
#include <string_view>

namespace so2w {

// One monomial in the distance variables: the input positions (0-based) of
// its first `degree` factors, ascending; a power repeats its position.
struct InvariantMonomial {
    int degree;
    std::array<int, )" << listed_factors << R"(> factors;
};

// One element of an invariant vector: the sum of the members of the orbit of
// its representative under the cluster's permutations (each member once),
// raised to the power 1/degree.
struct InvariantElement {
    int degree;
    int orbit_size;
    std::string_view representative;             // with atom names, factors ascending
    std::span<const InvariantMonomial> members;  // the representative first
};

}  // namespace so2w
)";
    return out.str();
}

std::string element_list_header(const Cluster& cluster, const Construction& construction)
{
    const auto& elements = construction.elements;
    std::size_t monomials = 0;
    for (const auto& e : elements) monomials += e.members.size();

    std::ostringstream out;
    out << generated_notice() << "#pragma once\n\n#include <array>\n\n#include \"invariant_element.hpp\"\n\n"
        << "namespace so2w {\n\n"
        << "// The members of every orbit, element after element.\n"
        << "inline constexpr InvariantMonomial " << cluster.name << "_monomials[" << monomials << "] = {\n";
    for (std::size_t k = 0; k < elements.size(); ++k) {
        out << "    // " << element_comment(cluster, elements[k], static_cast<int>(k)) << "\n";
        for (const auto& m : elements[k].members) {
            if (m.degree > listed_factors) throw std::logic_error("monomial of too high a degree to list");
            out << "    {" << m.degree << ", {";
            for (int i = 0; i < m.degree; ++i) out << (i ? ", " : "") << int{m.factors[i]};
            out << "}},  // " << cluster.format(m) << "\n";
        }
    }
    out << "};\n\n"
        << "// The " << elements.size() << " elements of the " << cluster.name
        << " invariant vector, in order: element k is network input k.\n"
        << "inline constexpr std::array<InvariantElement, " << elements.size() << "> " << cluster.name
        << "_elements = {{\n";
    std::size_t first = 0;
    for (const auto& e : elements) {
        out << "    {" << e.degree << ", " << e.members.size() << ", \"" << cluster.format(e.representative())
            << "\", std::span<const InvariantMonomial>(" << cluster.name << "_monomials + " << first << ", "
            << e.members.size() << ")},\n";
        first += e.members.size();
    }
    out << "}};\n\n}  // namespace so2w\n";
    return out.str();
}

namespace {

// What the emitters of one program share: the name of every value (inputs
// x1.., temporaries t1..) and the results that each value gives.
struct ProgramNames {
    std::vector<std::string> value;
    std::vector<std::vector<int>> results_of;
};

ProgramNames program_names(const Evaluation& evaluation)
{
    const auto& operations = evaluation.program.operations();
    ProgramNames names{std::vector<std::string>(operations.size()), std::vector<std::vector<int>>(operations.size())};
    for (std::size_t k = 0; k < evaluation.results.size(); ++k)
        names.results_of[evaluation.results[k]].push_back(static_cast<int>(k));
    int temporaries = 0;
    for (std::size_t i = 0; i < operations.size(); ++i)
        names.value[i] = operations[i].kind == Operation::Kind::input ? "x" + std::to_string(operations[i].a + 1)
                                                                       : "t" + std::to_string(++temporaries);
    return names;
}

// The values that the results need.
std::vector<bool> values_for_results(const Evaluation& evaluation)
{
    const auto& operations = evaluation.program.operations();
    std::vector<bool> needed(operations.size(), false);
    for (const int r : evaluation.results) needed[r] = true;
    for (std::size_t i = operations.size(); i-- > 0;)
        if (needed[i] && operations[i].kind != Operation::Kind::input) needed[operations[i].a] = needed[operations[i].b] = true;
    return needed;
}

// The statements that compute the chosen values, inputs first, then every
// chosen operation in program order; each result is stored as soon as its
// value is known when write_results is set.
void write_forward(std::ostringstream& out, const Cluster& cluster, const Construction& construction,
                   const Evaluation& evaluation, const ProgramNames& names, const std::vector<bool>& chosen,
                   bool write_results)
{
    const auto& operations = evaluation.program.operations();
    const int n = cluster.variable_count();
    for (int v = 0; v < n; ++v) {
        if (!chosen[v]) continue;
        const auto [a, b] = cluster.pairs[v];
        out << "    const Real x" << v + 1 << " = v[" << v << "];  // x(" << cluster.atoms[a] << "," << cluster.atoms[b]
            << ")\n";
    }
    const auto results = [&](std::size_t value) {
        if (!write_results) return;
        for (const int k : names.results_of[value])
            out << "    s[" << k << "] = " << names.value[value] << ";  // "
                << element_comment(cluster, construction.elements[k], k) << "\n";
    };
    for (int v = 0; v < n; ++v) results(v);
    for (std::size_t i = n; i < operations.size(); ++i) {
        if (!chosen[i]) continue;
        const Operation& op = operations[i];
        const char* sign = op.kind == Operation::Kind::product ? " * " : " + ";
        out << "    const Real " << names.value[i] << " = " << names.value[op.a] << sign << names.value[op.b] << ";\n";
        results(i);
    }
}

// The adjoint steps: the first step into an adjoint declares it.
void write_adjoint_steps(std::ostringstream& out, const Cluster& cluster, const Evaluation& evaluation,
                         const ReverseProgram& reverse, const ProgramNames& names)
{
    const auto& operations = evaluation.program.operations();
    std::vector<bool> declared(operations.size(), false);
    for (const AdjointStep& step : reverse.steps) {
        std::string term;
        switch (step.kind) {
        case AdjointStep::Kind::seed: term = "ds[" + std::to_string(step.source) + "]"; break;
        case AdjointStep::Kind::sum: term = "d" + names.value[step.source]; break;
        case AdjointStep::Kind::product: term = "d" + names.value[step.source] + " * " + names.value[step.factor]; break;
        }
        const std::string& target = names.value[step.target];
        if (declared[step.target])
            out << "    d" << target << " += " << term << ";\n";
        else
            out << "    Real d" << target << " = " << term << ";\n";
        declared[step.target] = true;
    }
    for (int v = 0; v < cluster.variable_count(); ++v)
        out << "    dv[" << v << "] = " << (declared[v] ? "d" + names.value[v] : std::string("Real(0)")) << ";\n";
}

}  // namespace

std::string raw_sums_header(const Cluster& cluster, const Construction& construction, const Evaluation& evaluation,
                            const ReverseProgram& reverse)
{
    const auto& elements = construction.elements;
    const int n = cluster.variable_count();
    const OperationCount count = count_operations(evaluation);
    const OperationCount reverse_count = count_operations(reverse, static_cast<int>(evaluation.program.operations().size()));
    const ProgramNames names = program_names(evaluation);

    std::ostringstream out;
    out << generated_notice() << "#pragma once\n\n#include <cmath>\n\n#include \"invariant_cube_roots.hpp\"\n#include \"invariant_roots.hpp\"\n\nnamespace so2w {\n\n"
        << "// The " << elements.size() << " raw orbit sums of the " << cluster.name << " invariant vector from the "
        << n << " distance\n// variables v in pair order: s[k] is the sum of the members of the orbit of\n"
        << "// element k + 1, before the root of its degree. Straight-line code with only\n"
        << "// + and * on Real: " << count.multiplications << " multiplications and " << count.additions
        << " additions.\n"
        << "template <class Real>\nvoid " << cluster.name << "_raw_sums(const Real* v, Real* s)\n{\n";
    write_forward(out, cluster, construction, evaluation, names, values_for_results(evaluation), true);
    out << "}\n\n";

    out << "// Reverse mode of " << cluster.name << "_raw_sums: given the adjoints ds of the " << elements.size()
        << " raw sums s, the\n// adjoints of the distance variables, dv[j] = sum over k of ds[k] * (d s[k] / d v[j]).\n"
        << "// It recomputes the partial products of " << cluster.name << "_raw_sums that the reverse\n"
        << "// steps read and passes every adjoint back through the same operations:\n// "
        << reverse_count.multiplications << " multiplications and " << reverse_count.additions
        << " additions after the recomputation.\n"
        << "template <class Real>\nvoid " << cluster.name << "_raw_sums_adjoint(const Real* v, const Real* ds, Real* dv)\n{\n";
    write_forward(out, cluster, construction, evaluation, names, reverse.forward_values, false);
    write_adjoint_steps(out, cluster, evaluation, reverse, names);
    out << "}\n\n";

    out << "// Raises each raw sum of degree d to the power 1/d, in place, with the roots\n"
        << "// the block kernels take (invariant_roots.hpp); the elements of degree 1\n"
        << "// stay as they are, bit for bit. One loop per run of elements of one degree.\n"
        << "static inline void " << cluster.name << "_take_roots(double* p)\n{\n";
    for (std::size_t first = 0; first < elements.size();) {
        const int degree = elements[first].degree;
        std::size_t end = first;
        while (end < elements.size() && elements[end].degree == degree) ++end;
        if (degree < 1 || degree > 6) throw std::logic_error("no root for degree " + std::to_string(degree));
        if (degree == 2 || degree == 4)
            out << "    invariant_square_roots(" << degree << ", &p[" << first << "], " << end - first
                << ");  // elements " << first + 1 << " to " << end << "\n";
        else if (degree == 3)
            out << "    invariant_cube_roots(&p[" << first << "], " << end - first << ");  // elements " << first + 1
                << " to " << end << "\n";
        else if (degree > 1)
            out << "    for (int k = " << first << "; k < " << end << "; ++k) p[k] = invariant_root<ScalarRootMath>("
                << degree << ", p[k]);  // elements " << first + 1 << " to " << end << "\n";
        first = end;
    }
    out << "}\n\n";

    out << "// The adjoints ds of the raw sums s from the adjoints dp of the elements\n"
        << "// p = s^(1/d): dp/ds = p / (d s), and 1 for the elements of degree 1; one\n"
        << "// loop per run of elements of one degree.\n"
        << "template <class Real>\n"
        << "void " << cluster.name << "_root_adjoints(const Real* s, const Real* p, const Real* dp, Real* ds)\n{\n";
    for (std::size_t first = 0; first < elements.size();) {
        const int degree = elements[first].degree;
        std::size_t end = first;
        while (end < elements.size() && elements[end].degree == degree) ++end;
        out << "    for (int k = " << first << "; k < " << end << "; ++k) ";
        if (degree == 1)
            out << "ds[k] = dp[k];";
        else
            out << "ds[k] = (dp[k] * p[k]) / (" << degree << ".0 * s[k]);";
        out << "  // elements " << first + 1 << " to " << end << ", degree " << degree << "\n";
        first = end;
    }
    out << "}\n\n}  // namespace so2w\n";
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace invariants
