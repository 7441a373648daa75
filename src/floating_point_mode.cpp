/*
 * Ors two mode bits into the calling thread's SSE control register; other threads' registers are
 * untouched.
 */
#include "floating_point_mode.hpp"

#include <xmmintrin.h>

namespace so2w {

void set_flush_to_zero_mode()
{
    constexpr unsigned int flush_to_zero = 1u << 15;
    constexpr unsigned int denormals_are_zero = 1u << 6;
    _mm_setcsr(_mm_getcsr() | flush_to_zero | denormals_are_zero);
}

}  // namespace so2w
