// The one-, two- and three-body energies: their three levels of entry point,
// their symmetry, and non-finite results.

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "configuration.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "term_sums.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

// Evaluates sampled nine-atom clusters with the one-, two- and three-body functions and compares
// the energies exactly, or within a small tolerance for some renumberings. The smaller systems are
// cut from one array of 27 coordinates: the first nine are the monomer, and dimer_geometry picks
// six atoms for a dimer. The tests share the networks set up once for the suite.
class EnergyTerms : public ::testing::Test {
protected:
    // GoogleTest calls this once, before the first test of the suite, not before each test.
    static void SetUpTestSuite() { testing::use_small_networks(); }
};

// The geometry with atoms renumbered: atom i of the result is atom order[i]
// (1-based) of the input.
template <std::size_t Atoms>
std::array<double, 3 * Atoms> renumbered(std::span<const double, 3 * Atoms> geometry, const std::array<int, Atoms>& order)
{
    // With order {1, 3, 2}, atom 2 of the result (values 3 to 5) comes from atom 3 of the input
    // (values 6 to 8). Entries must lie in 1 to Atoms: a 0 would wrap to a huge index, and a
    // repeated entry would drop an atom.
    std::array<double, 3 * Atoms> result{};
    for (std::size_t i = 0; i < Atoms; ++i)
        for (std::size_t axis = 0; axis < 3; ++axis)
            result[3 * i + axis] = geometry[3 * static_cast<std::size_t>(order[i] - 1) + axis];
    return result;
}

TEST_F(EnergyTerms, ThreeLevelsGiveTheSameEnergy)
{
    for (unsigned seed = 0; seed < 5; ++seed) {
        const std::vector<double> cluster = testing::sample_cluster(seed);
        // The span is a view with a fixed extent, so the vector must hold 27 values and outlive
        // it.
        const std::span<const double, 27> geometry(cluster.data(), 27);

        std::array<double, 3> v1{}, p1{};
        so2_distance_variables(geometry.first<9>(), v1);
        fi_so2(v1, p1);
        // The blocks below reuse these two outputs, so each energy call must overwrite its
        // argument; one that added to it would carry the energy of the previous block into the
        // next comparison.
        double from_variables = 0.0, from_invariants = 0.0;
        pes_so2(v1, from_variables);
        energy_so2(p1, from_invariants);
        const double one_body = f(geometry.first<9>());
        EXPECT_EQ(one_body, from_variables);
        EXPECT_EQ(one_body, from_invariants);
        EXPECT_EQ(v1[0], std::exp(-std::sqrt(std::pow(cluster[0] - cluster[3], 2) + std::pow(cluster[1] - cluster[4], 2) +
                                             std::pow(cluster[2] - cluster[5], 2))));

        const std::array<double, 18> dimer = dimer_geometry(geometry, dimer_a_atoms);
        // Six atoms have 6 * 5 / 2 = 15 pair distances, which fi_so3h2 turns into 58 invariants.
        std::array<double, 15> v2{};
        std::array<double, 58> p2{};
        so3h2_distance_variables(dimer, v2);
        fi_so3h2(v2, p2);
        pes2b_so3h2(v2, from_variables);
        energy2b_so3h2(p2, from_invariants);
        EXPECT_EQ(f2b(dimer), from_variables);
        EXPECT_EQ(f2b(dimer), from_invariants / 1000.0) << "only the invariant level is not divided by 1000";

        std::array<double, 36> v3{};
        std::array<double, 727> p3{};
        so4h4_distance_variables(geometry, v3);
        fi_so4h4(v3, p3);
        pes3b_so4h4(v3, from_variables);
        energy3b_so4h4(p3, from_invariants);
        EXPECT_EQ(f3b(geometry), from_variables);
        EXPECT_EQ(f3b(geometry), from_invariants / 1000.0);
        // A zero energy would pass the check above with or without the division, so this makes
        // sure that the factor is visible.
        EXPECT_NE(f3b(geometry), from_invariants);
    }
}

TEST_F(EnergyTerms, DistanceVariablesInPairOrder)
{
    const std::vector<double> cluster = testing::sample_cluster(3);
    const std::span<const double, 27> geometry(cluster.data(), 27);
    std::array<double, 36> v{};
    so4h4_distance_variables(geometry, v);
    for (int i = 1; i <= 8; ++i)
        for (int j = i + 1; j <= 9; ++j) {
            // Pairs are numbered from 1 with j running fastest: (1,2) is 1, (1,9) is 8, (2,3) is 1
            // * 16 / 2 + 1 = 9 and (8,9) is 7 * 10 / 2 + 1 = 36. One of i - 1 and 18 - i is even,
            // so the division is exact.
            const int k = (i - 1) * (18 - i) / 2 + (j - i);
            const double* a = &cluster[3 * (i - 1)];
            const double* b = &cluster[3 * (j - 1)];
            const double r = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
            EXPECT_EQ(v[k - 1], 1.0 / r) << i << "," << j;
        }
}

TEST_F(EnergyTerms, SymmetricUnderTheirPermutations)
{
    const std::vector<double> cluster = testing::sample_cluster(11);
    const std::span<const double, 27> geometry(cluster.data(), 27);

    // Exchanging the SO2 oxygens changes nothing, bit for bit.
    const auto monomer = geometry.first<9>();
    EXPECT_EQ(f(renumbered<3>(monomer, {1, 3, 2})), f(monomer));

    const std::array<double, 18> dimer = dimer_geometry(geometry, dimer_a_atoms);
    const double two_body = f2b(dimer);
    // S stays first while all three oxygens, the water's included, trade places in positions 2 to
    // 4, and the hydrogens in 5 and 6. A tolerance is used because reordered floating-point sums
    // may round differently.
    const std::vector<std::array<int, 6>> dimer_orders = {
        {1, 2, 3, 4, 6, 5}, {1, 3, 2, 4, 5, 6}, {1, 4, 3, 2, 5, 6}, {1, 2, 4, 3, 6, 5}, {1, 3, 4, 2, 5, 6}};
    for (const auto& order : dimer_orders)
        EXPECT_TRUE(testing::near(f2b(renumbered<6>(dimer, order)), two_body, 1e-13));

    const double three_body = f3b(geometry);
    // A water's hydrogens must move with its oxygen: the last order exchanges atoms 4 and 5
    // together with the pairs 6, 7 and 8, 9.
    const std::vector<std::array<int, 9>> cluster_orders = {
        {1, 3, 2, 4, 5, 6, 7, 8, 9},  // O1 with O2
        {1, 2, 3, 4, 5, 7, 6, 8, 9},  // H1 with H2
        {1, 2, 3, 4, 5, 6, 7, 9, 8},  // H3 with H4
        {1, 2, 3, 5, 4, 8, 9, 6, 7},  // water A with water B
    };
    for (const auto& order : cluster_orders)
        EXPECT_TRUE(testing::near(f3b(renumbered<9>(geometry, order)), three_body, 1e-12));
    // O1 with the oxygen of water A is not a symmetry of the trimer.
    EXPECT_FALSE(testing::near(f3b(renumbered<9>(geometry, {1, 4, 3, 2, 5, 6, 7, 8, 9})), three_body, 1e-9));
}

TEST_F(EnergyTerms, SwappingTheWatersLeavesTheTwoBodyEnergyUnchanged)
{
    const std::vector<double> cluster = testing::sample_cluster(5);
    const std::span<const double, 27> geometry(cluster.data(), 27);
    const std::array<double, 27> swapped = renumbered<9>(geometry, {1, 2, 3, 5, 4, 8, 9, 6, 7});
    const auto record = evaluate_configuration_term_by_term(geometry, dimer_geometry(geometry, dimer_a_atoms),
                                               dimer_geometry(geometry, dimer_b_atoms));
    const auto swapped_record = evaluate_configuration_term_by_term(swapped, dimer_geometry(swapped, dimer_a_atoms),
                                                       dimer_geometry(swapped, dimer_b_atoms));
    // The swap turns dimer A into dimer B and back, so exact equality requires the two-body term
    // to combine them independently of their order. The three-body energy is left out, as its
    // symmetry is only tested to a tolerance.
    EXPECT_EQ(record[1], swapped_record[1]);
    EXPECT_EQ(record[0], swapped_record[0]);
}

TEST_F(EnergyTerms, CoincidentAtomsGiveNonFiniteEnergies)
{
    std::vector<double> cluster = testing::sample_cluster(2);
    std::copy_n(&cluster[3 * 5], 3, &cluster[3 * 6]);  // H2 on H1
    const std::span<const double, 27> geometry(cluster.data(), 27);
    EXPECT_FALSE(std::isfinite(f2b(dimer_geometry(geometry, dimer_a_atoms))));
    EXPECT_FALSE(std::isfinite(f3b(geometry)));
    // Dimer B does not contain the coinciding hydrogens, so the infinite inverse distance stays
    // out of its energy.
    EXPECT_TRUE(std::isfinite(f2b(dimer_geometry(geometry, dimer_b_atoms))));
    // The monomer maps a zero distance to exp(0) = 1, a finite input.
    std::copy_n(&cluster[0], 3, &cluster[3]);
    // The geometry still views the cluster, so it sees O1 moved onto S by the copy above.
    EXPECT_TRUE(std::isfinite(f(geometry.first<9>())));
}

}  // namespace
}  // namespace so2w
