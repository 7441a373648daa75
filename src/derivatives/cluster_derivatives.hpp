// The derivatives of a whole cluster geometry S, O1, O2, O3, O4, H1, H2, H3,
// H4: its total energy with the forces on the nine atoms, and the Jacobians
// of its three dipole terms with respect to the nine atoms. The one- and
// two-body terms contribute to the columns of their own atoms (monomer:
// atoms 1-3; dimer A: 1, 2, 3, 4, 6, 7; dimer B: 1, 2, 3, 5, 8, 9).
#pragma once

#include <array>
#include <span>

namespace so2w {

// E = one-body + two-body + three-body, formed as
// (f(monomer) + (f2b(dimer A) + f2b(dimer B))) + f3b(cluster).
double cluster_energy(std::span<const double, 27> cluster);

// The same E, and forces = -dE/dx on the nine atoms in cluster order.
double cluster_energy_forces(std::span<const double, 27> cluster, std::span<double, 27> forces);

// The dipoles of the results record (the two-body dipole is the sum over
// both waters) and their 3 x 27 Jacobians, column by column: d dipole[a] /
// d cluster[j] is element a + 3 j. A row is NaN where its dipole component is.
struct ClusterDipoleJacobians {
    std::array<double, 3> one_body{};
    std::array<double, 3> two_body{};
    std::array<double, 3> three_body{};
    std::array<double, 81> one_body_jacobian{};
    std::array<double, 81> two_body_jacobian{};
    std::array<double, 81> three_body_jacobian{};
};

void cluster_dipole_jacobians(std::span<const double, 27> cluster, ClusterDipoleJacobians& result);

}  // namespace so2w
