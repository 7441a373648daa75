// The block kernels for processors with AVX2: packs of 4 doubles. The
// standard headers, the element lists and the layout are included before
// the instruction set is chosen, so that their inline functions stay on the
// baseline; the kernels after it compile for AVX2.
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
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace so2w {
namespace {

struct Avx2 {
    static constexpr std::size_t width = 4;
    using Pack = double __attribute__((vector_size(8 * width)));
    using Bits = std::int64_t __attribute__((vector_size(8 * width)));
    static Pack sqrt(Pack x) { return _mm256_sqrt_pd(x); }
    // 2 x 6 sums of 4 lanes in 16 registers.
    static constexpr std::size_t tile_packs = 2;
    static constexpr std::size_t tile_nodes = 6;
};

}  // namespace
}  // namespace so2w

#include "block_kernels_impl.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace so2w {
constinit const BlockKernels avx2_block_kernels = Kernels<Avx2>::table("avx2");
}  // namespace so2w
