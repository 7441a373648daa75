// The functions of NetworkLayerKernels as templates over an instruction-set
// level. Included once by each network_layers_<level>.cpp after the unit has
// chosen its instruction set; everything is in an unnamed namespace, so that
// each level keeps its own copy.
//
// A level is a type Level with
//   using Pack = double vector of Level::width lanes (GCC vector extension);
//   static Pack sqrt(Pack);               // correctly rounded, lane by lane
//   static constexpr std::size_t width, tile_packs;
// tile_packs sums are kept in registers at a time, enough independent
// additions to hide their latency.
#pragma once

#include "layer_math.hpp"
#include "pack_access.hpp"

namespace so2w {
namespace {

template <class Level>
struct LayerKernels : PackAccess<typename Level::Pack, Level::width> {
    using Pack = typename Level::Pack;
    static constexpr std::size_t width = Level::width;
    static constexpr std::size_t tile = Level::tile_packs;
    static_assert(transposed_row_multiple % width == 0);
    using PackAccess<Pack, width>::splat;
    using PackAccess<Pack, width>::load;
    // The first count values (count < width), zeros after them.
    static Pack load_first(const double* values, std::size_t count)
    {
        Pack pack = splat(0.0);
        for (std::size_t lane = 0; lane < count; ++lane) pack[lane] = values[lane];
        return pack;
    }
    // count values of pack (count <= width) to values.
    static void store_first(double* values, Pack pack, std::size_t count)
    {
        if (count == width)
            __builtin_memcpy(values, &pack, sizeof pack);
        else
            for (std::size_t lane = 0; lane < count; ++lane) values[lane] = pack[lane];
    }

    // Packs packs of out from count <= Packs * width nodes.
    template <std::size_t Packs>
    static void layer_tile(std::size_t count, std::size_t n, const double* values, const double* transposed,
                           std::size_t row_length, bool activate, double* out)
    {
        Pack sum[Packs];
        for (std::size_t p = 0; p < Packs; ++p) sum[p] = splat(0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const Pack value = splat(values[k]);
            const double* row = &transposed[k * row_length];
            for (std::size_t p = 0; p < Packs; ++p) sum[p] = with_term(sum[p], value, load(&row[p * width]));
        }
        for (std::size_t p = 0; p < Packs && p * width < count; ++p) {
            const Pack result = activate ? activation<Level>(sum[p]) : sum[p];
            store_first(&out[p * width], result, std::min(width, count - p * width));
        }
    }

    // Packs packs of out from count <= Packs * width values; with Partial
    // the last pack reads only the count - (Packs - 1) * width weights that
    // belong to it.
    template <std::size_t Packs, bool Partial>
    static void transposed_tile(std::size_t count, std::size_t nodes, const double* sum_adjoints,
                                const double* weights, std::size_t stride, double* out)
    {
        constexpr std::size_t whole = Partial ? Packs - 1 : Packs;
        Pack sum[Packs];
        for (std::size_t p = 0; p < Packs; ++p) sum[p] = splat(0.0);
        for (std::size_t q = nodes; q-- > 0;) {
            const Pack adjoint = splat(sum_adjoints[q]);
            const double* run = &weights[q * stride];
            for (std::size_t p = 0; p < whole; ++p) sum[p] = with_term(sum[p], load(&run[p * width]), adjoint);
            if constexpr (Partial)
                sum[whole] = with_term(sum[whole], load_first(&run[whole * width], count - whole * width), adjoint);
        }
        for (std::size_t p = 0; p < Packs; ++p) store_first(&out[p * width], sum[p], std::min(width, count - p * width));
    }

    // The tile of exactly Packs packs of count values, 0 < count <= Packs * width.
    template <std::size_t Packs>
    static void any_layer_tile(std::size_t packs, std::size_t count, std::size_t n, const double* values,
                               const double* transposed, std::size_t row_length, bool activate, double* out)
    {
        if constexpr (Packs > 0) {
            if (packs == Packs) return layer_tile<Packs>(count, n, values, transposed, row_length, activate, out);
            any_layer_tile<Packs - 1>(packs, count, n, values, transposed, row_length, activate, out);
        }
    }

    template <std::size_t Packs>
    static void any_transposed_tile(std::size_t packs, std::size_t count, std::size_t nodes,
                                    const double* sum_adjoints, const double* weights, std::size_t stride,
                                    double* out)
    {
        if constexpr (Packs > 0) {
            if (packs == Packs) {
                if (count == Packs * width)
                    return transposed_tile<Packs, false>(count, nodes, sum_adjoints, weights, stride, out);
                return transposed_tile<Packs, true>(count, nodes, sum_adjoints, weights, stride, out);
            }
            any_transposed_tile<Packs - 1>(packs, count, nodes, sum_adjoints, weights, stride, out);
        }
    }

    static void layer(std::size_t nodes, std::size_t n, const double* values, const double* transposed,
                      std::size_t row_length, bool activate, double* out)
    {
        constexpr std::size_t tile_nodes = tile * width;
        std::size_t q = 0;
        for (; q + tile_nodes <= nodes; q += tile_nodes)
            layer_tile<tile>(tile_nodes, n, values, &transposed[q], row_length, activate, &out[q]);
        if (q < nodes) {
            const std::size_t count = nodes - q;
            any_layer_tile<tile - 1>((count + width - 1) / width, count, n, values, &transposed[q], row_length,
                                     activate, &out[q]);
        }
    }

    static void transposed_layer(std::size_t n, std::size_t nodes, const double* sum_adjoints,
                                 const double* weights, std::size_t stride, double* out)
    {
        constexpr std::size_t tile_values = tile * width;
        std::size_t i = 0;
        for (; i + tile_values <= n; i += tile_values)
            transposed_tile<tile, false>(tile_values, nodes, sum_adjoints, &weights[i], stride, &out[i]);
        if (i < n) {
            const std::size_t count = n - i;
            any_transposed_tile<tile - 1>((count + width - 1) / width, count, nodes, sum_adjoints, &weights[i],
                                          stride, &out[i]);
        }
    }

    static void sum_adjoints(std::size_t nodes, const double* value_adjoints, const double* values, double* out)
    {
        std::size_t q = 0;
        for (; q + width <= nodes; q += width)
            store_first(&out[q], sum_adjoint<Level>(load(&value_adjoints[q]), load(&values[q])), width);
        for (; q < nodes; ++q) out[q] = sum_adjoint<DoubleMath>(value_adjoints[q], values[q]);
    }

    static void scale_inputs(std::size_t count, const double* x, const double* minimum, const double* range,
                             double* out)
    {
        std::size_t i = 0;
        for (; i + width <= count; i += width)
            store_first(&out[i], scaled_input(load(&x[i]), load(&minimum[i]), load(&range[i])), width);
        for (; i < count; ++i) out[i] = scaled_input(x[i], minimum[i], range[i]);
    }

    static void add_input_adjoints(std::size_t count, const double* adjoint, const double* slope, double* gradient)
    {
        std::size_t i = 0;
        for (; i + width <= count; i += width)
            store_first(&gradient[i], with_input_adjoint(load(&gradient[i]), load(&adjoint[i]), load(&slope[i])),
                        width);
        for (; i < count; ++i) gradient[i] = with_input_adjoint(gradient[i], adjoint[i], slope[i]);
    }

    static constexpr NetworkLayerKernels table(const char* name)
    {
        return {name, layer, transposed_layer, scale_inputs, add_input_adjoints, sum_adjoints};
    }
};

}  // namespace
}  // namespace so2w
