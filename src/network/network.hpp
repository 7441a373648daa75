// The network engine: the state of one network set (one to three small
// feed-forward networks with one output each), its loading from plain-text
// parameter files, and the evaluation of one network on one input vector.
//
// Node positions, indices into the weights and layer numbers are kept
// 1-based as the parameter files write them; position p of a node value
// array is element p - 1 of the array.
#pragma once

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "network_layers.hpp"
#include "parameter_root.hpp"
#include "sha256.hpp"

namespace so2w {

inline constexpr int parameter_unit = 120;
inline constexpr int max_hidden_layers = 2;

// The fixed limits and file names of one network set, which loading checks
// the set against (the six sets of the terms are in network_sets.hpp).
struct NetworkLimits {
    const char* name;       // "net1", ...
    int networks;           // K, 1 to 3
    int max_inputs;         // the largest nl(0) the set accepts
    int max_nodes;          // N: node positions, also the node value array length
    int max_weights;        // W: weights per network
    int term_inputs;        // the length of the input vector the owning term provides
    const char* file_stem;  // below the parameter root; the network number follows
};

// The weights of one fully connected layer as a column-major matrix: the
// run of node q of the layer starts at weight first + q * stride (1-based),
// with stride at least the run length, so that the layer is the product of
// the previous layer's values (with its bias slot) and this matrix.
struct LayerWeights {
    int first = 0;
    int stride = 0;
};

// The same weights transposed, for one input vector at a time: the weights of
// the layer's nodes for value k of the previous layer (the bias slot last)
// are row k, at first + k * row_length (0-based), zeros past the last node.
struct TransposedLayer {
    std::size_t first = 0;
    std::size_t row_length = 0;
};

// One network of a set. Arrays are sized by the set's limits when it is
// loaded and never change afterwards.
struct Network {
    int nhid = 0;                  // hidden layers, 0 to 2
    std::array<int, 4> nl{};       // layer sizes; nl[nhid + 1] = 1 is the output
    int nw = 0;                    // weights
    int ny = 0;                    // node positions; also the output's position
    std::vector<double> minmax;    // (min, max) per input, then the output's pair
    std::vector<int> idyf;         // per node position: (first value read, unused)
    std::vector<int> idwf;         // per node position: (first weight, unused)
    std::vector<double> w;         // the weights, in file order
    Sha256Digest file_digest{};    // of the whole parameter file; zeros when read from text

    // Set at load: every node reads the whole previous layer with its bias
    // slot, and the weight runs of each layer are evenly spaced without
    // overlapping; layer_weights[l - 1] then describes layer l.
    bool fully_connected = false;
    std::array<LayerWeights, max_hidden_layers + 1> layer_weights{};
    // Set at load, one per input: the minimum and the range (maximum -
    // minimum) of its scaling pair, and the slope of its scaling.
    std::vector<double> input_minimum;
    std::vector<double> input_range;
    std::vector<double> input_slopes;
    // Set at load for a fully connected network, empty otherwise.
    std::vector<double> transposed_weights;
    std::array<TransposedLayer, max_hidden_layers + 1> transposed_layers{};

    double input_min(int m) const { return minmax[2 * (m - 1)]; }
    double input_max(int m) const { return minmax[2 * (m - 1) + 1]; }
    int first_value(int p) const { return idyf[2 * (p - 1)]; }
    int first_weight(int p) const { return idwf[2 * (p - 1)]; }
};

// The node position of the first value of each layer l = 0 (the inputs) to
// nhid + 1 (the output): the inputs from 1, each layer after the previous one
// and its bias slot, as the evaluation numbers them.
using LayerStarts = std::array<int, max_hidden_layers + 2>;
LayerStarts layer_starts(const Network& net);

struct NetworkSet {
    explicit NetworkSet(const NetworkLimits& set_limits) : limits(set_limits) {}
    NetworkSet(const NetworkSet& other)
        : limits(other.limits), init_flag(other.init_flag.load()), networks(other.networks)
    {
    }

    const NetworkLimits& limits;
    // 0 until loaded, 1 once loaded. Set after the networks (release), so
    // that a thread that reads 1 (acquire, loaded()) sees them complete.
    std::atomic<int> init_flag{0};
    std::array<Network, 3> networks{};

    bool loaded() const { return init_flag.load(std::memory_order_acquire) != 0; }

    const Network& network(int k) const { return networks[static_cast<std::size_t>(k - 1)]; }
    // The node position of the output of network k.
    int ny(int k) const { return network(k).ny; }
};

// Derives from a network's layer sizes, node records, scaling pairs and
// weights what its evaluation needs: fully_connected, layer_weights, the
// transposed weights and the per-input scaling arrays. Loading calls it;
// whatever builds a Network otherwise must call it before evaluating.
void prepare_for_evaluation(Network& net);

// The parameter file of network k of a set.
std::string parameter_file_name(const NetworkLimits& limits, int k, const std::string& root = default_parameter_root);

// Loads all networks of the set from their parameter files, k = 1 to K, and
// sets init_flag. Throws LimitStop ("max_nhid...", "max_ndim...", "max_nw...",
// "max_ny...", followed by "(FILE: network K of SET)"), InputOutputError (a
// missing file, an early end of file, a value that is not a number; naming
// the file, the line and unit 120) or ParameterError (a file that reads but
// cannot be evaluated soundly). A set whose loading failed stays unloaded.
void load_network_set(NetworkSet& set, const std::string& root = default_parameter_root);

// Reads one network from the text of its parameter file; file_name is used
// in messages, which name it as network 1 of the set. The network is checked
// against the set's limits.
Network parse_network(const NetworkLimits& limits, std::string_view text, const std::string& file_name);

// Evaluates network k of a loaded set on input vector x (its first nl(0)
// values), filling node value array y at positions 1 to ny(k); the output
// stands at position ny(k). y must hold at least the set's max_nodes values.
// Every value has the bits the block path gives it: the weighted sums start
// from +0.0 and add their terms in increasing order, a fully connected layer
// on packs of its nodes with the given kernels (the widest the processor
// runs by default), any other node by itself.
void forward_network(const NetworkSet& set, int k, const double* x, double* y,
                     const NetworkLayerKernels& kernels = network_layer_kernels());

// Evaluates every network of a loaded set on input x with one node value
// array of Nodes values and returns the sum of their outputs, each taken
// before the next network overwrites the array.
template <int Nodes>
double sum_of_outputs(const NetworkSet& set, void (*evaluate)(int, const double*, double*), const double* x)
{
    std::array<double, Nodes> y;
    double sum = 0.0;
    for (int k = 1; k <= set.limits.networks; ++k) {
        evaluate(k, x, y.data());
        sum += y[static_cast<std::size_t>(set.ny(k) - 1)];
    }
    return sum;
}

}  // namespace so2w
