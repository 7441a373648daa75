// The layer products for one configuration for processors with AVX-512: packs of
// 8 doubles. The standard headers and the table's declaration are included
// before the instruction set is chosen, so that their inline functions stay
// on the baseline.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <immintrin.h>
#include <utility>

#include "network_layers.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

namespace so2w {
namespace {

struct Avx512 {
    static constexpr std::size_t width = 8;
    using Pack = double __attribute__((vector_size(8 * width)));
    static Pack sqrt(Pack x) { return _mm512_maskz_sqrt_pd(0xff, x); }
    // 12 sums of 8 lanes in 32 registers: layers of up to 96 nodes in one pass.
    static constexpr std::size_t tile_packs = 12;
};

}  // namespace
}  // namespace so2w

#include "network_layers_impl.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace so2w {
constinit const NetworkLayerKernels avx512_network_layer_kernels = LayerKernels<Avx512>::table("avx512");
}  // namespace so2w
