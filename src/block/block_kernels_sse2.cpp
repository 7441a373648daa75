// The block kernels on the baseline instruction set of x86-64: packs of 2
// doubles.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <utility>

#include "block_kernels.hpp"
#include "block_layout.hpp"
#include "so3h2_elements.hpp"
#include "so4h4_elements.hpp"

namespace so2w {
namespace {

struct Sse2 {
    static constexpr std::size_t width = 2;
    using Pack = double __attribute__((vector_size(8 * width)));
    using Bits = std::int64_t __attribute__((vector_size(8 * width)));
    static Pack sqrt(Pack x) { return _mm_sqrt_pd(x); }
    // 4 x 2 sums of 2 lanes in 16 registers.
    static constexpr std::size_t tile_packs = 4;
    static constexpr std::size_t tile_nodes = 2;
};

}  // namespace
}  // namespace so2w

#include "block_kernels_impl.hpp"

namespace so2w {
constinit const BlockKernels sse2_block_kernels = Kernels<Sse2>::table("sse2");
}  // namespace so2w
