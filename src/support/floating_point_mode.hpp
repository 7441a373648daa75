// The processor's floating-point mode: flush-to-zero (subnormal results
// become zero) and denormals-are-zero (subnormal operands read as zero) in
// the SSE control and status register. The whole run computes in this mode.
#pragma once

namespace so2w {

// Sets both bits, leaving the register's other bits as they are.
void set_flush_to_zero_mode();

// The whole control and status register of the calling thread, and setting
// it: worker threads take the mode of the thread that starts them.
unsigned int floating_point_mode();
void set_floating_point_mode(unsigned int mode);

// Sets the program's mode for the lifetime of the object and then puts the
// caller's two bits back; exception flags raised meanwhile stay raised. For
// entry points that other programs call.
class ProgramFloatingPointMode {
public:
    ProgramFloatingPointMode();
    ~ProgramFloatingPointMode();
    ProgramFloatingPointMode(const ProgramFloatingPointMode&) = delete;
    ProgramFloatingPointMode& operator=(const ProgramFloatingPointMode&) = delete;

private:
    unsigned int caller_bits_;
};

}  // namespace so2w
