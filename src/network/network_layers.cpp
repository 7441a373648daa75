/*
 * Finds once per process which kernel tables the processor can run and lists them widest first;
 * the default table is the head of that list.
 */
#include "network_layers.hpp"

#include <array>

namespace so2w {

namespace {

struct Levels {
    std::array<const NetworkLayerKernels*, 3> kernels{};
    std::size_t count = 0;
};

Levels detect_levels()
{
    Levels levels;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) levels.kernels[levels.count++] = &avx512_network_layer_kernels;
    if (__builtin_cpu_supports("avx2")) levels.kernels[levels.count++] = &avx2_network_layer_kernels;
    // SSE2 belongs to x86-64 itself and needs no test, so the list is never empty and kernels[0]
    // exists.
    levels.kernels[levels.count++] = &sse2_network_layer_kernels;
    return levels;
}

const Levels& levels()
{
    static const Levels detected = detect_levels();
    return detected;
}

}  // namespace

std::span<const NetworkLayerKernels* const> available_network_layer_kernels()
{
    return std::span<const NetworkLayerKernels* const>(levels().kernels.data(), levels().count);
}

const NetworkLayerKernels& network_layer_kernels() { return *levels().kernels[0]; }

}  // namespace so2w
