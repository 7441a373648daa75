// forward_network and backward_network on every instruction-set level the
// processor runs: the bits of the block path (NetworkBlock on every level of
// the block kernels) and of an ordered sum from +0.0, node by node.

#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_kernels.hpp"
#include "block_network.hpp"
#include "layer_math.hpp"
#include "network.hpp"
#include "network_files.hpp"
#include "network_gradient.hpp"
#include "network_layers.hpp"
#include "network_sets.hpp"

namespace so2w {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Case {
    const char* name;
    std::vector<int> sizes;                           // inputs and hidden layers; the output's 1 implied
    void (*edit)(std::vector<NodeRecord>&) = nullptr;  // changes to the fully connected node records
    bool fully_connected = true;
    int negative_zero_runs = 0;  // this many nodes after the inputs get weights of -0.0 only
};

// A network file of the case: weights drawn from the seed and scaled by
// the width of the layer they read, every input scaled from [0, 1], the
// output to [-3, 5].
std::string network_text(const Case& test, std::mt19937_64& random)
{
    std::vector<int> all = test.sizes;
    all.push_back(1);
    NetworkFile file{test.sizes, fully_connected_weights(all),
                     std::vector<std::array<std::string, 2>>(static_cast<std::size_t>(test.sizes[0]), {"0", "1"}),
                     fully_connected_nodes(all), {}};
    file.scaling.push_back({"-3", "5"});
    if (test.edit != nullptr) test.edit(file.nodes);

    std::vector<double> weights(static_cast<std::size_t>(file.weight_count));
    for (double& w : weights) w = (static_cast<double>(random() >> 11) * 0x1.0p-53 * 2.0 - 1.0) * 0.3;
    for (int node = 0; node < test.negative_zero_runs; ++node) {
        const auto first = static_cast<std::size_t>(file.nodes[static_cast<std::size_t>(node)].first_weight - 1);
        for (std::size_t j = 0; j <= static_cast<std::size_t>(test.sizes[0]); ++j) weights[first + j] = -0.0;
    }
    for (const double w : weights) file.weights.push_back(shortest_text(w));
    return network_file_text(file);
}

// The node values by the definition: every node's sum from +0.0 over its
// run in increasing order, the layer arithmetic of layer_math.hpp.
std::vector<double> reference_values(const Network& net, std::span<const double> x, int max_nodes)
{
    std::vector<double> y(static_cast<std::size_t>(max_nodes), 0.0);
    const LayerStarts start = layer_starts(net);
    for (int l = 0; l <= net.nhid; ++l) y[static_cast<std::size_t>(start[static_cast<std::size_t>(l + 1)] - 2)] = 1.0;
    for (int i = 1; i <= net.nl[0]; ++i)
        y[static_cast<std::size_t>(i - 1)] =
            scaled_input(x[static_cast<std::size_t>(i - 1)], net.input_min(i), net.input_max(i) - net.input_min(i));
    for (int l = 1; l <= net.nhid + 1; ++l) {
        for (int p = start[static_cast<std::size_t>(l)]; p < start[static_cast<std::size_t>(l)] + net.nl[l]; ++p) {
            double s = 0.0;
            for (int j = 0; j <= net.nl[l - 1]; ++j)
                s = with_term(s, y[static_cast<std::size_t>(net.first_value(p) - 1 + j)],
                              net.w[static_cast<std::size_t>(net.first_weight(p) - 1 + j)]);
            y[static_cast<std::size_t>(p - 1)] = l <= net.nhid ? activation<DoubleMath>(s) : s;
        }
    }
    const double minimum = net.input_min(net.nl[0] + 1);
    const double maximum = net.input_max(net.nl[0] + 1);
    y[static_cast<std::size_t>(net.ny - 1)] =
        mapped_output(y[static_cast<std::size_t>(net.ny - 1)], minimum, maximum - minimum);
    return y;
}

TEST(NetworkLayers, PerConfigurationGivesTheBitsOfTheBlockPathOnEveryLevel)
{
    const std::vector<Case> cases = {
        {"no hidden layer", {7}},
        {"one input, no hidden layer", {1}},
        {"one hidden layer", {9, 13}},
        {"one hidden node", {3, 1}},
        {"two hidden layers of odd sizes", {5, 17, 11}},
        {"the dimer energy's shape", {58, 40, 40}},
        {"layers wider than a tile on every level", {131, 97, 3}},
        {"a wide input layer", {200, 25}},
        {"weights of -0.0, no hidden layer", {7}, nullptr, true, 1},
        {"a hidden node with weights of -0.0", {6, 5, 4}, nullptr, true, 2},
        {"a node reads from the second input", {5, 4, 3}, [](std::vector<NodeRecord>& r) { r[1].first_value = 2; },
         false},
        {"two nodes share their weights", {5, 4, 3},
         [](std::vector<NodeRecord>& r) { r[5].first_weight = r[4].first_weight; }, false},
        {"weight runs out of order", {5, 4, 3},
         [](std::vector<NodeRecord>& r) { std::swap(r[0].first_weight, r[1].first_weight); }, false, 1},
    };
    constexpr std::size_t lanes = 16;
    const NetworkLimits& limits = net3_limits;
    std::mt19937_64 random(11);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        NetworkSet set(limits);
        set.networks[0] = parse_network(limits, network_text(test, random), test.name);
        set.init_flag = 1;
        const Network& net = set.network(1);
        ASSERT_EQ(net.fully_connected, test.fully_connected);

        const auto inputs = static_cast<std::size_t>(test.sizes[0]);
        // Scaled to [-1.4, 1.4]: products of either sign with the -0.0 weights.
        std::vector<double> x(inputs * lanes);
        for (double& value : x) value = static_cast<double>(random() >> 11) * 0x1.0p-53 * 1.4 - 0.2;

        for (const BlockKernels* block_kernels : available_block_kernels()) {
            NetworkBlock block(set, 1, lanes, *block_kernels, true);
            std::vector<double> outputs(lanes);
            // -0.0 + 0.0 is 0.0: the sign of a zero adjoint shows.
            std::vector<double> gradient(inputs * lanes, -0.0);
            block.evaluate_with_gradient(x.data(), outputs.data(), gradient.data());

            for (const NetworkLayerKernels* kernels : available_network_layer_kernels()) {
                for (std::size_t j = 0; j < lanes; ++j) {
                    std::vector<double> input(inputs);
                    for (std::size_t i = 0; i < inputs; ++i) input[i] = x[i * lanes + j];
                    std::vector<double> y(static_cast<std::size_t>(limits.max_nodes));
                    forward_network(set, 1, input.data(), y.data(), *kernels);
                    const std::vector<double> expected = reference_values(net, input, limits.max_nodes);
                    for (int p = 1; p <= net.ny; ++p)
                        ASSERT_TRUE(same_bits(y[static_cast<std::size_t>(p - 1)], expected[static_cast<std::size_t>(p - 1)]))
                            << kernels->name << " lane " << j << " position " << p << ": "
                            << y[static_cast<std::size_t>(p - 1)] << " against " << expected[static_cast<std::size_t>(p - 1)];
                    ASSERT_TRUE(same_bits(y[static_cast<std::size_t>(net.ny - 1)], outputs[j]))
                        << kernels->name << " against block " << block_kernels->name << ", lane " << j;

                    std::vector<double> adjoint(static_cast<std::size_t>(limits.max_nodes), 7.0);
                    std::vector<double> lane_gradient(inputs, -0.0);
                    backward_network(set, 1, y.data(), 1.0, adjoint.data(), lane_gradient.data(), *kernels);
                    for (std::size_t i = 0; i < inputs; ++i)
                        ASSERT_TRUE(same_bits(lane_gradient[i], gradient[i * lanes + j]))
                            << kernels->name << " against block " << block_kernels->name << ", lane " << j
                            << " input " << i << ": " << lane_gradient[i] << " against " << gradient[i * lanes + j];
                }
            }
        }
    }
}

// The default level is the widest the processor runs, and every level
// advertised is one the processor runs: the last is the baseline.
TEST(NetworkLayers, DefaultLevelIsTheWidestAvailable)
{
    const auto levels = available_network_layer_kernels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(&network_layer_kernels(), levels.front());
    EXPECT_EQ(levels.back(), &sse2_network_layer_kernels);
    EXPECT_EQ(std::string(levels.front()->name), std::string(block_kernels().name));
}

}  // namespace
}  // namespace so2w
