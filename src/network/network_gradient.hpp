// The backward pass of the network engine: the gradient of a network's
// output with respect to its input vector, from the node values of a forward
// evaluation.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "network.hpp"

namespace so2w {

// Adds seed * d(output)/dx to gradient[0 .. nl(0) - 1] for network k of a
// loaded set, where y is the node value array that forward_network (or the
// set's evaluator) filled for input x. Works for any node layout the loader
// accepts: the nodes are passed in decreasing position, and each node reads
// only positions below its own. adjoint is scratch of at least ny(k) values;
// its content on entry does not matter. Nothing is allocated. With seed 1,
// the values have the bits of the block path: each adjoint a sum from +0.0
// over the nodes that read it, from the last node down; a fully connected
// layer on packs of the values it reads with the given kernels.
void backward_network(const NetworkSet& set, int k, const double* y, double seed, double* adjoint,
                      double* gradient, const NetworkLayerKernels& kernels = network_layer_kernels());

// Evaluates every network of a loaded set on input x, as sum_of_outputs does,
// and returns the sum of their outputs; writes to gradient (the set's
// term_inputs values) the gradient of that sum with respect to x, zero for the
// inputs that no network reads.
template <int Nodes>
double sum_of_outputs_with_gradient(const NetworkSet& set, void (*evaluate)(int, const double*, double*),
                                    const double* x, double* gradient)
{
    std::array<double, Nodes> y;
    std::array<double, Nodes> adjoint;
    std::fill(gradient, gradient + set.limits.term_inputs, 0.0);
    double sum = 0.0;
    for (int k = 1; k <= set.limits.networks; ++k) {
        evaluate(k, x, y.data());
        sum += y[static_cast<std::size_t>(set.ny(k) - 1)];
        backward_network(set, k, y.data(), 1.0, adjoint.data(), gradient);
    }
    return sum;
}

}  // namespace so2w
