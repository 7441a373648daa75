/*
 * Evaluates one network for a block of configurations, its lanes, in one call. The constructor
 * prepares storage by the network's shape and evaluate() branches on the same flag: a fully
 * connected network goes layer by layer through the kernels, with a row of lanes for each node,
 * and any other network goes through forward_network one lane at a time. In both cases the lanes
 * of one input lie side by side. evaluate() overwrites the working buffers, so threads must not
 * share a block.
 */
#include "block_network.hpp"

#include <algorithm>
#include <string>

#include "error.hpp"

namespace so2w {

NetworkBlock::NetworkBlock(const NetworkSet& set, int k, std::size_t lanes, const BlockKernels& kernels)
    : set_(set), k_(k), net_(set.network(k)), lanes_(lanes), kernels_(kernels)
{
    if (set.init_flag == 0) throw Error(std::string("NetworkBlock: network set ") + set.limits.name + " is not loaded");
    if (lanes == 0 || lanes % block_lane_multiple != 0)
        throw Error("NetworkBlock: " + std::to_string(lanes) + " lanes is not a positive multiple of " +
                    std::to_string(block_lane_multiple));
    if (!net_.fully_connected) {
        input_.assign(static_cast<std::size_t>(net_.nl[0]), 0.0);
        values_.assign(static_cast<std::size_t>(set.limits.max_nodes), 0.0);
        return;
    }
    for (int i = 1; i <= net_.nl[0]; ++i) {
        minimum_.push_back(net_.input_min(i));
        range_.push_back(net_.input_max(i) - net_.input_min(i));
    }
    nodes_.assign(static_cast<std::size_t>(net_.ny) * lanes_, 0.0);
    // The bias slots hold 1.0 for good: nothing else writes them.
    int bias = 0;
    // Node positions count from 1, and each layer below the output ends in a bias slot. With nl =
    // 10, 45, 1 the slots are 11 and 11 + 46 = 57, and the output is node 58.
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

    int previous_first = 1;  // node position of the first value of layer l - 1
    int first = input_count + 2;
    for (int l = 1; l <= net_.nhid + 1; ++l) {
        // The kernel reads nl[l - 1] + 1 rows because the bias row directly follows the previous
        // layer's values. The stored weight position counts from 1, hence the - 1 in the call.
        const LayerWeights& weights = net_.layer_weights[static_cast<std::size_t>(l - 1)];
        // Every node of a hidden layer stands below the output position.
        kernels_.layer(lanes_, static_cast<std::size_t>(net_.nl[l]), static_cast<std::size_t>(net_.nl[l - 1] + 1),
                       row(previous_first), &net_.w[static_cast<std::size_t>(weights.first - 1)],
                       static_cast<std::size_t>(weights.stride), row(first), l <= net_.nhid);
        previous_first = first;
        first += net_.nl[l] + 1;
    }
    kernels_.map_outputs(row(net_.ny), lanes_, net_.input_min(input_count + 1), net_.input_max(input_count + 1),
                         outputs);
}

void NetworkBlock::evaluate_lane_by_lane(const double* inputs, double* outputs)
{
    for (std::size_t j = 0; j < lanes_; ++j) {
        // Gathers lane j into consecutive values: with 8 lanes, input 2 of lane 3 is inputs[2 * 8
        // + 3] = inputs[19].
        for (std::size_t i = 0; i < input_.size(); ++i) input_[i] = inputs[i * lanes_ + j];
        forward_network(set_, k_, input_.data(), values_.data());
        outputs[j] = values_[static_cast<std::size_t>(net_.ny - 1)];
    }
}

}  // namespace so2w
