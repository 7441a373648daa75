// The roots that turn the raw orbit sums into invariants: x^(1 / degree)
// for degrees 1 to 6.
//
// Templates over the number type, so that the per-configuration invariants
// (one double, ScalarRootMath) and the block kernels (packs of doubles)
// take every root with the same operations and get the same bits. They are
// static: each block kernel unit compiles them for its own instruction set,
// and each must keep its own copy.
//
// A math policy Math for a number type Real provides
//   using Bits = std::int64_t, or a vector of them with one per lane;
//   static Real sqrt(Real);           // correctly rounded, lane by lane
//   static bool every_lane(mask);     // mask: a comparison of Bits
//   static Real lane_by_lane(Real, Function);  // a function of one double
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace so2w {
namespace {

// The policy for one double.
struct ScalarRootMath {
    using Bits = std::int64_t;
    static double sqrt(double x) { return std::sqrt(x); }
    static bool every_lane(bool mask) { return mask; }
    template <class Function>
    static double lane_by_lane(double x, Function function)
    {
        return function(x);
    }
};

}  // namespace

// The cube root as the maths library takes it: x = m * 2^e with m in
// [0.5, 1), a polynomial start u for cbrt(m), one rational (Halley) step
// times cbrt(2)^(e % 3), then the exponent e / 3 (both truncated toward
// zero, as C divides) added to the exponent field. Values that are not
// positive normal numbers (zero, subnormal, negative, infinite, NaN) go to
// std::cbrt, and with one of them every lane of its pack.
template <class Math, class Real>
static Real invariant_cube_root(Real x)
{
    using Bits = typename Math::Bits;
    constexpr double cbrt_2 = 1.2599210498948731648;
    constexpr double cbrt_4 = 1.5874010519681994748;
    constexpr std::int64_t mantissa_bits = 0x000fffffffffffffLL;
    constexpr int exponent_shift = 52;
    const Real zero = Real{};

    const Bits bits = __builtin_bit_cast(Bits, x);
    const Bits biased = bits >> exponent_shift;  // negative for a set sign bit
    if (!Math::every_lane((biased >= 1) & (biased <= 2046)))
        return Math::lane_by_lane(x, [](double value) { return std::cbrt(value); });

    const Bits exponent = biased - 1022;
    const Bits exponent_of_half = Bits{} + (std::int64_t{1022} << exponent_shift);
    const Real m = __builtin_bit_cast(Real, (bits & mantissa_bits) | exponent_of_half);
    const Real inner = (-1.83469277483613086 + (0.784932344976639262 - 0.145263899385486377 * m) * m) * m;
    const Real u =
        0.354895765043919860 +
        ((1.50819193781584896 + ((-2.11499494167371287 + ((2.44693122563534430 + inner) * m)) * m)) * m);
    const Real u_cubed = u * u * u;

    // e / 3 for |e| <= 1024 by a multiplication: floor(|e| * 21846 / 2^16)
    // is floor(|e| / 3) in that range.
    const Bits magnitude = exponent < 0 ? -exponent : exponent;
    const Bits third_of_magnitude = (magnitude * 21846) >> 16;
    const Bits third = exponent < 0 ? -third_of_magnitude : third_of_magnitude;
    const Bits remainder = exponent - 3 * third;  // -2 to 2
    Real factor = zero + 1.0;
    factor = remainder == 1 ? zero + cbrt_2 : factor;
    factor = remainder == 2 ? zero + cbrt_4 : factor;
    factor = remainder == -1 ? zero + 1.0 / cbrt_2 : factor;
    factor = remainder == -2 ? zero + 1.0 / cbrt_4 : factor;

    const Real root_of_m = u * (u_cubed + 2.0 * m) / (2.0 * u_cubed + m) * factor;
    // Normal for every normal x, so the addition to the exponent is exact.
    return __builtin_bit_cast(Real, __builtin_bit_cast(Bits, root_of_m) + (third << exponent_shift));
}

// x^(1 / degree): degree 1 is x itself, 2 the square root, 3 the cube root
// above, 4 the square root of the square root; 5 and 6 (a few elements)
// take std::pow value by value. Any other degree is taken as 6.
template <class Math, class Real>
static Real invariant_root(int degree, Real x)
{
    switch (degree) {
    case 1: return x;
    case 2: return Math::sqrt(x);
    case 3: return invariant_cube_root<Math>(x);
    case 4: return Math::sqrt(Math::sqrt(x));
    case 5: return Math::lane_by_lane(x, [](double value) { return std::pow(value, 0.2); });
    default: return Math::lane_by_lane(x, [](double value) { return std::pow(value, 1.0 / 6.0); });
    }
}

// x^(1 / degree) in place for the count values at x, degree 2 or 4: the
// same correctly rounded square roots as invariant_root, so the same bits,
// taken two values at a time where the baseline instruction set has packs
// of two doubles (the values are independent; this keeps the square-root
// unit busy without a branch per value).
static inline void invariant_square_roots(int degree, double* x, int count)
{
    int k = 0;
#if defined(__SSE2__)
    for (; k + 2 <= count; k += 2) {
        __m128d pack = _mm_sqrt_pd(_mm_loadu_pd(&x[k]));
        if (degree == 4) pack = _mm_sqrt_pd(pack);
        _mm_storeu_pd(&x[k], pack);
    }
#endif
    for (; k < count; ++k) x[k] = invariant_root<ScalarRootMath>(degree, x[k]);
}

}  // namespace so2w
