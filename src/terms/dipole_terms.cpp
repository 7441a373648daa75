#include "dipole_terms.hpp"

#include <array>
#include <cstddef>

#include "dipole_inputs.hpp"
#include "geometry.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"

namespace so2w {

namespace {

// The two- and three-body dipole of a geometry: its input columns, the
// networks' body-frame x, y, z, rotated back into the frame of the geometry.
template <std::size_t Atoms, std::size_t Inputs>
void water_dipole(MoleculeFrame (*fill_inputs)(std::span<const double, 3 * Atoms>, std::span<double, Inputs>),
                  void (*network_outputs)(std::span<const double, Inputs>, std::span<double, 3>),
                  std::span<const double, 3 * Atoms> geometry, std::span<double, 3> dipole)
{
    std::array<double, Inputs> input{};
    const MoleculeFrame frame = fill_inputs(geometry, input);
    std::array<double, 3> body_dipole{};
    network_outputs(input, body_dipole);
    back_rotate(frame, body_dipole, dipole);
}

// The outputs of the networks of a dipole set on the columns of Rows values
// of an input array, the set loaded first if it is not.
template <std::size_t Rows, std::size_t Networks>
void network_dipole(NetworkSet& set, void (*evaluate)(int, const double*, double*),
                    std::span<const double, Rows * Networks> input, std::span<double, Networks> outputs)
{
    ensure_loaded(set);
    outputs_on_columns<Rows, Networks>(set, evaluate, input, outputs);
}

}  // namespace

MoleculeFrame so2_dipole_inputs(std::span<const double, 9> geometry, std::span<double, 10> input)
{
    return dipole_inputs(so2_dipole_layout, geometry, input);
}

MoleculeFrame so3h2_dipole_inputs(std::span<const double, 18> geometry, std::span<double, 57> input)
{
    return dipole_inputs(so3h2_dipole_layout, geometry, input);
}

MoleculeFrame so4h4_dipole_inputs(std::span<const double, 27> geometry, std::span<double, 129> input)
{
    return dipole_inputs(so4h4_dipole_layout, geometry, input);
}

void dms_so2(std::span<const double, 9> geometry, std::span<double, 3> dipole)
{
    // Two networks only: the monomer's body-frame y is zero by construction.
    std::array<double, 10> input{};
    const MoleculeFrame frame = so2_dipole_inputs(geometry, input);
    std::array<double, 2> n{};
    dipole_so2(input, n);
    const std::array<double, 3> body_dipole = {n[0], 0.0, n[1]};
    back_rotate(frame, body_dipole, dipole);
}

void dms2b_so3h2(std::span<const double, 18> geometry, std::span<double, 3> dipole)
{
    water_dipole<6, 57>(so3h2_dipole_inputs, dipole2b_so3h2, geometry, dipole);
}

void dms3b_so4h4(std::span<const double, 27> geometry, std::span<double, 3> dipole)
{
    water_dipole<9, 129>(so4h4_dipole_inputs, dipole3b_so4h4, geometry, dipole);
}

void dipole_so2(std::span<const double, 10> input, std::span<double, 2> outputs)
{
    network_dipole<5, 2>(net_dms1, forward_dms, input, outputs);
}

void dipole2b_so3h2(std::span<const double, 57> input, std::span<double, 3> outputs)
{
    network_dipole<19, 3>(net_dms2, forward_dms3, input, outputs);
}

void dipole3b_so4h4(std::span<const double, 129> input, std::span<double, 3> outputs)
{
    network_dipole<43, 3>(net_dms3, forward_dms3b, input, outputs);
}

}  // namespace so2w
