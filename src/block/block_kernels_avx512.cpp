// The block kernels for processors with AVX-512: packs of 8 doubles. The
// standard headers, the element lists and the layout are included before
// the instruction set is chosen, so that their inline functions stay on the
// baseline; the kernels after it compile for AVX-512.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <utility>

#include "block_kernels.hpp"
#include "block_layout.hpp"
#include "so3h2_elements.hpp"
#include "so4h4_elements.hpp"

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
    using Bits = std::int64_t __attribute__((vector_size(8 * width)));
    // All eight lanes; the masked form avoids an undefined pass-through value.
    static Pack sqrt(Pack x) { return _mm512_maskz_sqrt_pd(0xff, x); }
    // 4 x 6 sums of 8 lanes in 32 registers.
    static constexpr std::size_t tile_packs = 4;
    static constexpr std::size_t tile_nodes = 6;
};

}  // namespace
}  // namespace so2w

#include "block_kernels_impl.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace so2w {
constinit const BlockKernels avx512_block_kernels = Kernels<Avx512>::table("avx512");
}  // namespace so2w
