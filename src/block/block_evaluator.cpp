/*
 * Evaluates a block of geometries in stages, with intermediate values kept in rows of one value
 * per lane inside a reusable Storage. Pair distances come first, then the invariants and dipole
 * inputs made from them, then the energy and dipole networks. A last loop goes configuration by
 * configuration, rotates the dipoles back out of their body frames and assembles the records. Each
 * call overwrites the working arrays, so one evaluator must not be used by two threads at once.
 */
#include "block_evaluator.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "batch.hpp"
#include "block_kernels.hpp"
#include "block_layout.hpp"
#include "error.hpp"
#include "frame_rotations.hpp"
#include "network_sets.hpp"
#include "set_blocks.hpp"
#include "term_sums.hpp"

namespace so2w {

namespace {

// Rotation 1 or 2 of a frame for lane j of a block's rotations
// (block_layout::rotation_row).
std::array<double, 9> lane_rotation(const std::vector<double>& rotations, std::size_t lanes, std::size_t j,
                                    block_layout::Frame frame, int rotation)
{
    std::array<double, 9> a;
    // A row holds one value per lane, so with 64 lanes the element in row 5 for lane 3 sits at 5 *
    // 64 + 3 = 323.
    for (std::size_t e = 0; e < 9; ++e) a[e] = rotations[block_layout::rotation_row(frame, rotation, e) * lanes + j];
    return a;
}

std::size_t lanes_of_block(std::size_t block_size)
{
    // Zero would round up to zero lanes and leave no storage. Other sizes go up to a multiple of
    // 8, so a block size of 10 gets 16 lanes. The check runs before Storage is allocated.
    if (block_size == 0) throw Error("BlockEvaluator: the block size must be positive");
    return round_up_to_lanes(block_size);
}

}  // namespace

// Arrays are sized once for the full lane count and reused by each call. Those for the dimers have
// rows of 2 * lanes, because dimers A and B of one configuration are evaluated as two separate
// lanes. The leading 2 or 3 in the dipole input sizes matches the number of outputs later read
// from that set.
struct BlockEvaluator::Storage {
    Storage(std::size_t block_lanes, const BlockKernels& block_kernels)
        : kernels(block_kernels),
          lanes(block_lanes),
          clusters(lanes * cluster_values),
          r(block_layout::cluster_pairs * lanes),
          inverse_r(block_layout::cluster_pairs * lanes),
          so2_invariants(block_layout::so2_invariants * lanes),
          so3h2_invariants(block_layout::so3h2_invariants * 2 * lanes),
          so4h4_invariants(block_layout::so4h4_invariants * lanes),
          so2_dipole_inputs(2 * block_layout::so2_dipole_rows * lanes),
          so3h2_dipole_inputs(3 * block_layout::so3h2_dipole_rows * 2 * lanes),
          so4h4_dipole_inputs(3 * block_layout::so4h4_dipole_rows * lanes),
          rotations(block_layout::rotation_rows * lanes),
          energies(lanes, kernels),
          one_body_dipole(net_dms1, lanes, kernels),
          two_body_dipole(net_dms2, 2 * lanes, kernels),
          three_body_dipole(net_dms3, lanes, kernels)
    {
    }

    // Members initialise in declaration order, and those below take their sizes from lanes, so
    // kernels and lanes must stay first. The kernel table is held by reference and has to outlive
    // the evaluator.
    const BlockKernels& kernels;
    std::size_t lanes;
    std::vector<double> clusters;
    std::vector<double> r;
    std::vector<double> inverse_r;
    std::vector<double> so2_invariants;
    std::vector<double> so3h2_invariants;
    std::vector<double> so4h4_invariants;
    std::vector<double> so2_dipole_inputs;
    std::vector<double> so3h2_dipole_inputs;
    std::vector<double> so4h4_dipole_inputs;
    std::vector<double> rotations;
    EnergySetBlocks energies;
    SetBlock one_body_dipole;
    SetBlock two_body_dipole;
    SetBlock three_body_dipole;
};

BlockEvaluator::BlockEvaluator(std::size_t block_size) : BlockEvaluator(block_size, block_kernels()) {}

BlockEvaluator::BlockEvaluator(std::size_t block_size, const BlockKernels& kernels)
    : block_size_(block_size), storage_(std::make_unique<Storage>(lanes_of_block(block_size), kernels))
{
}

// Defined here because destroying the unique_ptr needs the complete Storage type, which the header
// only declares.
BlockEvaluator::~BlockEvaluator() = default;

std::size_t BlockEvaluator::storage_bytes() const
{
    const Storage& s = *storage_;
    // A vector added to Storage must also be added to this list, or its memory goes uncounted.
    return sizeof(Storage) +
           bytes_held(s.clusters, s.r, s.inverse_r, s.so2_invariants, s.so3h2_invariants, s.so4h4_invariants,
                      s.so2_dipole_inputs, s.so3h2_dipole_inputs, s.so4h4_dipole_inputs, s.rotations) +
           s.energies.storage_bytes() + s.one_body_dipole.storage_bytes() + s.two_body_dipole.storage_bytes() +
           s.three_body_dipole.storage_bytes();
}

void BlockEvaluator::evaluate(std::span<const double> clusters, std::span<double> records)
{
    const std::size_t count = clusters.size() / cluster_values;
    // The limit is the requested block size, not the rounded lane count: an evaluator made for 10
    // configurations refuses 11 although it has 16 lanes.
    if (clusters.size() % cluster_values != 0 || count > block_size_ || records.size() != count * record_values)
        throw Error("BlockEvaluator: " + std::to_string(clusters.size()) + " coordinates and " +
                    std::to_string(records.size()) + " record values do not make a block of at most " +
                    std::to_string(block_size_) + " configurations");
    if (count == 0) return;

    Storage& s = *storage_;
    const std::size_t lanes = s.lanes;
    // Lanes past the last configuration repeat it; their results are dropped.
    std::copy(clusters.begin(), clusters.end(), s.clusters.begin());
    // The kernels work on full packs, so the spare lanes need real geometries. With 10
    // configurations in 16 lanes, lanes 10 to 15 copy geometry 9. The return above guarantees that
    // count - 1 does not wrap.
    for (std::size_t j = count; j < lanes; ++j)
        std::copy_n(&clusters[(count - 1) * cluster_values], cluster_values, &s.clusters[j * cluster_values]);

    // This must run first: r feeds the monomer invariants and the dipole inputs, inverse_r the
    // dimer and trimer invariants.
    s.kernels.pair_distances(s.clusters.data(), lanes, s.r.data(), s.inverse_r.data());
    s.kernels.so2_invariants(s.r.data(), lanes, s.so2_invariants.data());
    s.kernels.so3h2_invariants(s.inverse_r.data(), lanes, s.so3h2_invariants.data());
    s.kernels.so4h4_invariants(s.inverse_r.data(), lanes, s.so4h4_invariants.data());
    s.kernels.dipole_inputs(s.clusters.data(), s.r.data(), lanes, s.so2_dipole_inputs.data(),
                            s.so3h2_dipole_inputs.data(), s.so4h4_dipole_inputs.data(), s.rotations.data());

    s.energies.evaluate(s.so2_invariants.data(), s.so3h2_invariants.data(), s.so4h4_invariants.data());
    s.one_body_dipole.evaluate(s.so2_dipole_inputs.data(), block_layout::so2_dipole_rows);
    s.two_body_dipole.evaluate(s.so3h2_dipole_inputs.data(), block_layout::so3h2_dipole_rows);
    s.three_body_dipole.evaluate(s.so4h4_dipole_inputs.data(), block_layout::so4h4_dipole_rows);

    // Stops at count rather than lanes, which leaves the padding lanes out of records.
    for (std::size_t j = 0; j < count; ++j) {
        const EnergyTerms energy = s.energies.terms(j);
        const SetBlock& d1 = s.one_body_dipole;
        const SetBlock& d2 = s.two_body_dipole;
        const SetBlock& d3 = s.three_body_dipole;
        const auto back = [&](block_layout::Frame frame, const std::array<double, 3>& body_dipole) {
            return rotate_back(lane_rotation(s.rotations, lanes, j, frame, 1),
                               lane_rotation(s.rotations, lanes, j, frame, 2), body_dipole);
        };
        using block_layout::Frame;
        // The monomer set gives only two components, the first and third in the body frame; the
        // middle one is set to zero.
        const auto one_body_dipole = back(Frame::monomer, {d1.output(0, j), 0.0, d1.output(1, j)});
        const auto p = back(Frame::water_a, {d2.output(0, j), d2.output(1, j), d2.output(2, j)});
        // Dimer B's network outputs lie lanes further along the row: with 64 lanes, configuration
        // 3 reads lane 3 for A and lane 67 for B. Its rotations stay at lane j, where the frame
        // selects the rows.
        const auto q = back(Frame::water_b, {d2.output(0, lanes + j), d2.output(1, lanes + j), d2.output(2, lanes + j)});
        // The three-body dipole shares the water_a frame with dimer A, so it is turned back with
        // the same two rotations.
        const auto three_body_dipole = back(Frame::water_a, {d3.output(0, j), d3.output(1, j), d3.output(2, j)});

        const ResultsRecord record = results_record(energy.one_body, energy.two_body_a, energy.two_body_b,
                                                    energy.three_body, one_body_dipole, p, q, three_body_dipole);
        std::copy(record.begin(), record.end(), &records[j * record_values]);
    }
}

}  // namespace so2w
