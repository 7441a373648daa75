/*
 * Computes the dipole of a 3-atom geometry from two networks of net_dms1, one for x and one for z
 * in a body frame, then rotates it back.
 */
#include "dms_SO2.hpp"

#include <array>

#include "dipole_inputs.hpp"
#include "geometry.hpp"
#include "parameter_root.hpp"

namespace so2w {

NetworkSet net_dms1(net_dms1_limits);

void net_read_dms() { load_from_parameter_root(net_dms1); }

void forward_dms(int k, const double* x, double* y) { forward_network(net_dms1, k, x, y); }

MoleculeFrame so2_dipole_inputs(std::span<const double, 9> geometry, std::span<double, 10> input)
{
    return dipole_inputs(so2_dipole_layout, geometry, input);
}

void dms_so2(std::span<const double, 9> geometry, std::span<double, 3> dipole)
{
    std::array<double, 10> input{};
    const MoleculeFrame frame = so2_dipole_inputs(geometry, input);
    std::array<double, 2> n{};
    dipole_so2(input, n);
    // The three atoms lie in the body plane y = 0, so y needs no network: outputs {0.2, -0.5}
    // become {0.2, 0.0, -0.5}.
    const std::array<double, 3> body_dipole = {n[0], 0.0, n[1]};
    back_rotate(frame, body_dipole, dipole);
}

void dipole_so2(std::span<const double, 10> input, std::span<double, 2> outputs)
{
    if (net_dms1.init_flag == 0) net_read_dms();
    outputs_on_columns<5, 2>(net_dms1, forward_dms, input, outputs);
}

}  // namespace so2w
