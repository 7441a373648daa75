/*
 * Carries seed from a network's output back to its inputs, using the node values y that
 * forward_network left for the same network and input. The array adjoint is working space numbered
 * by the same node positions. Fully connected networks go layer by layer through the kernels,
 * others node by node; either way the scaled inputs' adjoints end up in the first elements, where
 * the last step reads them.
 */
#include "network_gradient.hpp"

#include <cmath>

#include "layer_math.hpp"

namespace so2w {

void backward_network(const NetworkSet& set, int k, const double* y, double seed, double* adjoint,
                      double* gradient, const NetworkLayerKernels& kernels)
{
    const Network& net = set.network(k);
    const int inputs = net.nl[0];
    const int layers = net.nhid + 1;
    const LayerStarts first_node = layer_starts(net);
    const double output_minimum = net.input_min(inputs + 1);
    const double output_maximum = net.input_max(inputs + 1);

    if (net.fully_connected) {
        // Each layer writes the adjoints of the values the next one down reads.
        adjoint[net.ny - 1] = seed * output_slope(output_minimum, output_maximum);
        for (int l = layers; l >= 1; --l) {
            double* sums = &adjoint[first_node[static_cast<std::size_t>(l)] - 1];
            const auto nodes = static_cast<std::size_t>(net.nl[l]);
            // Turns the adjoints of the node values into those of their sums, in place; the output
            // node has no activation and skips this.
            if (l <= net.nhid) kernels.sum_adjoints(nodes, sums, &y[first_node[static_cast<std::size_t>(l)] - 1], sums);
            const LayerWeights& weights = net.layer_weights[static_cast<std::size_t>(l - 1)];
            // The count omits the bias slot, a constant 1.0 that passes nothing further down.
            kernels.transposed_layer(static_cast<std::size_t>(net.nl[l - 1]), nodes, sums,
                                     &net.w[static_cast<std::size_t>(weights.first - 1)],
                                     static_cast<std::size_t>(weights.stride),
                                     &adjoint[first_node[static_cast<std::size_t>(l - 1)] - 1]);
        }
    } else {
        // Nodes add their shares to the positions they read, so these must start from zero.
        std::fill(adjoint, adjoint + net.ny, 0.0);
        adjoint[net.ny - 1] = seed * output_slope(output_minimum, output_maximum);
        for (int l = layers; l >= 1; --l) {
            const int n = net.nl[l - 1] + 1;
            // With layer sizes 2, 3, 1 the layers start at 1, 4 and 8: layer 1 visits 6, 5, 4 and
            // passes over its bias slot 7.
            for (int q = first_node[l] + net.nl[l] - 1; q >= first_node[l]; --q) {
                // Every node reads positions below its own, so the adjoint of q
                // is complete once the nodes above it have been passed.
                const double node_adjoint = adjoint[q - 1];
                const double sum = q < net.ny ? sum_adjoint<DoubleMath>(node_adjoint, y[q - 1]) : node_adjoint;
                const double* weights = &net.w[static_cast<std::size_t>(net.first_weight(q) - 1)];
                double* read = &adjoint[net.first_value(q) - 1];
                for (int j = 0; j < n; ++j) read[j] = with_term(read[j], weights[j], sum);
            }
        }
    }

    kernels.add_input_adjoints(static_cast<std::size_t>(inputs), adjoint, net.input_slopes.data(), gradient);
}

}  // namespace so2w
