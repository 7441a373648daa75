// Filling, loading and storing a pack of doubles (a GCC vector of Width
// lanes), shared by the per-instruction-set units of the network layers and
// of the block kernels. Included after a unit has chosen its instruction
// set; everything is in an unnamed namespace, so that each unit keeps its own
// copy.
#pragma once

#include <cstddef>
#include <utility>

namespace so2w {
namespace {

template <class Pack, std::size_t Width>
struct PackAccess {
    template <std::size_t... Lane>
    static Pack splat_lanes(double value, std::index_sequence<Lane...>)
    {
        return Pack{(static_cast<void>(Lane), value)...};
    }
    // value in every lane.
    static Pack splat(double value) { return splat_lanes(value, std::make_index_sequence<Width>{}); }
    static Pack load(const double* values)
    {
        Pack pack;
        __builtin_memcpy(&pack, values, sizeof pack);
        return pack;
    }
    static void store(double* values, Pack pack) { __builtin_memcpy(values, &pack, sizeof pack); }
};

}  // namespace
}  // namespace so2w
