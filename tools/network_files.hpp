// The text of network parameter files, for the tools and the tests that
// write them.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace so2w {

// A node's record: the node position of its first input value and the
// position of its first weight.
struct NodeRecord {
    int first_value;
    int first_weight;
};

// The parts of a parameter file, its numbers already as text: the sizes of
// the input and hidden layers (the output layer's single node implied), the
// declared number of weights, the scaling pair (minimum, maximum) of each
// input and then of the output, one record per node after the input layer,
// and the weights.
struct NetworkFile {
    std::vector<int> layer_sizes;
    int weight_count = 0;
    std::vector<std::array<std::string, 2>> scaling;
    std::vector<NodeRecord> nodes;
    std::vector<std::string> weights;
};

// The file's text, one value or pair or record a line.
std::string network_file_text(const NetworkFile& file);

// The node records of fully connected layers of the given sizes, the output
// layer's 1 included: every node reads the whole previous layer and its bias
// slot, and the weights of the nodes follow one another.
std::vector<NodeRecord> fully_connected_nodes(const std::vector<int>& sizes);

// The number of weights of those layers.
int fully_connected_weights(const std::vector<int>& sizes);

// The shortest text that reads back as value.
std::string shortest_text(double value);

}  // namespace so2w
