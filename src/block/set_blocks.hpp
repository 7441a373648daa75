// The networks of a set over a block of input vectors, and the three energy
// sets that the block evaluators share.
#pragma once

#include <cstddef>
#include <vector>

#include "block_kernels.hpp"
#include "block_network.hpp"
#include "network.hpp"

namespace so2w {

// The networks of one set over `lanes` input vectors, network k (from 0)
// reading its own rows of the inputs, at inputs + k * input_rows * lanes (an
// energy set has one network, which reads them all), and their outputs.
class SetBlock {
public:
    // With with_gradient, also the storage of the backward pass.
    SetBlock(const NetworkSet& set, std::size_t lanes, const BlockKernels& kernels, bool with_gradient = false);

    void evaluate(const double* inputs, std::size_t input_rows);

    // As evaluate, and gradient, laid out as the inputs, = the derivative of
    // each network's output with respect to its inputs. Needs with_gradient.
    void evaluate_with_gradient(const double* inputs, std::size_t input_rows, double* gradient);

    // Network k's output for lane j.
    double output(std::size_t k, std::size_t j) const { return outputs_[k * lanes_ + j]; }

    // The sum of the outputs of all networks for lane j, added network after
    // network as an energy term forms it.
    double sum_of_outputs(std::size_t j) const;

    // The bytes of working storage allocated for it.
    std::size_t storage_bytes() const;

private:
    std::size_t lanes_;
    std::vector<NetworkBlock> networks_;
    std::vector<double> outputs_;  // network k's output for lane j at [k * lanes + j]
};

// The four energies of a configuration as the energy terms give them: the
// one-body network sum, and the two- and three-body sums divided by 1000.
struct EnergyTerms {
    double one_body;
    double two_body_a;
    double two_body_b;
    double three_body;
};

// The three energy sets over a block of `lanes` configurations, on the
// invariant rows of block_layout: the dimer set over 2 * lanes, dimer A's
// lanes first.
class EnergySetBlocks {
public:
    EnergySetBlocks(std::size_t lanes, const BlockKernels& kernels, bool with_gradient = false);

    void evaluate(const double* so2_invariants, const double* so3h2_invariants, const double* so4h4_invariants);

    // As evaluate, and the gradient of each set's network sum with respect
    // to its invariants, laid out as they are. Needs with_gradient.
    void evaluate_with_gradient(const double* so2_invariants, const double* so3h2_invariants,
                                const double* so4h4_invariants, double* so2_gradient, double* so3h2_gradient,
                                double* so4h4_gradient);

    // The energies of configuration j.
    EnergyTerms terms(std::size_t j) const;

    // The bytes of working storage allocated for it.
    std::size_t storage_bytes() const;

private:
    std::size_t lanes_;
    SetBlock one_body_;
    SetBlock two_body_;
    SetBlock three_body_;
};

}  // namespace so2w
