#include "network_gradient.hpp"

#include <cmath>

namespace so2w {

void backward_network(const NetworkSet& set, int k, const double* y, double seed, double* adjoint,
                      double* gradient)
{
    const Network& net = set.network(k);
    const int inputs = net.nl[0];
    const int layers = net.nhid + 1;

    const LayerStarts first_node = layer_starts(net);

    std::fill(adjoint, adjoint + net.ny, 0.0);
    // The output mapping ((1 + s) * 0.5) * (b - a) + a has slope 0.5 * (b - a).
    const double a = net.input_min(inputs + 1);
    const double b = net.input_max(inputs + 1);
    adjoint[net.ny - 1] = seed * (0.5 * (b - a));

    for (int l = layers; l >= 1; --l) {
        const int n = net.nl[l - 1] + 1;
        for (int q = first_node[l] + net.nl[l] - 1; q >= first_node[l]; --q) {
            // Every node reads positions below its own, so the adjoint of q
            // is complete once the nodes above it have been passed.
            const double node_adjoint = adjoint[q - 1];
            const double sum_adjoint = q < net.ny ? node_adjoint * activation_slope(y[q - 1]) : node_adjoint;
            const double* weights = &net.w[static_cast<std::size_t>(net.first_weight(q) - 1)];
            double* read = &adjoint[net.first_value(q) - 1];
            for (int j = 0; j < n; ++j) read[j] += weights[j] * sum_adjoint;
        }
    }

    // Input scaling ((x - min) * 2) / (max - min) - 1 has slope 2 / (max - min).
    for (int i = 1; i <= inputs; ++i)
        gradient[i - 1] += adjoint[i - 1] * (2.0 / (net.input_max(i) - net.input_min(i)));
}

}  // namespace so2w
