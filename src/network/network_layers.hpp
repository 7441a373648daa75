// The products of a fully connected layer for one configuration, on packs of
// the layer's values: one set of functions per instruction-set level (2, 4
// or 8 doubles per pack), chosen for the processor at the first call.
//
// Every lane forms its own sum, its terms added one at a time in the order
// of the block kernels and with the operations of layer_math.hpp, so that
// every level gives the same bits as the others and as the block path.
#pragma once

#include <cstddef>
#include <span>

namespace so2w {

// Rows of a layer's transposed weight matrix are padded to a multiple of
// this, with zero weights, so that every level reads whole packs.
inline constexpr std::size_t transposed_row_multiple = 8;

struct NetworkLayerKernels {
    const char* name;  // "sse2", "avx2", "avx512"

    // out[q] = the sum over k = 0 .. n - 1 of values[k] * transposed[k *
    // row_length + q], passed through the activation when activate, for
    // q < nodes; row_length is a multiple of transposed_row_multiple and
    // at least nodes.
    void (*layer)(std::size_t nodes, std::size_t n, const double* values, const double* transposed,
                  std::size_t row_length, bool activate, double* out);

    // out[i] = the sum over q = nodes - 1 down to 0 of weights[q * stride +
    // i] * sum_adjoints[q], for i < n: the adjoints of the values a layer
    // reads from the adjoints of its sums. Reads no weight past i = n - 1
    // of a run.
    void (*transposed_layer)(std::size_t n, std::size_t nodes, const double* sum_adjoints, const double* weights,
                             std::size_t stride, double* out);

    // out[i] = x[i] scaled by minimum[i] and range[i], for i < count.
    void (*scale_inputs)(std::size_t count, const double* x, const double* minimum, const double* range, double* out);

    // gradient[i] plus adjoint[i] * slope[i], for i < count.
    void (*add_input_adjoints)(std::size_t count, const double* adjoint, const double* slope, double* gradient);

    // out[q] = the adjoint of hidden node q's sum from the adjoint of its
    // value and the value itself, for q < nodes.
    void (*sum_adjoints)(std::size_t nodes, const double* value_adjoints, const double* values, double* out);
};

extern const NetworkLayerKernels sse2_network_layer_kernels;
extern const NetworkLayerKernels avx2_network_layer_kernels;
extern const NetworkLayerKernels avx512_network_layer_kernels;

// The levels this processor runs, the widest first.
std::span<const NetworkLayerKernels* const> available_network_layer_kernels();

// The widest of them, which forward_network and backward_network use.
const NetworkLayerKernels& network_layer_kernels();

}  // namespace so2w
