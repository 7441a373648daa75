// One network of a loaded set evaluated on many input vectors at once.
//
// The node values of all input vectors are held as one matrix in the block
// layout, one row per node position and one lane per input vector, so that a
// fully connected layer is one matrix product of the previous layer's rows
// (with the bias slot's row of ones) and the layer's weight matrix. The input
// scaling, the weighted sums, the activation and the output mapping are
// those of forward_network, operation for operation (layer_math.hpp), so
// that every lane has the bits forward_network gives its input vector.
// Networks whose node records do not describe fully connected layers are
// evaluated lane by lane with forward_network.
#pragma once

#include <cstddef>
#include <vector>

#include "block_kernels.hpp"
#include "network.hpp"

namespace so2w {

// The bytes the vectors hold (their capacity).
template <class... Vectors>
std::size_t bytes_held(const Vectors&... vectors)
{
    return (std::size_t{0} + ... + (vectors.capacity() * sizeof(typename Vectors::value_type)));
}

class NetworkBlock {
public:
    // Network k of a loaded set, for `lanes` input vectors at a time (a
    // positive multiple of block_lane_multiple), with the given kernels.
    // Working storage is allocated here, once.
    // With with_gradient, also the storage of the backward pass.
    NetworkBlock(const NetworkSet& set, int k, std::size_t lanes, const BlockKernels& kernels,
                 bool with_gradient = false);

    // outputs[j] = the output of the network on input vector j, whose value
    // i is inputs[i * lanes + j] (i < nl(0)), for every lane j.
    void evaluate(const double* inputs, double* outputs);

    // As evaluate, and adds to input_gradient[i * lanes + j] the derivative
    // of lane j's output with respect to its input i, as backward_network
    // forms it: each layer's adjoints as one product of the next layer's
    // adjoints and the transposed weights, the terms of every sum added in
    // the order of backward_network. Needs with_gradient.
    void evaluate_with_gradient(const double* inputs, double* outputs, double* input_gradient);

    // The bytes of working storage allocated for it.
    std::size_t storage_bytes() const
    {
        return bytes_held(minimum_, range_, nodes_, input_, values_, adjoints_, lane_adjoint_, lane_gradient_);
    }

private:
    void backward_layers(double* input_gradient);
    void evaluate_layers(const double* inputs, double* outputs);
    void evaluate_lane_by_lane(const double* inputs, double* outputs);
    double* row(int position) { return &nodes_[static_cast<std::size_t>(position - 1) * lanes_]; }

    const NetworkSet& set_;
    int k_;
    const Network& net_;
    std::size_t lanes_;
    const BlockKernels& kernels_;
    std::vector<double> minimum_;  // per input: the minimum of its scaling pair
    std::vector<double> range_;    // per input: maximum - minimum
    std::vector<double> nodes_;   // ny rows of lanes values, row p - 1 for node position p
    std::vector<double> input_;   // one input vector, for forward_network
    std::vector<double> values_;  // one node value array, for forward_network
    std::vector<double> adjoints_;       // as nodes_, for the backward pass
    std::vector<double> lane_adjoint_;   // one adjoint array, for backward_network
    std::vector<double> lane_gradient_;  // one input gradient, for backward_network
};

}  // namespace so2w
