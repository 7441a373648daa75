/*
 * Lays out a parameter file as text from parts already prepared, and derives the node records and
 * weight total of a fully connected network, both counting one extra bias slot per layer read.
 */
#include "network_files.hpp"

#include <charconv>
#include <cstddef>

namespace so2w {

std::string network_file_text(const NetworkFile& file)
{
    // The output layer is left out of layer_sizes, so this is the number of hidden layers; the
    // list must not be empty, or the unsigned subtraction wraps.
    std::string text = std::to_string(file.layer_sizes.size() - 1) + "\n";
    for (const int size : file.layer_sizes) text += std::to_string(size) + "\n";
    text += std::to_string(file.weight_count) + "\n";
    for (const auto& [minimum, maximum] : file.scaling) text += minimum + " " + maximum + "\n";
    for (const NodeRecord& node : file.nodes)
        text += std::to_string(node.first_value) + " 0 " + std::to_string(node.first_weight) + " 0\n";
    for (const std::string& weight : file.weights) text += weight + "\n";
    return text;
}

std::vector<NodeRecord> fully_connected_nodes(const std::vector<int>& sizes)
{
    std::vector<NodeRecord> nodes;
    // Positions count from 1. For sizes 3, 20, 20, 1 the layers read from 1, 5 and 26, with first
    // weights 1, 81 and 501.
    int layer_start = 1;  // node position of the first node of the previous layer
    int first_weight = 1;
    for (std::size_t l = 1; l < sizes.size(); ++l) {
        const int fan_in = sizes[l - 1] + 1;
        for (int node = 0; node < sizes[l]; ++node) {
            nodes.push_back({layer_start, first_weight});
            first_weight += fan_in;
        }
        layer_start += fan_in;
    }
    return nodes;
}

int fully_connected_weights(const std::vector<int>& sizes)
{
    int weights = 0;
    for (std::size_t l = 1; l < sizes.size(); ++l) weights += sizes[l] * (sizes[l - 1] + 1);
    return weights;
}

std::string shortest_text(double value)
{
    char text[32];
    // 32 characters hold the shortest form of any double; no terminator is written, so result.ptr
    // marks the end.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace so2w
