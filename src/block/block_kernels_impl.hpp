// The loops of BlockKernels as templates over an instruction-set level.
//
// Included once by each block_kernels_<level>.cpp, after the standard
// headers, the element lists and the block layout (which keep the baseline
// instruction set) and after the unit has chosen its instruction set, so
// that these templates and the raw orbit sums compile for it. Everything is
// in an unnamed namespace: each level keeps its own copy. The table of a
// level is a constant, so that none of its code runs on a processor that
// lacks its instructions.
//
// A level is a type Level with
//   using Pack = double vector of Level::width lanes (GCC vector extension);
//   using Bits = std::int64_t vector of the same width (for the roots);
//   static Pack sqrt(Pack);               // correctly rounded, lane by lane
//   static constexpr std::size_t width, tile_packs, tile_nodes;
#pragma once

#include "frame_rotations.hpp"
#include "invariant_roots.hpp"
#include "layer_math.hpp"
#include "pack_access.hpp"
#include "so3h2_raw_sums.hpp"
#include "so4h4_raw_sums.hpp"

namespace so2w {
namespace {

template <class Level>
struct Kernels : PackAccess<typename Level::Pack, Level::width> {
    using Pack = typename Level::Pack;
    static constexpr std::size_t width = Level::width;
    static_assert(block_lane_multiple % width == 0);
    static_assert(so3h2_elements.size() == block_layout::so3h2_invariants);
    static_assert(so4h4_elements.size() == block_layout::so4h4_invariants);
    using PackAccess<Pack, width>::splat;
    using PackAccess<Pack, width>::load;
    using PackAccess<Pack, width>::store;

    template <class Function>
    static Pack lane_by_lane(Pack x, Function function)
    {
        Pack result;
        for (std::size_t lane = 0; lane < width; ++lane) result[lane] = function(x[lane]);
        return result;
    }

    // --- Roots and activation ----------------------------------------------

    static Pack activation(Pack s) { return so2w::activation<Level>(s); }

    // The math policy of the roots (invariant_roots.hpp) for a pack.
    struct RootMath {
        using Bits = typename Level::Bits;
        static Pack sqrt(Pack x) { return Level::sqrt(x); }
        static bool every_lane(Bits mask)
        {
            for (std::size_t lane = 0; lane < width; ++lane)
                if (mask[lane] == 0) return false;
            return true;
        }
        template <class Function>
        static Pack lane_by_lane(Pack x, Function function)
        {
            return Kernels::lane_by_lane(x, function);
        }
    };

    static Pack root(int degree, Pack x) { return invariant_root<RootMath>(degree, x); }

    static void roots(int degree, const double* x, std::size_t count, double* y)
    {
        for (std::size_t i = 0; i < count; i += width) store(&y[i], root(degree, load(&x[i])));
    }

    static void activations(const double* x, std::size_t count, double* y)
    {
        for (std::size_t i = 0; i < count; i += width) store(&y[i], activation(load(&x[i])));
    }

    // --- Distances and invariants --------------------------------------------

    static void pair_distances(const double* clusters, std::size_t lanes, double* r, double* inverse_r)
    {
        constexpr std::size_t atoms = block_layout::cluster_atoms;
        for (std::size_t j = 0; j < lanes; j += width) {
            Pack position[3 * atoms];
            for (std::size_t c = 0; c < 3 * atoms; ++c)
                for (std::size_t lane = 0; lane < width; ++lane) position[c][lane] = clusters[27 * (j + lane) + c];
            std::size_t k = 0;
            for (std::size_t a = 0; a + 1 < atoms; ++a) {
                for (std::size_t b = a + 1; b < atoms; ++b, ++k) {
                    const Pack dx = position[3 * a] - position[3 * b];
                    const Pack dy = position[3 * a + 1] - position[3 * b + 1];
                    const Pack dz = position[3 * a + 2] - position[3 * b + 2];
                    const Pack distance = Level::sqrt(dx * dx + dy * dy + dz * dz);
                    store(&r[k * lanes + j], distance);
                    store(&inverse_r[k * lanes + j], 1.0 / distance);
                }
            }
        }
    }

    static void so2_invariants(const double* r, std::size_t lanes, double* invariants)
    {
        const auto exp_of_minus = [](double value) { return std::exp(-value); };
        const auto& pairs = block_layout::monomer_pairs;
        for (std::size_t j = 0; j < lanes; j += width) {
            const Pack s_o1 = lane_by_lane(load(&r[pairs[0] * lanes + j]), exp_of_minus);
            const Pack s_o2 = lane_by_lane(load(&r[pairs[1] * lanes + j]), exp_of_minus);
            const Pack o1_o2 = lane_by_lane(load(&r[pairs[2] * lanes + j]), exp_of_minus);
            store(&invariants[j], s_o1 + s_o2);
            store(&invariants[lanes + j], Level::sqrt(s_o1 * s_o1 + s_o2 * s_o2));
            store(&invariants[2 * lanes + j], o1_o2);
        }
    }

    static void dimer_invariants(const std::array<std::size_t, block_layout::dimer_pairs>& pairs,
                                 const double* inverse_r, std::size_t lanes, double* invariants)
    {
        constexpr std::size_t elements = so3h2_elements.size();
        for (std::size_t j = 0; j < lanes; j += width) {
            Pack v[block_layout::dimer_pairs];
            for (std::size_t k = 0; k < block_layout::dimer_pairs; ++k) v[k] = load(&inverse_r[pairs[k] * lanes + j]);
            Pack s[elements];
            so3h2_raw_sums(v, s);
            for (std::size_t i = 0; i < elements; ++i)
                store(&invariants[i * 2 * lanes + j], root(so3h2_elements[i].degree, s[i]));
        }
    }

    static void so3h2_invariants(const double* inverse_r, std::size_t lanes, double* invariants)
    {
        dimer_invariants(block_layout::dimer_a_pairs, inverse_r, lanes, invariants);
        dimer_invariants(block_layout::dimer_b_pairs, inverse_r, lanes, invariants + lanes);
    }

    static void so4h4_invariants(const double* inverse_r, std::size_t lanes, double* invariants)
    {
        constexpr std::size_t elements = so4h4_elements.size();
        for (std::size_t j = 0; j < lanes; j += width) {
            Pack v[block_layout::cluster_pairs];
            for (std::size_t k = 0; k < block_layout::cluster_pairs; ++k) v[k] = load(&inverse_r[k * lanes + j]);
            Pack s[elements];
            so4h4_raw_sums(v, s);
            for (std::size_t i = 0; i < elements; ++i)
                store(&invariants[i * lanes + j], root(so4h4_elements[i].degree, s[i]));
        }
    }

    // --- Raw sums and their reverse, for the gradients -----------------------

    template <std::size_t Variables, std::size_t Elements>
    static void raw_sum_rows(void (*raw_sums)(const Pack*, Pack*), const double* v, std::size_t lanes, double* raw)
    {
        for (std::size_t j = 0; j < lanes; j += width) {
            Pack x[Variables];
            for (std::size_t k = 0; k < Variables; ++k) x[k] = load(&v[k * lanes + j]);
            Pack s[Elements];
            raw_sums(x, s);
            for (std::size_t i = 0; i < Elements; ++i) store(&raw[i * lanes + j], s[i]);
        }
    }

    static void so3h2_raw_sum_rows(const double* v, std::size_t lanes, double* raw)
    {
        raw_sum_rows<block_layout::dimer_pairs, block_layout::so3h2_invariants>(so3h2_raw_sums<Pack>, v, lanes, raw);
    }

    static void so4h4_raw_sum_rows(const double* v, std::size_t lanes, double* raw)
    {
        raw_sum_rows<block_layout::cluster_pairs, block_layout::so4h4_invariants>(so4h4_raw_sums<Pack>, v, lanes, raw);
    }

    template <std::size_t Variables, std::size_t Elements>
    static void adjoint_rows(void (*root_adjoints)(const Pack*, const Pack*, const Pack*, Pack*),
                             void (*raw_sums_adjoint)(const Pack*, const Pack*, Pack*), const double* v,
                             const double* raw, const double* p, const double* dp, std::size_t lanes, double* dv)
    {
        for (std::size_t j = 0; j < lanes; j += width) {
            Pack x[Variables];
            for (std::size_t k = 0; k < Variables; ++k) x[k] = load(&v[k * lanes + j]);
            Pack s[Elements], element[Elements], element_adjoint[Elements];
            for (std::size_t i = 0; i < Elements; ++i) {
                s[i] = load(&raw[i * lanes + j]);
                element[i] = load(&p[i * lanes + j]);
                element_adjoint[i] = load(&dp[i * lanes + j]);
            }
            Pack s_adjoint[Elements];
            root_adjoints(s, element, element_adjoint, s_adjoint);
            Pack x_adjoint[Variables];
            raw_sums_adjoint(x, s_adjoint, x_adjoint);
            for (std::size_t k = 0; k < Variables; ++k) store(&dv[k * lanes + j], x_adjoint[k]);
        }
    }

    static void so3h2_adjoint_rows(const double* v, const double* raw, const double* p, const double* dp,
                                   std::size_t lanes, double* dv)
    {
        adjoint_rows<block_layout::dimer_pairs, block_layout::so3h2_invariants>(
            so3h2_root_adjoints<Pack>, so3h2_raw_sums_adjoint<Pack>, v, raw, p, dp, lanes, dv);
    }

    static void so4h4_adjoint_rows(const double* v, const double* raw, const double* p, const double* dp,
                                   std::size_t lanes, double* dv)
    {
        adjoint_rows<block_layout::cluster_pairs, block_layout::so4h4_invariants>(
            so4h4_root_adjoints<Pack>, so4h4_raw_sums_adjoint<Pack>, v, raw, p, dp, lanes, dv);
    }

    // --- Frames and dipole inputs ---------------------------------------------

    using Vector = std::array<Pack, 3>;
    using Matrix = std::array<Pack, 9>;  // column by column
    struct Frame {
        Matrix r1, r2;
    };

    // The frame with atom 1 at the origin, the axis atom on the negative z
    // axis and the plane atom in y = 0, x >= 0, as molecule_fixed_frame
    // builds it; t holds the atoms' positions relative to atom 1, atoms
    // numbered from 0.
    static Frame frame_of(const Vector* t, std::size_t axis_atom, std::size_t plane_atom)
    {
        const Vector& axis = t[axis_atom];
        Frame frame;
        frame.r1 = axis_rotation<Level>(axis[0], axis[1], axis[2]);
        const Vector plane = rotate(frame.r1, t[plane_atom]);
        frame.r2 = plane_rotation<Level>(plane[0], plane[1]);
        return frame;
    }

    // The input columns of a dipole set as its layout puts them, for the
    // geometry made of the given cluster atoms (1-based); body holds the
    // cluster's atoms (0-based) in the geometry's frame. Row i of column k
    // at inputs[(k * rows + i) * stride]. Its own loop, as dipole_inputs
    // has: the values come from rows of lanes here.
    template <class Layout>
    static void dipole_columns(const Layout& layout, const std::array<int, Layout::atoms>& atoms,
                               const std::array<std::size_t, Layout::pairs>& pairs, const double* r,
                               std::size_t lanes, const Vector* body, double* inputs, std::size_t stride)
    {
        for (std::size_t i = 0; i < layout.row.size(); ++i) {
            const DipoleRow row = layout.row[i];
            const Pack value = row.source == DipoleRow::Source::distance ? load(&r[pairs[row.index] * lanes])
                               : row.source == DipoleRow::Source::body
                                   ? body[static_cast<std::size_t>(atoms[row.index / 3] - 1)][row.index % 3]
                                   : Pack{};
            store(&inputs[i * stride], value);
        }
    }

    static void dipole_inputs(const double* clusters, const double* r, std::size_t lanes, double* so2_inputs,
                              double* so3h2_inputs, double* so4h4_inputs, double* rotations)
    {
        constexpr std::size_t atoms = block_layout::cluster_atoms;
        constexpr std::size_t o1 = 1, o2 = 2, o3 = 3, o4 = 4;  // 0-based cluster atoms
        for (std::size_t j = 0; j < lanes; j += width) {
            Pack position[3 * atoms];
            for (std::size_t c = 0; c < 3 * atoms; ++c)
                for (std::size_t lane = 0; lane < width; ++lane) position[c][lane] = clusters[27 * (j + lane) + c];
            Vector t[atoms];
            for (std::size_t a = 0; a < atoms; ++a)
                t[a] = {position[3 * a] - position[0], position[3 * a + 1] - position[1],
                        position[3 * a + 2] - position[2]};
            const auto to_body = [&](const Frame& frame, std::size_t atom) {
                return rotate(frame.r2, rotate(frame.r1, t[atom]));
            };

            // The monomer needs O2 in its frame; dimer A and the cluster
            // share one frame, in which they need every atom but S and O4;
            // dimer B needs O1, O2, H3 and H4 in its own.
            Vector body[atoms];
            const Frame monomer = frame_of(t, o1, o2);
            body[o2] = to_body(monomer, o2);
            dipole_columns(so2_dipole_layout, block_layout::monomer_atoms, block_layout::monomer_pairs, &r[j], lanes,
                           body, &so2_inputs[j], lanes);
            constexpr std::size_t water_a_atoms[] = {1, 2, 4, 5, 6, 7, 8};
            constexpr std::size_t water_b_atoms[] = {1, 2, 7, 8};
            const Frame water_a = frame_of(t, o3, o2);
            for (const std::size_t atom : water_a_atoms) body[atom] = to_body(water_a, atom);
            dipole_columns(so3h2_dipole_layout, dimer_a_atoms, block_layout::dimer_a_pairs, &r[j], lanes, body,
                           &so3h2_inputs[j], 2 * lanes);
            dipole_columns(so4h4_dipole_layout, block_layout::all_cluster_atoms, block_layout::all_cluster_pairs,
                           &r[j], lanes, body, &so4h4_inputs[j], lanes);
            const Frame water_b = frame_of(t, o4, o2);
            for (const std::size_t atom : water_b_atoms) body[atom] = to_body(water_b, atom);
            dipole_columns(so3h2_dipole_layout, dimer_b_atoms, block_layout::dimer_b_pairs, &r[j], lanes, body,
                           &so3h2_inputs[lanes + j], 2 * lanes);

            const auto keep_rotations = [&](block_layout::Frame name, const Frame& frame) {
                const Matrix* const matrices[2] = {&frame.r1, &frame.r2};
                for (int rotation = 1; rotation <= 2; ++rotation)
                    for (std::size_t e = 0; e < 9; ++e)
                        store(&rotations[block_layout::rotation_row(name, rotation, e) * lanes + j],
                              (*matrices[rotation - 1])[e]);
            };
            keep_rotations(block_layout::Frame::monomer, monomer);
            keep_rotations(block_layout::Frame::water_a, water_a);
            keep_rotations(block_layout::Frame::water_b, water_b);
        }
    }

    // --- Networks --------------------------------------------------------------

    static void scale_inputs(const double* x, std::size_t lanes, std::size_t rows, const double* minimum,
                             const double* range, double* y)
    {
        for (std::size_t i = 0; i < rows; ++i) {
            const Pack min = splat(minimum[i]);
            const Pack width_of_range = splat(range[i]);
            for (std::size_t j = 0; j < lanes; j += width) {
                const std::size_t at = i * lanes + j;
                store(&y[at], scaled_input(load(&x[at]), min, width_of_range));
            }
        }
    }

    // The two products of the network layers. Forward: c[q] = sum over k =
    // 0 .. n - 1 of a[k] * b[q * ldb + k], the weighted sums of the nodes.
    // Transposed: c[i] = sum over k = n - 1 down to 0 of b[k * ldb + i] *
    // a[k], the adjoints of the previous layer's values from the adjoints of
    // the weighted sums, added from the last node down as backward_network
    // adds them.
    enum class Product { forward, transposed };

    // One tile of a product: Packs packs of lanes times Nodes values of c,
    // every sum in registers.
    template <Product Kind, std::size_t Packs, std::size_t Nodes>
    static void layer_tile(std::size_t lanes, std::size_t n, const double* a, const double* b, std::size_t ldb,
                           double* c, bool activate)
    {
        Pack sum[Packs][Nodes] = {};
        const auto add = [&](std::size_t k) {
            Pack value[Packs];
            for (std::size_t p = 0; p < Packs; ++p) value[p] = load(&a[k * lanes + p * width]);
            for (std::size_t q = 0; q < Nodes; ++q) {
                if constexpr (Kind == Product::forward) {
                    const Pack weight = splat(b[q * ldb + k]);
                    for (std::size_t p = 0; p < Packs; ++p) sum[p][q] = with_term(sum[p][q], value[p], weight);
                } else {
                    const Pack weight = splat(b[k * ldb + q]);
                    for (std::size_t p = 0; p < Packs; ++p) sum[p][q] = with_term(sum[p][q], weight, value[p]);
                }
            }
        };
        if constexpr (Kind == Product::forward)
            for (std::size_t k = 0; k < n; ++k) add(k);
        else
            for (std::size_t k = n; k-- > 0;) add(k);
        for (std::size_t q = 0; q < Nodes; ++q)
            for (std::size_t p = 0; p < Packs; ++p)
                store(&c[q * lanes + p * width], activate ? activation(sum[p][q]) : sum[p][q]);
    }

    // The values of one strip of Packs packs of lanes, Level::tile_nodes at a
    // time and the rest in one narrower tile. In the transposed product b
    // moves by one value from tile to tile, in the forward one by ldb.
    template <Product Kind, std::size_t Packs>
    static void layer_strip(std::size_t lanes, std::size_t nodes, std::size_t n, const double* a, const double* b,
                            std::size_t ldb, double* c, bool activate)
    {
        constexpr std::size_t tile = Level::tile_nodes;
        const std::size_t step = Kind == Product::forward ? ldb : 1;
        std::size_t q = 0;
        for (; q + tile <= nodes; q += tile)
            layer_tile<Kind, Packs, tile>(lanes, n, a, &b[q * step], ldb, &c[q * lanes], activate);
        remainder_tile<Kind, Packs, tile - 1>(nodes - q, lanes, n, a, &b[q * step], ldb, &c[q * lanes], activate);
    }

    template <Product Kind, std::size_t Packs, std::size_t Nodes>
    static void remainder_tile(std::size_t nodes, std::size_t lanes, std::size_t n, const double* a, const double* b,
                               std::size_t ldb, double* c, bool activate)
    {
        if constexpr (Nodes > 0) {
            if (nodes == Nodes) return layer_tile<Kind, Packs, Nodes>(lanes, n, a, b, ldb, c, activate);
            remainder_tile<Kind, Packs, Nodes - 1>(nodes, lanes, n, a, b, ldb, c, activate);
        }
    }

    template <Product Kind>
    static void product(std::size_t lanes, std::size_t nodes, std::size_t n, const double* a, const double* b,
                        std::size_t ldb, double* c, bool activate)
    {
        constexpr std::size_t strip = Level::tile_packs * width;
        std::size_t j = 0;
        for (; j + strip <= lanes; j += strip)
            layer_strip<Kind, Level::tile_packs>(lanes, nodes, n, &a[j], b, ldb, &c[j], activate);
        for (; j < lanes; j += width) layer_strip<Kind, 1>(lanes, nodes, n, &a[j], b, ldb, &c[j], activate);
    }

    static void layer(std::size_t lanes, std::size_t nodes, std::size_t n, const double* a, const double* b,
                      std::size_t ldb, double* c, bool activate)
    {
        product<Product::forward>(lanes, nodes, n, a, b, ldb, c, activate);
    }

    static void transposed_layer(std::size_t lanes, std::size_t values, std::size_t n, const double* a,
                                 const double* b, std::size_t ldb, double* c)
    {
        product<Product::transposed>(lanes, values, n, a, b, ldb, c, false);
    }

    static void map_outputs(const double* y, std::size_t lanes, double minimum, double maximum, double* outputs)
    {
        const Pack range = splat(maximum - minimum);
        for (std::size_t j = 0; j < lanes; j += width)
            store(&outputs[j], mapped_output(load(&y[j]), splat(minimum), range));
    }

    // A constant: no code of this level runs before it is chosen.
    static constexpr BlockKernels table(const char* name)
    {
        return {name,
                pair_distances,
                so2_invariants,
                so3h2_invariants,
                so4h4_invariants,
                so3h2_raw_sum_rows,
                so4h4_raw_sum_rows,
                so3h2_adjoint_rows,
                so4h4_adjoint_rows,
                dipole_inputs,
                scale_inputs,
                layer,
                transposed_layer,
                map_outputs,
                roots,
                activations};
    }
};

}  // namespace
}  // namespace so2w
