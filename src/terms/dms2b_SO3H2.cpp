/*
 * Computes the dipole of a 6-atom geometry by filling three input columns in a body frame, running
 * one network of net_dms2 on each and rotating the three outputs back.
 */
#include "dms2b_SO3H2.hpp"

#include <array>

#include "dipole_inputs.hpp"
#include "parameter_root.hpp"

namespace so2w {

NetworkSet net_dms2(net_dms2_limits);

// Despite the 3 in its name this loads net_dms2, the set that forward_dms3 evaluates.
void net_read_dms3() { load_from_parameter_root(net_dms2); }

void forward_dms3(int k, const double* x, double* y) { forward_network(net_dms2, k, x, y); }

MoleculeFrame so3h2_dipole_inputs(std::span<const double, 18> geometry, std::span<double, 57> input)
{
    return dipole_inputs(so3h2_dipole_layout, geometry, input);
}

void dms2b_so3h2(std::span<const double, 18> geometry, std::span<double, 3> dipole)
{
    std::array<double, 57> input{};
    const MoleculeFrame frame = so3h2_dipole_inputs(geometry, input);
    std::array<double, 3> body_dipole{};
    dipole2b_so3h2(input, body_dipole);
    back_rotate(frame, body_dipole, dipole);
}

void dipole2b_so3h2(std::span<const double, 57> input, std::span<double, 3> outputs)
{
    // The load has to come first, because outputs_on_columns picks each result by the set's ny(k).
    if (net_dms2.init_flag == 0) net_read_dms3();
    outputs_on_columns<19, 3>(net_dms2, forward_dms3, input, outputs);
}

}  // namespace so2w
