#pragma once

namespace so2w {

// Sets flush-to-zero (subnormal results become zero) and denormals-are-zero
// (subnormal operands read as zero) in the SSE control and status register,
// leaving its other bits as they are. The whole run computes in this mode.
void set_flush_to_zero_mode();

}  // namespace so2w
