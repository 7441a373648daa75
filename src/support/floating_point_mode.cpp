/*
 * Reads and writes the calling thread's SSE control and status register, whole or only its two
 * subnormal-handling bits.
 */
#include "floating_point_mode.hpp"

#include <xmmintrin.h>

namespace so2w {

namespace {

constexpr unsigned int flush_to_zero = 1u << 15;
constexpr unsigned int denormals_are_zero = 1u << 6;
constexpr unsigned int program_mode_bits = flush_to_zero | denormals_are_zero;

}  // namespace

void set_flush_to_zero_mode() { _mm_setcsr(_mm_getcsr() | program_mode_bits); }

unsigned int floating_point_mode() { return _mm_getcsr(); }

void set_floating_point_mode(unsigned int mode) { _mm_setcsr(mode); }

ProgramFloatingPointMode::ProgramFloatingPointMode() : caller_bits_(_mm_getcsr() & program_mode_bits)
{
    set_flush_to_zero_mode();
}

ProgramFloatingPointMode::~ProgramFloatingPointMode()
{
    // With caller_bits_ 0x8000, both bits are cleared and bit 15 is set again, so only bit 6 ends
    // up off.
    _mm_setcsr((_mm_getcsr() & ~program_mode_bits) | caller_bits_);
}

}  // namespace so2w
