// The vectorised loops of the block evaluation, compiled once for each
// instruction-set level (2, 4 or 8 doubles per pack) and chosen for the
// processor at run time.
//
// Every loop computes each lane (configuration, or network input vector)
// with the same sequence of correctly rounded operations (+, -, *, / and
// square root, never a fused multiply-add) whatever the pack width, so all
// levels give the same results bit for bit: a lane's values depend neither
// on the other lanes nor on the processor. Arrays follow block_layout.hpp:
// value i of lane j at [i * lanes + j], lanes a multiple of
// block_lane_multiple.
#pragma once

#include <cstddef>
#include <span>

namespace so2w {

// Lanes of every block are a multiple of the widest pack.
inline constexpr std::size_t block_lane_multiple = 8;

// The lanes a block of `count` configurations takes.
constexpr std::size_t round_up_to_lanes(std::size_t count)
{
    return (count + block_lane_multiple - 1) / block_lane_multiple * block_lane_multiple;
}

struct BlockKernels {
    const char* name;  // "sse2", "avx2" or "avx512"

    // r and inverse_r (36 rows): the cluster pair distances and their
    // reciprocals, from `lanes` cluster geometries of 27 values, one after
    // the other.
    void (*pair_distances)(const double* clusters, std::size_t lanes, double* r, double* inverse_r);
    // The monomer invariant vectors (3 rows) from the plain distances.
    void (*so2_invariants)(const double* r, std::size_t lanes, double* invariants);
    // The dimer invariant vectors (58 rows of 2 * lanes: dimer A in lanes 0
    // to lanes - 1, dimer B after it) from the reciprocal distances.
    void (*so3h2_invariants)(const double* inverse_r, std::size_t lanes, double* invariants);
    // The trimer invariant vectors (727 rows) from the reciprocal distances.
    void (*so4h4_invariants)(const double* inverse_r, std::size_t lanes, double* invariants);
    // The raw orbit sums of the dimer (58 rows) and trimer (727 rows)
    // invariants from their distance variables (15 and 36 rows), as the
    // generated straight-line code forms them for one configuration.
    void (*so3h2_raw_sum_rows)(const double* v, std::size_t lanes, double* raw);
    void (*so4h4_raw_sum_rows)(const double* v, std::size_t lanes, double* raw);
    // The adjoints dv of the distance variables from the adjoints dp of the
    // invariants p, through the roots by degree and the reverse of the raw
    // sums, as fi_so3h2_adjoint and fi_so4h4_adjoint form them for one
    // configuration.
    void (*so3h2_adjoint_rows)(const double* v, const double* raw, const double* p, const double* dp,
                               std::size_t lanes, double* dv);
    void (*so4h4_adjoint_rows)(const double* v, const double* raw, const double* p, const double* dp,
                               std::size_t lanes, double* dv);
    // The input columns of the three dipole sets (so3h2 in rows of 2 *
    // lanes, dimer A first) and the two rotations of each of the three
    // frames (block_layout::rotation_row), from the cluster geometries and
    // their plain distances. The frames and the body-frame positions are
    // built as molecule_fixed_frame builds them, with the same operations
    // (frame_rotations.hpp), so they are the same bits.
    void (*dipole_inputs)(const double* clusters, const double* r, std::size_t lanes, double* so2_inputs,
                          double* so3h2_inputs, double* so4h4_inputs, double* rotations);

    // y[i] = ((x[i] - minimum[i]) * 2.0) / range[i] - 1.0 for each of `rows`
    // rows, the input scaling of the networks.
    void (*scale_inputs)(const double* x, std::size_t lanes, std::size_t rows, const double* minimum,
                         const double* range, double* y);
    // c = a * b: a holds n rows, b is n x nodes column-major with leading
    // dimension ldb, c gets `nodes` rows; each value is the sum over k in
    // increasing order. With activate, each value s becomes
    // s / sqrt(s * s + 1.0).
    void (*layer)(std::size_t lanes, std::size_t nodes, std::size_t n, const double* a, const double* b,
                  std::size_t ldb, double* c, bool activate);
    // c = a * transpose(b): a holds n rows, b is `values` x n column-major
    // with leading dimension ldb, c gets `values` rows; each value is the sum
    // of b[k * ldb + i] * a[k] over k in decreasing order. The backward pass
    // of a layer.
    void (*transposed_layer)(std::size_t lanes, std::size_t values, std::size_t n, const double* a, const double* b,
                             std::size_t ldb, double* c);
    // outputs = ((1.0 + y) * 0.5) * (maximum - minimum) + minimum, one row.
    void (*map_outputs)(const double* y, std::size_t lanes, double minimum, double maximum, double* outputs);

    // y = x^(1 / degree), degree 1 to 6, the root an invariant of that
    // degree takes (count a multiple of block_lane_multiple), with the
    // per-configuration invariants' own roots (invariant_roots.hpp): the
    // same bits for every x.
    void (*roots)(int degree, const double* x, std::size_t count, double* y);
    // y = x / sqrt(x * x + 1.0), the activation of the hidden nodes.
    void (*activation)(const double* x, std::size_t count, double* y);
};

// The levels this processor runs, widest first; the first is the one the
// block evaluation uses.
std::span<const BlockKernels* const> available_block_kernels();
const BlockKernels& block_kernels();

extern const BlockKernels sse2_block_kernels;
extern const BlockKernels avx2_block_kernels;
extern const BlockKernels avx512_block_kernels;

}  // namespace so2w
