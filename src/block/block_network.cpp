/*
 * Runs one network over a block of input vectors, forward and, on request, backward to the input
 * gradients. The constructor picks the storage by network shape: fully connected networks get
 * whole matrices of node rows for the kernels, others get scratch for a single vector that each
 * lane reuses in turn. The backward pass reads the node values the forward pass has just left, so
 * it must follow it directly. Calls overwrite this working storage, so one block can't serve two
 * evaluations at the same time.
 */
#include "block_network.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "error.hpp"
#include "layer_math.hpp"
#include "network_gradient.hpp"

namespace so2w {

// Keeps references to the set, its network and the kernels, so all of them must outlive the block.
NetworkBlock::NetworkBlock(const NetworkSet& set, int k, std::size_t lanes, const BlockKernels& kernels,
                           bool with_gradient)
    : set_(set), k_(k), net_(set.network(k)), lanes_(lanes), kernels_(kernels)
{
    if (!set.loaded()) throw Error(std::string("NetworkBlock: network set ") + set.limits.name + " is not loaded");
    // The kernels step through the lanes by whole packs with no scalar tail, and the pack width
    // divides block_lane_multiple. Another count could make them read and write past the end of a
    // row.
    if (lanes == 0 || lanes % block_lane_multiple != 0)
        throw Error("NetworkBlock: " + std::to_string(lanes) + " lanes is not a positive multiple of " +
                    std::to_string(block_lane_multiple));
    if (!net_.fully_connected) {
        input_.assign(static_cast<std::size_t>(net_.nl[0]), 0.0);
        values_.assign(static_cast<std::size_t>(set.limits.max_nodes), 0.0);
        if (with_gradient) {
            lane_adjoint_.assign(static_cast<std::size_t>(set.limits.max_nodes), 0.0);
            lane_gradient_.assign(static_cast<std::size_t>(net_.nl[0]), 0.0);
        }
        return;
    }
    if (with_gradient) adjoints_.assign(static_cast<std::size_t>(net_.ny) * lanes_, 0.0);
    for (int i = 1; i <= net_.nl[0]; ++i) {
        minimum_.push_back(net_.input_min(i));
        range_.push_back(net_.input_max(i) - net_.input_min(i));
    }
    nodes_.assign(static_cast<std::size_t>(net_.ny) * lanes_, 0.0);
    // The bias slots hold 1.0 for good: nothing else writes them.
    int bias = 0;
    // Each layer up to the last hidden one is followed by one bias slot. With nl[0] = 3 and nl[1]
    // = 4, bias becomes 4 and then 9, the positions after the inputs and after the hidden nodes.
    for (int l = 0; l <= net_.nhid; ++l) {
        bias += net_.nl[l] + 1;
        std::fill_n(row(bias), lanes_, 1.0);
    }
}

void NetworkBlock::evaluate(const double* inputs, double* outputs)
{
    if (net_.fully_connected)
        evaluate_layers(inputs, outputs);
    else
        evaluate_lane_by_lane(inputs, outputs);
}

void NetworkBlock::evaluate_layers(const double* inputs, double* outputs)
{
    const int input_count = net_.nl[0];
    kernels_.scale_inputs(inputs, lanes_, minimum_.size(), minimum_.data(), range_.data(), row(1));

    const LayerStarts first = layer_starts(net_);
    for (int l = 1; l <= net_.nhid + 1; ++l) {
        const LayerWeights& weights = net_.layer_weights[static_cast<std::size_t>(l - 1)];
        // Every node of a hidden layer stands below the output position.
        kernels_.layer(lanes_, static_cast<std::size_t>(net_.nl[l]), static_cast<std::size_t>(net_.nl[l - 1] + 1),
                       row(first[l - 1]), &net_.w[static_cast<std::size_t>(weights.first - 1)],
                       static_cast<std::size_t>(weights.stride), row(first[l]), l <= net_.nhid);
    }
    // The output's scaling pair comes after those of the inputs: with 3 inputs it is pair 4.
    kernels_.map_outputs(row(net_.ny), lanes_, net_.input_min(input_count + 1), net_.input_max(input_count + 1),
                         outputs);
}

void NetworkBlock::evaluate_with_gradient(const double* inputs, double* outputs, double* input_gradient)
{
    if (adjoints_.empty() && lane_adjoint_.empty())
        throw Error("NetworkBlock: evaluate_with_gradient needs a block made with_gradient");
    if (net_.fully_connected) {
        evaluate_layers(inputs, outputs);
        backward_layers(input_gradient);
        return;
    }
    for (std::size_t j = 0; j < lanes_; ++j) {
        for (std::size_t i = 0; i < input_.size(); ++i) input_[i] = inputs[i * lanes_ + j];
        forward_network(set_, k_, input_.data(), values_.data());
        outputs[j] = values_[static_cast<std::size_t>(net_.ny - 1)];
        std::fill(lane_gradient_.begin(), lane_gradient_.end(), 0.0);
        backward_network(set_, k_, values_.data(), 1.0, lane_adjoint_.data(), lane_gradient_.data());
        // Adds to the caller's array, so it must hold zeros or an earlier sum on entry.
        for (std::size_t i = 0; i < lane_gradient_.size(); ++i) input_gradient[i * lanes_ + j] += lane_gradient_[i];
    }
}

void NetworkBlock::backward_layers(double* input_gradient)
{
    // Positions count from 1 as in row(): with 8 lanes, position 3 starts at element 16.
    const auto adjoint_row = [this](int position) { return &adjoints_[static_cast<std::size_t>(position - 1) * lanes_]; };
    const int input_count = net_.nl[0];
    const int layers = net_.nhid + 1;
    const LayerStarts first = layer_starts(net_);

    const double slope = output_slope(net_.input_min(input_count + 1), net_.input_max(input_count + 1));
    // The output node has no activation, so the slope of the output mapping is already the adjoint
    // of its weighted sum, and the loop below skips that step for the last layer.
    std::fill_n(adjoint_row(net_.ny), lanes_, slope);

    for (int l = layers; l >= 1; --l) {
        const auto nodes = static_cast<std::size_t>(net_.nl[l]);
        // The adjoint of each node's weighted sum, in place of its own.
        if (l <= net_.nhid) {
            for (std::size_t q = 0; q < nodes; ++q) {
                double* adjoint = adjoint_row(first[l] + static_cast<int>(q));
                const double* value = row(first[l] + static_cast<int>(q));
                for (std::size_t j = 0; j < lanes_; ++j) adjoint[j] = sum_adjoint<DoubleMath>(adjoint[j], value[j]);
            }
        }
        // The values of layer l - 1 (not its bias slot) are read by every
        // node of layer l; their adjoints add the nodes from the last down.
        const LayerWeights& weights = net_.layer_weights[static_cast<std::size_t>(l - 1)];
        const double* w = &net_.w[static_cast<std::size_t>(weights.first - 1)];
        const auto stride = static_cast<std::size_t>(weights.stride);
        // The product overwrites the rows of layer l - 1, so adjoints_ needs no clearing between
        // calls.
        kernels_.transposed_layer(lanes_, static_cast<std::size_t>(net_.nl[l - 1]), nodes, adjoint_row(first[l]), w,
                                  stride, adjoint_row(first[l - 1]));
    }

    // After the pass for l = 1, rows 1 to input_count hold the adjoints of the scaled inputs;
    // input_slope carries them back to the unscaled ones.
    for (int i = 1; i <= input_count; ++i) {
        const double scale = input_slope(net_.input_min(i), net_.input_max(i));
        const double* adjoint = adjoint_row(i);
        double* gradient = &input_gradient[static_cast<std::size_t>(i - 1) * lanes_];
        for (std::size_t j = 0; j < lanes_; ++j) gradient[j] = with_input_adjoint(gradient[j], adjoint[j], scale);
    }
}

void NetworkBlock::evaluate_lane_by_lane(const double* inputs, double* outputs)
{
    for (std::size_t j = 0; j < lanes_; ++j) {
        for (std::size_t i = 0; i < input_.size(); ++i) input_[i] = inputs[i * lanes_ + j];
        forward_network(set_, k_, input_.data(), values_.data());
        outputs[j] = values_[static_cast<std::size_t>(net_.ny - 1)];
    }
}

}  // namespace so2w
