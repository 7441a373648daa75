/*
 * Computes the dipole of a 9-atom geometry: the inputs are laid out in a body frame, the networks
 * of net_dms3 give one component each, and the frame's rotations turn the vector back.
 */
#include "dms3b_SO4H4.hpp"

#include <array>

#include "dipole_inputs.hpp"
#include "parameter_root.hpp"

namespace so2w {

NetworkSet net_dms3(net_dms3_limits);

void net_read_dms3b() { load_from_parameter_root(net_dms3); }

void forward_dms3b(int k, const double* x, double* y) { forward_network(net_dms3, k, x, y); }

MoleculeFrame so4h4_dipole_inputs(std::span<const double, 27> geometry, std::span<double, 129> input)
{
    // Each column has 43 rows, 36 pair distances and 7 further values, so three columns fill the
    // 129 inputs.
    return dipole_inputs(so4h4_dipole_layout, geometry, input);
}

void dms3b_so4h4(std::span<const double, 27> geometry, std::span<double, 3> dipole)
{
    std::array<double, 129> input{};
    const MoleculeFrame frame = so4h4_dipole_inputs(geometry, input);
    std::array<double, 3> body_dipole{};
    dipole3b_so4h4(input, body_dipole);
    back_rotate(frame, body_dipole, dipole);
}

void dipole3b_so4h4(std::span<const double, 129> input, std::span<double, 3> outputs)
{
    if (net_dms3.init_flag == 0) net_read_dms3b();
    outputs_on_columns<43, 3>(net_dms3, forward_dms3b, input, outputs);
}

}  // namespace so2w
