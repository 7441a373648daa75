// The atoms of the cluster SO2·(H2O)2 and the geometries taken from it.
// A cluster geometry is nine atoms x, y, z in the order S, O1, O2 (the SO2
// molecule), O3, O4 (the oxygens of waters A and B), H1, H2 (water A), H3,
// H4 (water B); the monomer geometry is its first three atoms.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace so2w {

inline constexpr int atoms_per_configuration = 9;

// Cluster atoms (1-based) of dimer geometries A and B, in dimer order: S, O1,
// O2, the water's oxygen, the water's two hydrogens.
inline constexpr std::array<int, 6> dimer_a_atoms = {1, 2, 3, 4, 6, 7};
inline constexpr std::array<int, 6> dimer_b_atoms = {1, 2, 3, 5, 8, 9};

// The dimer geometry of the given atoms of a cluster geometry.
inline std::array<double, 18> dimer_geometry(std::span<const double, 27> cluster, const std::array<int, 6>& atoms)
{
    std::array<double, 18> dimer{};
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t axis = 0; axis < 3; ++axis)
            dimer[3 * i + axis] = cluster[3 * static_cast<std::size_t>(atoms[i] - 1) + axis];
    return dimer;
}

// Adds the gradient of a dimer term (dimer order) to the gradient of the
// cluster coordinates: the reverse of dimer_geometry.
inline void add_dimer_gradient(std::span<const double, 18> dimer_gradient, const std::array<int, 6>& atoms,
                               std::span<double, 27> gradient)
{
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (std::size_t axis = 0; axis < 3; ++axis)
            gradient[3 * static_cast<std::size_t>(atoms[i] - 1) + axis] += dimer_gradient[3 * i + axis];
}

}  // namespace so2w
