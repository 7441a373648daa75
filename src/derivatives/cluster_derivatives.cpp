/*
 * Assembles whole-cluster energies, forces and dipole Jacobians from the one-, two- and three-body
 * terms. Each smaller term is evaluated on its own atoms, and its derivatives are then added into
 * the cluster's coordinates through the atom lists. S, O1 and O2 belong to the monomer and both
 * dimers, so their contributions accumulate.
 */
#include "cluster_derivatives.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "cluster.hpp"
#include "dipole_jacobians.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "term_sums.hpp"

namespace so2w {

namespace {

std::span<const double, 9> monomer_of(std::span<const double, 27> cluster) { return cluster.first<9>(); }

// Adds a 3 x 3n Jacobian of the given cluster atoms (column by column) to a
// 3 x 27 cluster Jacobian.
template <std::size_t Atoms>
void add_jacobian_columns(std::span<const double, 9 * Atoms> jacobian, const std::array<int, Atoms>& atoms,
                          std::span<double, 81> cluster_jacobian)
{
    // One atom owns nine consecutive elements, three columns of three. In dimer B, i = 3 is atom
    // 5, so elements 27..35 are added to 36..44.
    for (std::size_t i = 0; i < Atoms; ++i)
        for (std::size_t c = 0; c < 9; ++c)
            cluster_jacobian[9 * static_cast<std::size_t>(atoms[i] - 1) + c] += jacobian[9 * i + c];
}

}  // namespace

double cluster_energy(std::span<const double, 27> cluster)
{
    const double one_body = f(monomer_of(cluster));
    const double two_body = f2b(dimer_geometry(cluster, dimer_a_atoms)) + f2b(dimer_geometry(cluster, dimer_b_atoms));
    const double three_body = f3b(cluster);
    // Floating-point addition is not associative, so regrouping this sum could change the last
    // digits.
    return (one_body + two_body) + three_body;
}

double cluster_energy_forces(std::span<const double, 27> cluster, std::span<double, 27> forces)
{
    // The terms in the order of the run driver, which is also the order in
    // which their network sets load.
    std::array<double, 27> gradient{};
    std::array<double, 9> monomer_gradient{};
    const double one_body = f_grad(monomer_of(cluster), monomer_gradient);
    // The monomer is the first three atoms, so its gradient fits the first nine elements unmapped;
    // the other 18 stay zero for the additions below.
    std::copy(monomer_gradient.begin(), monomer_gradient.end(), gradient.begin());

    std::array<double, 18> dimer_gradient{};
    const double two_body_a = f2b_grad(dimer_geometry(cluster, dimer_a_atoms), dimer_gradient);
    add_dimer_gradient(dimer_gradient, dimer_a_atoms, gradient);
    // This call reuses dimer_gradient, so dimer A's part must already have been added.
    const double two_body_b = f2b_grad(dimer_geometry(cluster, dimer_b_atoms), dimer_gradient);
    add_dimer_gradient(dimer_gradient, dimer_b_atoms, gradient);

    std::array<double, 27> cluster_gradient{};
    const double three_body = f3b_grad(cluster, cluster_gradient);
    // The three-body gradient is already in cluster order and needs no atom list. The minus sign
    // turns the summed gradient into forces.
    for (std::size_t i = 0; i < 27; ++i) forces[i] = -(gradient[i] + cluster_gradient[i]);
    return total_energy(one_body, two_body_a, two_body_b, three_body);
}

void cluster_dipole_jacobians(std::span<const double, 27> cluster, ClusterDipoleJacobians& result)
{
    std::array<double, 27> monomer_jacobian{};
    dms_so2_jacobian(monomer_of(cluster), result.one_body, monomer_jacobian);
    // The result may hold values from an earlier call and the columns are added with +=, so it is
    // cleared first. Elements 27..80, the waters' columns, stay zero.
    result.one_body_jacobian.fill(0.0);
    add_jacobian_columns<3>(monomer_jacobian, {1, 2, 3}, result.one_body_jacobian);

    std::array<double, 3> dipole_a{};
    std::array<double, 3> dipole_b{};
    std::array<double, 54> dimer_jacobian{};
    result.two_body_jacobian.fill(0.0);
    dms2b_so3h2_jacobian(dimer_geometry(cluster, dimer_a_atoms), dipole_a, dimer_jacobian);
    add_jacobian_columns<6>(dimer_jacobian, dimer_a_atoms, result.two_body_jacobian);
    dms2b_so3h2_jacobian(dimer_geometry(cluster, dimer_b_atoms), dipole_b, dimer_jacobian);
    add_jacobian_columns<6>(dimer_jacobian, dimer_b_atoms, result.two_body_jacobian);
    for (std::size_t a = 0; a < 3; ++a) {
        // The sum is tested rather than its parts, which also catches infinities of opposite sign.
        // For a = 1 the NaN row is elements 1, 4, ..., 79.
        result.two_body[a] = dipole_a[a] + dipole_b[a];
        // A NaN of one water's dipole reaches only that water's columns.
        if (std::isnan(result.two_body[a]))
            for (std::size_t j = 0; j < 27; ++j) result.two_body_jacobian[a + 3 * j] = std::numeric_limits<double>::quiet_NaN();
    }

    // Covers all nine atoms in cluster order and assigns all 81 elements, NaN rows included, so
    // neither clearing nor mapping is needed.
    dms3b_so4h4_jacobian(cluster, result.three_body, result.three_body_jacobian);
}

}  // namespace so2w
