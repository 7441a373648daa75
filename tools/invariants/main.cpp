// make_invariants OUTPUT_DIRECTORY
//
// Runs the invariant construction for the SO2-water dimer and the
// SO2-water-water trimer, checks each result against the known figures of its
// vector, and writes the element lists, the straight-line raw sums and their
// reverse mode into the output directory. Exits non-zero, writing nothing, if
// any figure differs or the generated code does not compute its polynomials
// and their derivatives.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "cluster.hpp"
#include "construction.hpp"
#include "emit.hpp"
#include "figures.hpp"
#include "reverse.hpp"
#include "straight_line.hpp"

namespace {

using namespace invariants;

struct Generated {
    std::string file_name;
    std::string text;
};

// The construction, its check and the generated headers of one cluster.
// Returns false, having reported every difference, if a check fails.
bool generate(const Cluster& cluster, const Figures& figures, std::vector<Generated>& files)
{
    const int walk_degree = std::max(cluster.highest_degree, figures.further_degree);
    const Construction construction = construct_invariants(cluster, walk_degree);
    const std::vector<std::string> differences = compare_with_figures(cluster, construction, figures);
    if (!differences.empty()) {
        std::fprintf(stderr, "make_invariants: the %s invariant construction differs from its figures:\n",
                     cluster.name.c_str());
        for (const auto& line : differences) std::fprintf(stderr, "  %s\n", line.c_str());
        return false;
    }

    std::vector<std::vector<Monomial>> orbit_sums;
    std::size_t monomials = 0;
    for (const auto& e : construction.elements) {
        orbit_sums.push_back(e.members);
        monomials += e.members.size();
    }
    const Evaluation evaluation = build_evaluation(cluster.variable_count(), orbit_sums);
    if (!evaluates_exactly(evaluation, orbit_sums)) {
        std::fprintf(stderr, "make_invariants: the %s straight-line code does not expand to its orbit sums\n",
                     cluster.name.c_str());
        return false;
    }
    const ReverseProgram reverse = build_reverse(evaluation);
    if (!reverse_gives_derivatives(evaluation, reverse, orbit_sums)) {
        std::fprintf(stderr, "make_invariants: the %s reverse-mode code does not give the derivatives of its orbit sums\n",
                     cluster.name.c_str());
        return false;
    }
    const OperationCount count = count_operations(evaluation);
    const OperationCount reverse_count =
        count_operations(reverse, static_cast<int>(evaluation.program.operations().size()));
    std::printf("make_invariants: %s_raw_sums: %zu elements, %zu monomials, %d multiplications, %d additions\n",
                cluster.name.c_str(), construction.elements.size(), monomials, count.multiplications,
                count.additions);
    std::printf("make_invariants: %s_raw_sums_adjoint: %d multiplications, %d additions after the recomputation\n",
                cluster.name.c_str(), reverse_count.multiplications, reverse_count.additions);

    files.push_back({cluster.name + "_elements.hpp", element_list_header(cluster, construction)});
    files.push_back({cluster.name + "_raw_sums.hpp", raw_sums_header(cluster, construction, evaluation, reverse)});
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_invariants OUTPUT_DIRECTORY\n");
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Generated> files{{"invariant_element.hpp", element_types_header()}};
        const bool dimer = generate(so3h2_cluster(), so3h2_figures(), files);
        const bool trimer = generate(so4h4_cluster(), so4h4_figures(), files);
        if (!dimer || !trimer) return 1;

        const std::filesystem::path directory = argv[1];
        std::filesystem::create_directories(directory);
        for (const auto& file : files) write_file(directory / file.file_name, file.text);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("make_invariants: wrote %zu files in %.2f s\n", files.size(), elapsed.count());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_invariants: %s\n", e.what());
        return 1;
    }
}
