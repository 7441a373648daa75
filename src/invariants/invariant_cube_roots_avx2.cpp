// invariant_cube_roots_avx2: the cube root of invariant_roots.hpp on packs
// of four doubles. The standard headers and the declarations are included
// before the instruction set is chosen, so that their inline functions stay
// on the baseline.
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

#include "invariant_cube_roots.hpp"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "invariant_roots.hpp"

namespace so2w {
namespace {

using Pack = double __attribute__((vector_size(32)));
using Bits = std::int64_t __attribute__((vector_size(32)));

// A pack with a value that is not a positive normal number is not taken
// here (see below), so lane_by_lane is never reached; it is given for the
// policy's sake.
struct PackRootMath {
    using Bits = so2w::Bits;
    static bool every_lane(Bits mask) { return mask[0] != 0 && mask[1] != 0 && mask[2] != 0 && mask[3] != 0; }
    template <class Function>
    static Pack lane_by_lane(Pack x, Function function)
    {
        for (int lane = 0; lane < 4; ++lane) x[lane] = function(x[lane]);
        return x;
    }
};

}  // namespace

void invariant_cube_roots_avx2(double* x, int count)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        Pack pack;
        __builtin_memcpy(&pack, &x[k], sizeof pack);
        const Bits biased = __builtin_bit_cast(Bits, pack) >> 52;
        if (!PackRootMath::every_lane((biased >= 1) & (biased <= 2046))) {
            // As one by one: each value that is not a positive normal number
            // to std::cbrt alone.
            for (int i = k; i < k + 4; ++i) x[i] = invariant_root<ScalarRootMath>(3, x[i]);
            continue;
        }
        pack = invariant_cube_root<PackRootMath>(pack);
        __builtin_memcpy(&x[k], &pack, sizeof pack);
    }
    for (; k < count; ++k) x[k] = invariant_root<ScalarRootMath>(3, x[k]);
}

}  // namespace so2w

#if defined(__clang__)
#pragma clang attribute pop
#endif
