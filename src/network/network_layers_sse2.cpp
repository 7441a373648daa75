// The layer products for one configuration on the baseline instruction set of x86-64: packs of
// 2 doubles. The standard headers and the table's declaration are included
// before the instruction set is chosen, so that their inline functions stay
// on the baseline.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <immintrin.h>
#include <utility>

#include "network_layers.hpp"

namespace so2w {
namespace {

struct Sse2 {
    static constexpr std::size_t width = 2;
    using Pack = double __attribute__((vector_size(8 * width)));
    static Pack sqrt(Pack x) { return _mm_sqrt_pd(x); }
    // 12 sums of 2 lanes, the broadcast value and a product in 16 registers.
    static constexpr std::size_t tile_packs = 12;
};

}  // namespace
}  // namespace so2w

#include "network_layers_impl.hpp"

namespace so2w {
constinit const NetworkLayerKernels sse2_network_layer_kernels = LayerKernels<Sse2>::table("sse2");
}  // namespace so2w
