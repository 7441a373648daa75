#include "dipole_jacobians.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "dipole_inputs.hpp"
#include "dipole_terms.hpp"
#include "frame_gradient.hpp"
#include "geometry.hpp"
#include "molecule_frame.hpp"
#include "network_gradient.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"

namespace so2w {

namespace {

// Node value arrays of the dipole sets.
constexpr std::size_t dipole_nodes = 500;
static_assert(net_dms1_limits.max_nodes <= static_cast<int>(dipole_nodes) &&
              net_dms2_limits.max_nodes <= static_cast<int>(dipole_nodes) &&
              net_dms3_limits.max_nodes <= static_cast<int>(dipole_nodes));

// What a dipole term does, as far as its derivative needs: its network set,
// how it fills the input columns and after which layout (the frame's atoms
// and where each input row after the pair distances comes from), and which
// body-frame component each network gives.
template <std::size_t Atoms, std::size_t Rows, std::size_t Networks>
struct DipoleTerm {
    using Layout = DipoleLayout<Atoms, Rows, Networks>;

    NetworkSet* set;
    void (*evaluate)(int k, const double* x, double* y);
    MoleculeFrame (*fill_inputs)(std::span<const double, 3 * Atoms>, std::span<double, Rows * Networks>);
    const Layout* layout;
    std::array<int, Networks> body_component;
};

constexpr DipoleTerm<3, 5, 2> one_body_dipole{
    &net_dms1, forward_dms, so2_dipole_inputs, &so2_dipole_layout, {0, 2}};
constexpr DipoleTerm<6, 19, 3> two_body_dipole{
    &net_dms2, forward_dms3, so3h2_dipole_inputs, &so3h2_dipole_layout, {0, 1, 2}};
constexpr DipoleTerm<9, 43, 3> three_body_dipole{
    &net_dms3, forward_dms3b, so4h4_dipole_inputs, &so4h4_dipole_layout, {0, 1, 2}};

// The dipole of a term and its Jacobian. With q the rotation into the body
// frame, W_i = q (X_i - X_1) the body-frame coordinates, r the pair
// distances and d = N(r, W) the body-frame dipole of the networks, the
// dipole is q^T d (the back-rotation). Row a of the Jacobian is then
//   sum_b q(b, a) dd_b/dx  +  d . (dq/dx)_column a,
// where dd_b/dx runs through r, through W_i directly and through q.
template <std::size_t Atoms, std::size_t Rows, std::size_t Networks>
void dipole_with_jacobian(const DipoleTerm<Atoms, Rows, Networks>& term, std::span<const double, 3 * Atoms> geometry,
                          std::span<double, 3> dipole, std::span<double, 9 * Atoms> jacobian)
{
    constexpr std::size_t pairs = pair_count(Atoms);
    constexpr std::size_t coordinates = 3 * Atoms;
    const auto& layout = *term.layout;

    std::array<double, Rows * Networks> input;
    const MoleculeFrame frame = term.fill_inputs(geometry, input);
    ensure_loaded(*term.set);

    // The networks, each with the gradient of its output over its column.
    std::array<double, 3> body_dipole{};
    std::array<std::array<double, Rows>, Networks> input_gradient{};
    std::array<double, dipole_nodes> y;
    std::array<double, dipole_nodes> adjoint;
    for (std::size_t k = 0; k < Networks; ++k) {
        const int network = static_cast<int>(k) + 1;
        term.evaluate(network, &input[k * Rows], y.data());
        body_dipole[static_cast<std::size_t>(term.body_component[k])] =
            y[static_cast<std::size_t>(term.set->ny(network) - 1)];
        backward_network(*term.set, network, y.data(), 1.0, adjoint.data(), input_gradient[k].data());
    }
    back_rotate(frame, body_dipole, dipole);

    std::array<double, coordinates> offset;
    for (std::size_t i = 0; i < coordinates; ++i) offset[i] = geometry[i] - geometry[i % 3];
    const auto atom_offset = [&](int atom) {
        return std::span<const double, 3>(&offset[3 * static_cast<std::size_t>(atom - 1)], 3);
    };
    // The frame's own rotation, so that the Jacobian belongs to the dipole
    // computed above.
    std::array<double, 9> q{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) q[i + 3 * j] += frame.r2[i + 3 * k] * frame.r1[k + 3 * j];

    for (std::size_t a = 0; a < 3; ++a) {
        if (std::isnan(dipole[a])) {
            for (std::size_t j = 0; j < coordinates; ++j) jacobian[a + 3 * j] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }

        // Adjoints of the inputs: dipole[a] = sum_b q(b, a) d_b.
        std::array<double, pairs> distance_adjoint{};
        std::array<double, coordinates> body_adjoint{};
        for (std::size_t k = 0; k < Networks; ++k) {
            const double weight = q[static_cast<std::size_t>(term.body_component[k]) + 3 * a];
            for (std::size_t r = 0; r < Rows; ++r) {
                const DipoleRow row = layout.row[k * Rows + r];
                if (row.source == DipoleRow::Source::distance)
                    distance_adjoint[row.index] += weight * input_gradient[k][r];
                else if (row.source == DipoleRow::Source::body)
                    body_adjoint[row.index] += weight * input_gradient[k][r];
            }
        }

        // W_i = q offset_i: back to the offsets directly, and to q; q also
        // enters the back-rotation, whose column a is multiplied by d.
        std::array<double, coordinates> offset_adjoint{};
        std::array<double, 9> rotation_adjoint{};
        for (std::size_t b = 0; b < 3; ++b) rotation_adjoint[b + 3 * a] = body_dipole[b];
        for (std::size_t i = 3; i < coordinates; i += 3) {
            for (std::size_t r = 0; r < 3; ++r) {
                for (std::size_t c = 0; c < 3; ++c) {
                    offset_adjoint[i + c] += q[r + 3 * c] * body_adjoint[i + r];
                    rotation_adjoint[r + 3 * c] += body_adjoint[i + r] * offset[i + c];
                }
            }
        }
        add_frame_rotation_adjoint(
            atom_offset(layout.axis_atom), atom_offset(layout.plane_atom), rotation_adjoint,
            std::span<double, 3>(&offset_adjoint[3 * static_cast<std::size_t>(layout.axis_atom - 1)], 3),
            std::span<double, 3>(&offset_adjoint[3 * static_cast<std::size_t>(layout.plane_atom - 1)], 3));

        // The offsets X_i - X_1, then the pair distances.
        std::array<double, coordinates> gradient{};
        for (std::size_t i = 3; i < coordinates; ++i) {
            gradient[i] += offset_adjoint[i];
            gradient[i % 3] -= offset_adjoint[i];
        }
        std::size_t pair = 0;
        for (std::size_t i = 0; i + 1 < Atoms; ++i) {
            for (std::size_t j = i + 1; j < Atoms; ++j, ++pair) {
                const double* xi = &geometry[3 * i];
                const double* xj = &geometry[3 * j];
                const double r = distance(xi, xj);
                for (std::size_t c = 0; c < 3; ++c) {
                    const double along = distance_adjoint[pair] * (xi[c] - xj[c]) / r;
                    gradient[3 * i + c] += along;
                    gradient[3 * j + c] -= along;
                }
            }
        }
        for (std::size_t j = 0; j < coordinates; ++j) jacobian[a + 3 * j] = gradient[j];
    }
}

}  // namespace

void dms_so2_jacobian(std::span<const double, 9> geometry, std::span<double, 3> dipole,
                      std::span<double, 27> jacobian)
{
    dipole_with_jacobian(one_body_dipole, geometry, dipole, jacobian);
}

void dms2b_so3h2_jacobian(std::span<const double, 18> geometry, std::span<double, 3> dipole,
                          std::span<double, 54> jacobian)
{
    dipole_with_jacobian(two_body_dipole, geometry, dipole, jacobian);
}

void dms3b_so4h4_jacobian(std::span<const double, 27> geometry, std::span<double, 3> dipole,
                          std::span<double, 81> jacobian)
{
    dipole_with_jacobian(three_body_dipole, geometry, dipole, jacobian);
}

}  // namespace so2w
