/*
 * Turns a block of cluster geometries into energies and forces by a forward pass followed by a
 * backward pass. Coordinates become distance variables, then invariants, then network outputs; the
 * gradient returns through the same stages in reverse and reads the rows the forward pass left in
 * Storage. The first and last stages work one configuration at a time and the middle ones on whole
 * rows, with put_column and column translating between the two layouts. Each evaluate call
 * overwrites Storage, so one evaluator must not serve two threads at once.
 */
#include "force_blocks.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "batch.hpp"
#include "block_kernels.hpp"
#include "cluster.hpp"
#include "distance_chain.hpp"
#include "energy_terms.hpp"
#include "error.hpp"
#include "fi_SO2.hpp"
#include "invariant_gradients.hpp"
#include "network_sets.hpp"
#include "set_blocks.hpp"
#include "so3h2_elements.hpp"
#include "so4h4_elements.hpp"
#include "term_sums.hpp"

namespace so2w {

namespace {

// Value i of lane j of a block of rows.
double& at(std::vector<double>& rows, std::size_t lanes, std::size_t i, std::size_t j) { return rows[i * lanes + j]; }
double at(const std::vector<double>& rows, std::size_t lanes, std::size_t i, std::size_t j) { return rows[i * lanes + j]; }

// Spreads one configuration's values down lane j, one per row, so that a row holds the same
// quantity for neighbouring lanes. With lanes = 8, value 2 of lane 3 lands at 2 * 8 + 3 = 19. For
// the dimer rows the caller passes 2 * lanes as the row width.
template <std::size_t N>
void put_column(std::span<const double, N> values, std::vector<double>& rows, std::size_t lanes, std::size_t j)
{
    for (std::size_t i = 0; i < N; ++i) at(rows, lanes, i, j) = values[i];
}

// The inverse of put_column: gathers lane j into a contiguous array for the functions that take a
// single configuration.
template <std::size_t N>
std::array<double, N> column(const std::vector<double>& rows, std::size_t lanes, std::size_t j)
{
    std::array<double, N> values;
    for (std::size_t i = 0; i < N; ++i) values[i] = at(rows, lanes, i, j);
    return values;
}

// p = the invariants of the raw sums, element i taking the root of its
// degree, row by row.
template <class ElementList>
void take_root_rows(const BlockKernels& kernels, const ElementList& elements, const std::vector<double>& raw,
                    std::size_t lanes, std::vector<double>& p)
{
    // The degree is the same along a row, so one kernel call covers all its lanes.
    for (std::size_t i = 0; i < elements.size(); ++i)
        kernels.roots(elements[i].degree, &raw[i * lanes], lanes, &p[i * lanes]);
}

}  // namespace

// Sized once for the full number of lanes, so evaluate reuses these buffers whatever the count.
// The members kernels and lanes must stay declared first, because the initializers of the others
// read them.
struct ForceBlockEvaluator::Storage {
    Storage(std::size_t block_lanes, const BlockKernels& block_kernels)
        : kernels(block_kernels),
          lanes(block_lanes),
          monomer_v(3 * lanes),
          monomer_p(3 * lanes),
          monomer_dp(3 * lanes),
          dimer_v(15 * 2 * lanes),
          dimer_raw(58 * 2 * lanes),
          dimer_p(58 * 2 * lanes),
          dimer_dp(58 * 2 * lanes),
          dimer_dv(15 * 2 * lanes),
          trimer_v(36 * lanes),
          trimer_raw(727 * lanes),
          trimer_p(727 * lanes),
          trimer_dp(727 * lanes),
          trimer_dv(36 * lanes),
          energies(lanes, kernels, true)
    {
    }

    // Held by reference: the kernels must outlive the evaluator.
    const BlockKernels& kernels;
    std::size_t lanes;
    // Rows of lanes values; the dimer rows hold 2 * lanes, dimer A first.
    std::vector<double> monomer_v, monomer_p, monomer_dp;
    // 15 is the number of pairs among 6 atoms (6 * 5 / 2) and 36 that among 9 atoms (9 * 8 / 2).
    // The monomer has no raw or dv rows, since its invariants and their adjoint are computed one
    // configuration at a time.
    std::vector<double> dimer_v, dimer_raw, dimer_p, dimer_dp, dimer_dv;
    std::vector<double> trimer_v, trimer_raw, trimer_p, trimer_dp, trimer_dv;
    EnergySetBlocks energies;
};

ForceBlockEvaluator::ForceBlockEvaluator(std::size_t block_size) : ForceBlockEvaluator(block_size, block_kernels()) {}

ForceBlockEvaluator::ForceBlockEvaluator(std::size_t block_size, const BlockKernels& kernels) : block_size_(block_size)
{
    // Both checks come before Storage is built, because its energy blocks are constructed from the
    // loaded sets. block_size_ keeps the size asked for, which bounds evaluate, while the storage
    // has the rounded number of lanes.
    if (block_size == 0) throw Error("ForceBlockEvaluator: the block size must be positive");
    if (!net1.loaded() || !net2.loaded() || !net3.loaded())
        throw Error("ForceBlockEvaluator: the energy network sets are not loaded");
    storage_ = std::make_unique<Storage>(round_up_to_lanes(block_size), kernels);
}

// Defined here, where Storage is complete, as the unique_ptr needs to delete it.
ForceBlockEvaluator::~ForceBlockEvaluator() = default;

std::size_t ForceBlockEvaluator::storage_bytes() const
{
    const Storage& s = *storage_;
    // sizeof covers the vector and energy block objects themselves; the other terms add what they
    // hold outside it.
    return sizeof(Storage) +
           bytes_held(s.monomer_v, s.monomer_p, s.monomer_dp, s.dimer_v, s.dimer_raw, s.dimer_p, s.dimer_dp, s.dimer_dv,
                      s.trimer_v, s.trimer_raw, s.trimer_p, s.trimer_dp, s.trimer_dv) +
           s.energies.storage_bytes();
}

void ForceBlockEvaluator::evaluate(std::span<const double> clusters, std::span<double> energies,
                                   std::span<double> forces)
{
    const std::size_t count = clusters.size() / cluster_values;
    // For example, 54 coordinates make count = 2 and require 2 energies and 54 forces.
    if (clusters.size() % cluster_values != 0 || count > block_size_ || energies.size() != count ||
        forces.size() != clusters.size())
        throw Error("ForceBlockEvaluator: " + std::to_string(clusters.size()) + " coordinates, " +
                    std::to_string(energies.size()) + " energies and " + std::to_string(forces.size()) +
                    " forces do not make a block of at most " + std::to_string(block_size_) + " configurations");
    // Without this return, count - 1 in cluster_of would wrap around and the lanes would read past
    // the empty span.
    if (count == 0) return;

    Storage& s = *storage_;
    const std::size_t lanes = s.lanes;
    // Lanes past the last configuration repeat it; their results are dropped.
    const auto cluster_of = [&](std::size_t j) {
        // With 5 configurations in 8 lanes, lanes 5, 6 and 7 read configuration 4.
        return std::span<const double, 27>(&clusters[std::min(j, count - 1) * cluster_values], cluster_values);
    };

    // Forward: the distance variables configuration by configuration, the
    // invariants (with their raw sums) and the networks over the block. The
    // invariants are not BlockEvaluator's fused kernels: the backward pass
    // needs the raw sums kept.
    for (std::size_t j = 0; j < lanes; ++j) {
        // All lanes are filled, not just the first count, so that the kernels never work on values
        // left from an earlier call.
        const std::span<const double, 27> cluster = cluster_of(j);
        std::array<double, 3> v1{};
        std::array<double, 3> p1{};
        so2_distance_variables(cluster.first<9>(), v1);
        fi_so2(v1, p1);
        put_column<3>(v1, s.monomer_v, lanes, j);
        put_column<3>(p1, s.monomer_p, lanes, j);
        for (std::size_t d = 0; d < 2; ++d) {
            std::array<double, 15> v{};
            so3h2_distance_variables(dimer_geometry(cluster, d == 0 ? dimer_a_atoms : dimer_b_atoms), v);
            // Dimer B follows dimer A in the same row: with 8 lanes, configuration 3 has its
            // dimers in lanes 3 and 11.
            put_column<15>(v, s.dimer_v, 2 * lanes, d * lanes + j);
        }
        std::array<double, 36> v3{};
        so4h4_distance_variables(cluster, v3);
        put_column<36>(v3, s.trimer_v, lanes, j);
    }
    s.kernels.so3h2_raw_sum_rows(s.dimer_v.data(), 2 * lanes, s.dimer_raw.data());
    take_root_rows(s.kernels, so3h2_elements, s.dimer_raw, 2 * lanes, s.dimer_p);
    s.kernels.so4h4_raw_sum_rows(s.trimer_v.data(), lanes, s.trimer_raw.data());
    take_root_rows(s.kernels, so4h4_elements, s.trimer_raw, lanes, s.trimer_p);

    s.energies.evaluate_with_gradient(s.monomer_p.data(), s.dimer_p.data(), s.trimer_p.data(), s.monomer_dp.data(),
                                      s.dimer_dp.data(), s.trimer_dp.data());

    // Backward through the division by 1000 and the invariants, over the block.
    for (double& value : s.dimer_dp) value = value / 1000.0;
    // The monomer gradient is not scaled, because the one-body sum enters the energy undivided.
    for (double& value : s.trimer_dp) value = value / 1000.0;
    s.kernels.so3h2_adjoint_rows(s.dimer_v.data(), s.dimer_raw.data(), s.dimer_p.data(), s.dimer_dp.data(),
                                 2 * lanes, s.dimer_dv.data());
    s.kernels.so4h4_adjoint_rows(s.trimer_v.data(), s.trimer_raw.data(), s.trimer_p.data(), s.trimer_dp.data(), lanes,
                                 s.trimer_dv.data());

    // To the coordinates configuration by configuration, as
    // cluster_energy_forces forms the energy and the forces.
    for (std::size_t j = 0; j < count; ++j) {
        // From here on only the real configurations are visited, so the repeated lanes never reach
        // the output.
        const std::span<const double, 27> cluster = cluster_of(j);
        std::array<double, 27> gradient{};

        const EnergyTerms energy = s.energies.terms(j);
        const std::array<double, 3> v1 = column<3>(s.monomer_v, lanes, j);
        std::array<double, 3> dv1{};
        fi_so2_adjoint(v1, column<3>(s.monomer_p, lanes, j), column<3>(s.monomer_dp, lanes, j), dv1);
        // The transform named here has to match the one that formed the variables: the monomer
        // uses a different one from the dimers and the whole cluster.
        distance_variable_chain<3>(cluster.first<9>(), DistanceTransform::exp_minus_r, v1, dv1,
                                   std::span<double, 9>(gradient.data(), 9));

        for (std::size_t d = 0; d < 2; ++d) {
            const std::array<int, 6>& atoms = d == 0 ? dimer_a_atoms : dimer_b_atoms;
            const std::size_t lane = d * lanes + j;
            std::array<double, 18> dimer_gradient{};
            distance_variable_chain<6>(dimer_geometry(cluster, atoms), DistanceTransform::reciprocal,
                                       column<15>(s.dimer_v, 2 * lanes, lane), column<15>(s.dimer_dv, 2 * lanes, lane),
                                       dimer_gradient);
            // The dimer gradient covers its own 18 coordinates and is mapped back through the atom
            // list. Two dimers of 6 atoms out of 9 overlap, so their contributions must add up
            // rather than replace each other.
            add_dimer_gradient(dimer_gradient, atoms, gradient);
        }

        // Kept apart from the monomer and dimer sum until the last step, because another order of
        // floating-point additions could change the last bits of the forces.
        std::array<double, 27> cluster_gradient{};
        distance_variable_chain<9>(cluster, DistanceTransform::reciprocal, column<36>(s.trimer_v, lanes, j),
                                   column<36>(s.trimer_dv, lanes, j), cluster_gradient);

        // The force is the negative of the energy gradient.
        for (std::size_t i = 0; i < cluster_values; ++i) forces[cluster_values * j + i] = -(gradient[i] + cluster_gradient[i]);
        energies[j] = total_energy(energy.one_body, energy.two_body_a, energy.two_body_b, energy.three_body);
    }
}

}  // namespace so2w
