/*
 * Takes cube roots in place, choosing between the packed and the scalar loop by a processor check
 * at run time.
 */
#include "invariant_cube_roots.hpp"

#include "invariant_roots.hpp"

namespace so2w {

void invariant_cube_roots_one_by_one(double* x, int count)
{
    for (int k = 0; k < count; ++k) x[k] = invariant_root<ScalarRootMath>(3, x[k]);
}

bool invariant_cube_roots_have_avx2()
{
    // The processor is queried on the first call only; later calls reuse the stored answer.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

void invariant_cube_roots(double* x, int count)
{
    if (invariant_cube_roots_have_avx2())
        invariant_cube_roots_avx2(x, count);
    else
        invariant_cube_roots_one_by_one(x, count);
}

}  // namespace so2w
