/*
 * Runs the networks of a set over a block of lanes and keeps their outputs for later reading.
 * EnergySetBlocks joins three such sets and turns their sums into energy terms. Outputs are
 * overwritten by each evaluation, so terms and sum_of_outputs describe the latest one.
 */
#include "set_blocks.hpp"

#include <algorithm>

#include "block_layout.hpp"
#include "network_sets.hpp"

namespace so2w {

SetBlock::SetBlock(const NetworkSet& set, std::size_t lanes, const BlockKernels& kernels, bool with_gradient)
    : lanes_(lanes)
{
    networks_.reserve(static_cast<std::size_t>(set.limits.networks));
    // The set numbers its networks from 1, while networks_ and outputs_ are indexed from 0.
    for (int k = 1; k <= set.limits.networks; ++k) networks_.emplace_back(set, k, lanes, kernels, with_gradient);
    outputs_.assign(networks_.size() * lanes, 0.0);
}

void SetBlock::evaluate(const double* inputs, std::size_t input_rows)
{
    // With 58 input rows and 16 lanes, network 1 starts at 1 * 58 * 16 = 928.
    for (std::size_t k = 0; k < networks_.size(); ++k)
        networks_[k].evaluate(&inputs[k * input_rows * lanes_], &outputs_[k * lanes_]);
}

void SetBlock::evaluate_with_gradient(const double* inputs, std::size_t input_rows, double* gradient)
{
    // Clears the caller's whole buffer, which must hold networks * input_rows * lanes values, so
    // nothing from an earlier block remains in it.
    std::fill_n(gradient, networks_.size() * input_rows * lanes_, 0.0);
    for (std::size_t k = 0; k < networks_.size(); ++k) {
        const std::size_t column = k * input_rows * lanes_;
        networks_[k].evaluate_with_gradient(&inputs[column], &outputs_[k * lanes_], &gradient[column]);
    }
}

std::size_t SetBlock::storage_bytes() const
{
    std::size_t bytes = bytes_held(networks_, outputs_);
    for (const NetworkBlock& network : networks_) bytes += network.storage_bytes();
    return bytes;
}

double SetBlock::sum_of_outputs(std::size_t j) const
{
    double sum = 0.0;
    for (std::size_t k = 0; k < networks_.size(); ++k) sum += output(k, j);
    return sum;
}

// Both dimers of a configuration go through the same set, hence twice the lanes in a single block.
EnergySetBlocks::EnergySetBlocks(std::size_t lanes, const BlockKernels& kernels, bool with_gradient)
    : lanes_(lanes),
      one_body_(net1, lanes, kernels, with_gradient),
      two_body_(net2, 2 * lanes, kernels, with_gradient),
      three_body_(net3, lanes, kernels, with_gradient)
{
}

void EnergySetBlocks::evaluate(const double* so2_invariants, const double* so3h2_invariants,
                               const double* so4h4_invariants)
{
    one_body_.evaluate(so2_invariants, block_layout::so2_invariants);
    two_body_.evaluate(so3h2_invariants, block_layout::so3h2_invariants);
    three_body_.evaluate(so4h4_invariants, block_layout::so4h4_invariants);
}

void EnergySetBlocks::evaluate_with_gradient(const double* so2_invariants, const double* so3h2_invariants,
                                             const double* so4h4_invariants, double* so2_gradient,
                                             double* so3h2_gradient, double* so4h4_gradient)
{
    // The gradients are those of the undivided network sums; the caller applies the factor that
    // terms gives the energies.
    one_body_.evaluate_with_gradient(so2_invariants, block_layout::so2_invariants, so2_gradient);
    two_body_.evaluate_with_gradient(so3h2_invariants, block_layout::so3h2_invariants, so3h2_gradient);
    three_body_.evaluate_with_gradient(so4h4_invariants, block_layout::so4h4_invariants, so4h4_gradient);
}

EnergyTerms EnergySetBlocks::terms(std::size_t j) const
{
    // Dimer B of configuration j sits lanes_ further on: with 8 lanes, configuration 3 reads lanes
    // 3 and 11.
    return {one_body_.sum_of_outputs(j), two_body_.sum_of_outputs(j) / 1000.0,
            two_body_.sum_of_outputs(lanes_ + j) / 1000.0, three_body_.sum_of_outputs(j) / 1000.0};
}

std::size_t EnergySetBlocks::storage_bytes() const
{
    // Leaves out the size of this object itself, which its owner counts.
    return one_body_.storage_bytes() + two_body_.storage_bytes() + three_body_.storage_bytes();
}

}  // namespace so2w
