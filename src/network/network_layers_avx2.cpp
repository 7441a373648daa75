// The layer products for one configuration for processors with AVX2: packs of
// 4 doubles. The standard headers and the table's declaration are included
// before the instruction set is chosen, so that their inline functions stay
// on the baseline.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <immintrin.h>
#include <utility>

#include "network_layers.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace so2w {
namespace {

struct Avx2 {
    static constexpr std::size_t width = 4;
    using Pack = double __attribute__((vector_size(8 * width)));
    static Pack sqrt(Pack x) { return _mm256_sqrt_pd(x); }
    // 12 sums of 4 lanes, the broadcast value and a product in 16 registers.
    static constexpr std::size_t tile_packs = 12;
};

}  // namespace
}  // namespace so2w

#include "network_layers_impl.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace so2w {
constinit const NetworkLayerKernels avx2_network_layer_kernels = LayerKernels<Avx2>::table("avx2");
}  // namespace so2w
