// The C interface on its own: every level of input against the geometry
// level, the network input arrays against the dipoles, the batch against
// the whole-configuration entry point, the derivatives against the C++
// functions, NULL arguments, the per-thread error message, the
// floating-point mode, evaluation from several threads, the thread count of
// the batches, the version, the absence of allocations in repeated
// whole-configuration calls, and the vibrational analysis, dynamics and
// spectrum against the library's own.

#include "so2w.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "anharmonic.hpp"
#include "cluster_derivatives.hpp"
#include "dipole_jacobians.hpp"
#include "dynamics.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "floating_point_mode.hpp"
#include "harmonic.hpp"
#include "infrared.hpp"
#include "test_support.hpp"
#include "threads.hpp"
#include "version.hpp"

// The operator new of this program counts the allocations of each thread.
thread_local std::size_t allocations_on_this_thread = 0;

// Replaces the global allocation function for the whole test program. The standard operator new[]
// forwards to this one, so arrays, vectors, strings and library objects that allocate through new
// are counted as well; a direct call to malloc is not.
void* operator new(std::size_t size)
{
    // The counter is thread_local, so it needs no lock, and a thread reads just its own
    // allocations. It is raised before malloc runs, so an allocation that fails is counted too.
    ++allocations_on_this_thread;
    // malloc may answer a request for 0 bytes with a null pointer, while operator new must give a
    // non-null one, so size 0 becomes a request for 1 byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

// Not inlined, so that the compiler does not pair the library's operator new with free.
__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
// The sized form is the one a compiler may call when it knows the type's size. It has to hand the
// block to free just as the unsized form does, since the block came from malloc.
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using so2w::testing::near;

using Cluster = std::array<double, 27>;
using Record = std::array<double, 12>;

// Makes the geometry the tests name by a seed. Tests call it again with the same seed and compare
// the results bit for bit, so one seed has to give the same coordinates on each call.
Cluster cluster_of(unsigned seed)
{
    const std::vector<double> values = so2w::testing::sample_cluster(seed);
    Cluster cluster{};
    // The copy runs to the end of the vector, not of the array: the sample must hold no more than
    // 27 values, and a shorter one would leave zeros in the last coordinates.
    std::copy(values.begin(), values.end(), cluster.begin());
    return cluster;
}

// Cluster atoms (1-based) 1, 2, 3, 4, 6, 7: SO2 and water A.
std::array<double, 18> dimer_a_of(const Cluster& cluster)
{
    std::array<double, 18> dimer{};
    // Atom 5 is left out, so the table cannot be replaced by a copy of the first 18 coordinates.
    const int atoms[6] = {1, 2, 3, 4, 6, 7};
    // Packs the chosen atoms without gaps. For i = 4 the atom is 6, so cluster[15..17] goes to
    // dimer[12..14].
    for (int i = 0; i < 6; ++i)
        for (int axis = 0; axis < 3; ++axis) dimer[3 * i + axis] = cluster[3 * (atoms[i] - 1) + axis];
    return dimer;
}

// Evaluates one configuration into the 12 values used as a reference elsewhere: the three energies
// come first, the nine dipole components follow from index 3.
Record record_of(const Cluster& cluster)
{
    Record record{};
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so cannot stand
    // in a function that returns one. After a failure the caller still gets a record, which holds
    // whatever the call left in it.
    EXPECT_EQ(so2w_evaluate_configuration(cluster.data(), record.data()), SO2W_OK) << so2w_last_error();
    return record;
}

// Fixture of the tests of the C interface. It holds no data of its own; what the tests share is
// the library's state in the process: the parameter root, the loaded sets and the default thread
// count. A test that changes the thread count has to put it back.
class CApi : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The networks must be chosen before a call
    // loads a set, since the parameter root can no longer be changed after that.
    static void SetUpTestSuite() { so2w::testing::use_small_networks(); }
};

// Enters the energy at three depths: from the coordinates, from the distance variables, and from
// the invariants computed out of those variables. The comparisons are exact, so the shorter ways
// in must go through the same arithmetic as the full one.
TEST_F(CApi, EveryLevelOfInputGivesTheEnergyOfTheGeometryLevel)
{
    for (unsigned seed = 0; seed < 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Cluster cluster = cluster_of(seed);
        const std::array<double, 18> dimer = dimer_a_of(cluster);
        // The same three variables serve the one-, two- and three-body blocks. ASSERT on the calls
        // ends the test when one fails, so a value left from the previous block is not compared.
        double from_geometry = 0.0, from_variables = 0.0, from_invariants = 0.0;

        // The variables are as many as the pairs of atoms: 3 * 2 / 2 = 3 here, 6 * 5 / 2 = 15 for
        // the dimer and 9 * 8 / 2 = 36 for the cluster.
        std::array<double, 3> v1{}, p1{};
        // The cluster begins with the three atoms of SO2, so its pointer also serves where a
        // monomer geometry of nine coordinates is wanted.
        ASSERT_EQ(so2w_f(cluster.data(), &from_geometry), SO2W_OK);
        ASSERT_EQ(so2w_so2_distance_variables(cluster.data(), v1.data()), SO2W_OK);
        ASSERT_EQ(so2w_pes_so2(v1.data(), &from_variables), SO2W_OK);
        ASSERT_EQ(so2w_fi_so2(v1.data(), p1.data()), SO2W_OK);
        ASSERT_EQ(so2w_energy_so2(p1.data(), &from_invariants), SO2W_OK);
        EXPECT_EQ(from_variables, from_geometry);
        // The one-body energy from the invariants is compared as it is; the two- and three-body
        // ones below carry a factor of 1000.
        EXPECT_EQ(from_invariants, from_geometry);

        std::array<double, 15> v2{};
        std::array<double, 58> p2{};
        ASSERT_EQ(so2w_f2b(dimer.data(), &from_geometry), SO2W_OK);
        ASSERT_EQ(so2w_so3h2_distance_variables(dimer.data(), v2.data()), SO2W_OK);
        ASSERT_EQ(so2w_pes2b_so3h2(v2.data(), &from_variables), SO2W_OK);
        ASSERT_EQ(so2w_fi_so3h2(v2.data(), p2.data()), SO2W_OK);
        ASSERT_EQ(so2w_energy2b_so3h2(p2.data(), &from_invariants), SO2W_OK);
        EXPECT_EQ(from_variables, from_geometry);
        // The invariant level returns 1000 times the value of the geometry level. Dividing by
        // 1000.0 matters for the exact comparison: 0.001 has no exact binary form, so multiplying
        // by it could change the last bit.
        EXPECT_EQ(from_invariants / 1000.0, from_geometry);

        std::array<double, 36> v3{};
        std::array<double, 727> p3{};
        ASSERT_EQ(so2w_f3b(cluster.data(), &from_geometry), SO2W_OK);
        ASSERT_EQ(so2w_so4h4_distance_variables(cluster.data(), v3.data()), SO2W_OK);
        ASSERT_EQ(so2w_pes3b_so4h4(v3.data(), &from_variables), SO2W_OK);
        ASSERT_EQ(so2w_fi_so4h4(v3.data(), p3.data()), SO2W_OK);
        ASSERT_EQ(so2w_energy3b_so4h4(p3.data(), &from_invariants), SO2W_OK);
        EXPECT_EQ(from_variables, from_geometry);
        // The three-body term has the same factor of 1000 between its invariant level and its
        // geometry level, again taken out by a division.
        EXPECT_EQ(from_invariants / 1000.0, from_geometry);
    }
}

// Geometries whose frames are known: the input arrays hold the distances
// and body-frame coordinates in the rows of their layout, and the dipole is
// the network outputs on that array turned back by the known rotations.
TEST_F(CApi, DipoleInputArraysAndNetworkOutputsMakeTheDipole)
{
    const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0), r5 = std::sqrt(5.0), r6 = std::sqrt(6.0);
    {
        // The atoms sit at (0,0,0), (1,0,-1) and (0,1,0). The first is sqrt(2) from the second and
        // 1 from the third, and the difference of the last two, (1,-1,-1), has length sqrt(3).
        const double monomer[9] = {0, 0, 0, 1, 0, -1, 0, 1, 0};
        std::array<double, 10> input{};
        ASSERT_EQ(so2w_so2_dipole_inputs(monomer, input.data()), SO2W_OK);
        // Two runs of five values, one after the other. Both start with the same three distances,
        // and the two coordinates that follow differ between the runs.
        const std::array<double, 10> expected = {r2, 1, r3, 1, 0, r2, 1, r3, 0, 0};
        for (std::size_t i = 0; i < input.size(); ++i) EXPECT_TRUE(near(input[i], expected[i], 1e-14, 1e-14)) << i;
        std::array<double, 2> n{};
        std::array<double, 3> dipole{};
        ASSERT_EQ(so2w_dipole_so2(input.data(), n.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms_so2(monomer, dipole.data()), SO2W_OK);
        // Output 0 lies along (0,1,0) and output 1 along (-1,0,1)/sqrt(2). Both unit vectors are
        // in the plane of the three atoms, so two outputs are enough for the dipole. Turning back
        // gives x = -n1/sqrt(2), y = n0 and z = n1/sqrt(2).
        EXPECT_TRUE(near(dipole[0], -n[1] / r2, 1e-12, 1e-14));
        EXPECT_TRUE(near(dipole[1], n[0], 1e-12, 1e-14));
        EXPECT_TRUE(near(dipole[2], n[1] / r2, 1e-12, 1e-14));
    }
    {
        // Small whole-number coordinates, so that the distances are roots that can be checked by
        // hand. Atoms 2 and 6, for example, are (1,1,0) and (1,1,-2), which makes their distance
        // 2.
        const double dimer[18] = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, -1, 2, 0, -1, 1, 1, -2};
        std::array<double, 57> input{};
        ASSERT_EQ(so2w_so3h2_dipole_inputs(dimer, input.data()), SO2W_OK);
        // Pairs in the order 1-2, 1-3, ..., 1-6, 2-3, ..., 5-6. The ninth value is therefore pair
        // 2-6, the distance of 2.
        const std::array<double, 15> distances = {r2, 1, r2, r5, r6, 1, r2, r3, 2, r3, r6, r5, 1, r2, r3};
        // Projections of atoms 2, 3, 5 and 6 on the three body axes. Columns 0 and 2 fit that
        // order of atoms; column 1 has the zero of atom 3 last. A change of the row order in the
        // library must be carried over column by column.
        const std::array<std::array<double, 4>, 3> coordinates = {{{1, 1, 0, 1},
                                                                   {-1 / r2, -1 / r2, 1 / r2, 0},
                                                                   {-1 / r2, 0, -3 / r2, -3 / r2}}};
        // Each column takes 19 values, 15 distances and then 4 coordinates, and 3 * 19 = 57 fills
        // the array. Row 1 of the coordinates in column 2 is input[38 + 15 + 1] = input[54],
        // expected to be 0.
        for (std::size_t column = 0; column < 3; ++column) {
            for (std::size_t row = 0; row < 15; ++row)
                EXPECT_TRUE(near(input[19 * column + row], distances[row], 1e-14, 1e-14)) << column << " " << row;
            for (std::size_t row = 0; row < 4; ++row)
                EXPECT_TRUE(near(input[19 * column + 15 + row], coordinates[column][row], 1e-14, 1e-14))
                    << column << " " << row;
        }
        std::array<double, 3> n{};
        std::array<double, 3> dipole{};
        ASSERT_EQ(so2w_dipole2b_so3h2(input.data(), n.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms2b_so3h2(dimer, dipole.data()), SO2W_OK);
        // The axes are (0,1,0), (-1,0,-1)/sqrt(2) and (-1,0,1)/sqrt(2) for outputs 0, 1 and 2.
        // Summing them gives x = -(n1 + n2)/sqrt(2), y = n0 and z = (n2 - n1)/sqrt(2).
        EXPECT_TRUE(near(dipole[0], -(n[1] + n[2]) / r2, 1e-12, 1e-14));
        EXPECT_TRUE(near(dipole[1], n[0], 1e-12, 1e-14));
        EXPECT_TRUE(near(dipole[2], (n[2] - n[1]) / r2, 1e-12, 1e-14));
    }
    {
        // The rotation back keeps the length of the body-frame dipole.
        const Cluster cluster = cluster_of(3);
        std::array<double, 129> input{};
        std::array<double, 3> n{};
        std::array<double, 3> dipole{};
        ASSERT_EQ(so2w_so4h4_dipole_inputs(cluster.data(), input.data()), SO2W_OK);
        ASSERT_EQ(so2w_dipole3b_so4h4(input.data(), n.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms3b_so4h4(cluster.data(), dipole.data()), SO2W_OK);
        // A sampled geometry has no frame written out here, so the comparison uses the length,
        // which no rotation changes.
        EXPECT_TRUE(near(std::hypot(dipole[0], dipole[1], dipole[2]), std::hypot(n[0], n[1], n[2]), 1e-12));
    }
}

TEST_F(CApi, BatchGivesTheConfigurationEntryPointsRecordsBitForBitAcrossChunks)
{
    // More configurations than one chunk of the batch holds (8192).
    constexpr std::size_t count = 8192 + 5;
    // 8192 % 7 = 2, so the second chunk starts with geometry 2 and runs to geometry 6. A chunk
    // that read its input from the beginning again would give geometry 0 there and fail the
    // comparison.
    constexpr unsigned distinct = 7;
    std::vector<Record> expected;
    std::vector<double> clusters;
    // The references come from the single-configuration call, one for each distinct geometry; the
    // batch below is checked against them by k % distinct.
    for (unsigned seed = 0; seed < distinct; ++seed) expected.push_back(record_of(cluster_of(seed)));
    for (std::size_t k = 0; k < count; ++k) {
        const Cluster cluster = cluster_of(static_cast<unsigned>(k % distinct));
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }

    // Filled with -1 beforehand, so that a slot the batch does not write shows as a mismatch
    // instead of passing as a plausible zero.
    std::vector<double> energies(3 * count, -1.0), dipoles(9 * count, -1.0);
    ASSERT_EQ(so2w_evaluate_batch(count, clusters.data(), energies.data(), dipoles.data()), SO2W_OK)
        << so2w_last_error();
    // ASSERT ends the test at the first difference. With 8197 configurations of 12 values each,
    // EXPECT could print 98364 failures for one cause.
    for (std::size_t k = 0; k < count; ++k) {
        const Record& record = expected[k % distinct];
        for (std::size_t t = 0; t < 3; ++t) ASSERT_EQ(energies[3 * k + t], record[t]) << k << " " << t;
        // Energies and dipoles go to two separate arrays with strides of 3 and 9, while the record
        // keeps them together, hence the shift by 3 on the right.
        for (std::size_t i = 0; i < 9; ++i) ASSERT_EQ(dipoles[9 * k + i], record[3 + i]) << k << " " << i;
    }

    // Either output may be left out.
    std::vector<double> energies_only(3 * distinct, -1.0), dipoles_only(9 * distinct, -1.0);
    // The array of clusters begins with the seven distinct geometries in order, so its start
    // serves as a smaller batch.
    ASSERT_EQ(so2w_evaluate_batch(distinct, clusters.data(), energies_only.data(), nullptr), SO2W_OK);
    ASSERT_EQ(so2w_evaluate_batch(distinct, clusters.data(), nullptr, dipoles_only.data()), SO2W_OK);
    // Leaving out one output must not change the bits of the other, so both results are compared
    // with the start of the full batch's arrays.
    EXPECT_EQ(energies_only, std::vector<double>(energies.begin(), energies.begin() + 3 * distinct));
    EXPECT_EQ(dipoles_only, std::vector<double>(dipoles.begin(), dipoles.begin() + 9 * distinct));

    // A count of 0 is a success even with NULL for the pointers: the empty batch has to be settled
    // before the pointers are checked.
    EXPECT_EQ(so2w_evaluate_batch(0, nullptr, nullptr, nullptr), SO2W_OK);
    // SIZE_MAX / 2 configurations of 27 doubles overflow a size_t. The call has to refuse the
    // count before it touches the clusters, of which far fewer exist.
    EXPECT_EQ(so2w_evaluate_batch(SIZE_MAX / 2, clusters.data(), nullptr, nullptr), SO2W_INVALID_ARGUMENT);
    // Both outputs are NULL in the refused call; the message shows that the count, and not a
    // pointer, was the reason.
    EXPECT_STREQ(so2w_last_error(), "so2w_evaluate_batch: count is too large");
}

// The batch energies and forces are those of so2w_cluster_energy_forces,
// bit for bit; repeated geometries give the same bits.
TEST_F(CApi, BatchForcesAgreeWithTheConfigurationEntryPoint)
{
    // With blocks of 64, 70 configurations make one full block and one of 6. The second starts at
    // geometry 64 % 5 = 4, so a wrong offset into the input or output would show.
    constexpr std::size_t count = 70;
    constexpr unsigned distinct = 5;
    std::vector<double> clusters;
    for (std::size_t k = 0; k < count; ++k) {
        const Cluster cluster = cluster_of(static_cast<unsigned>(k % distinct));
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }
    std::vector<double> energies(count, -1.0), forces(27 * count, -1.0);
    ASSERT_EQ(so2w_cluster_energy_forces_batch(count, clusters.data(), energies.data(), forces.data()), SO2W_OK)
        << so2w_last_error();
    for (std::size_t k = 0; k < count; ++k) {
        double energy = 0.0;
        Cluster expected{};
        // Configuration k starts at coordinate 27 * k, and its forces start at the same index of
        // their array.
        ASSERT_EQ(so2w_cluster_energy_forces(&clusters[27 * k], &energy, expected.data()), SO2W_OK);
        EXPECT_EQ(energies[k], energy) << k;
        for (std::size_t i = 0; i < 27; ++i) EXPECT_EQ(forces[27 * k + i], expected[i]) << k << " " << i;
        // Compares with the first occurrence of the same geometry. This catches a result that
        // depends on the place in the batch, for instance on what was evaluated before it.
        EXPECT_EQ(energies[k], energies[k % distinct]) << k;
        for (std::size_t i = 0; i < 27; ++i) EXPECT_EQ(forces[27 * k + i], forces[27 * (k % distinct) + i]) << k;
    }
    EXPECT_EQ(so2w_cluster_energy_forces_batch(0, nullptr, nullptr, nullptr), SO2W_OK);
    // The pointers are valid here, so the huge count alone can cause the refusal. It must come
    // before the first read.
    EXPECT_EQ(so2w_cluster_energy_forces_batch(SIZE_MAX / 2, clusters.data(), energies.data(), forces.data()),
              SO2W_INVALID_ARGUMENT);
    EXPECT_STREQ(so2w_last_error(), "so2w_cluster_energy_forces_batch: count is too large");
}

// Every thread count, per call or as the default, gives the same bits: the
// batch spans several blocks of 64 so that the threads share the work.
TEST_F(CApi, BatchesGiveTheSameBitsOnEveryThreadCount)
{
    // 273 configurations: four full blocks and a last one of 17. Sixteen threads are thus more
    // than the five blocks, and the uneven last block is exercised too.
    constexpr std::size_t count = 4 * 64 + 17;
    std::vector<double> clusters;
    for (std::size_t k = 0; k < count; ++k) {
        const Cluster cluster = cluster_of(static_cast<unsigned>(k));
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }
    // The outputs of both batch calls from one run. The initialisers give the vectors their full
    // length, because the C functions write through bare pointers and cannot resize anything.
    struct Results {
        std::vector<double> energies = std::vector<double>(3 * count, -1.0);
        std::vector<double> dipoles = std::vector<double>(9 * count, -1.0);
        std::vector<double> total_energies = std::vector<double>(count, -1.0);
        std::vector<double> forces = std::vector<double>(27 * count, -1.0);
    };
    // Runs both batches with a thread count passed in the call. EXPECT is used because the lambda
    // returns the results, which rules out ASSERT.
    const auto on = [&](int threads) {
        Results r;
        EXPECT_EQ(so2w_evaluate_batch_threads(count, clusters.data(), r.energies.data(), r.dipoles.data(), threads),
                  SO2W_OK)
            << so2w_last_error();
        EXPECT_EQ(so2w_cluster_energy_forces_batch_threads(count, clusters.data(), r.total_energies.data(),
                                                           r.forces.data(), threads),
                  SO2W_OK)
            << so2w_last_error();
        return r;
    };
    // Runs the entry points that take no thread count, so its outcome depends on the last
    // so2w_set_threads.
    const auto by_default = [&] {
        Results r;
        EXPECT_EQ(so2w_evaluate_batch(count, clusters.data(), r.energies.data(), r.dipoles.data()), SO2W_OK);
        EXPECT_EQ(so2w_cluster_energy_forces_batch(count, clusters.data(), r.total_energies.data(), r.forces.data()),
                  SO2W_OK);
        return r;
    };
    // Compared as bits: a NaN equals itself there.
    const auto same_bits = [](const Results& a, const Results& b) {
        // Comparing the integers is stricter than == on doubles in one way and looser in another:
        // +0 and -0 differ, and a NaN matches a NaN with the same bits.
        const auto bits = [](const std::vector<double>& values) {
            std::vector<std::uint64_t> result;
            for (const double value : values) result.push_back(std::bit_cast<std::uint64_t>(value));
            return result;
        };
        return bits(a.energies) == bits(b.energies) && bits(a.dipoles) == bits(b.dipoles) &&
               bits(a.total_energies) == bits(b.total_energies) && bits(a.forces) == bits(b.forces);
    };

    // The run on one thread is the reference for the comparisons that follow.
    const Results one = on(1);
    // Ties the reference to the single-configuration call, so that the runs cannot agree with each
    // other on results that are wrong from the first value.
    EXPECT_EQ(one.energies[0], record_of(cluster_of(0))[0]);
    // The list has the count 0, which the calls accept, counts that do not divide the work evenly,
    // one thread for each of the five blocks, and more threads than blocks.
    for (const int threads : {0, 2, 3, 5, 16}) EXPECT_TRUE(same_bits(on(threads), one)) << threads << " threads";
    EXPECT_TRUE(same_bits(by_default(), one));
    ASSERT_EQ(so2w_set_threads(2), SO2W_OK);
    EXPECT_TRUE(same_bits(by_default(), one)) << "after so2w_set_threads(2)";
    // The default count belongs to the process and outlives the test.
    // TheDefaultThreadCountIsSetAndQueried expects to find it unset, so it goes back to 0 here.
    ASSERT_EQ(so2w_set_threads(0), SO2W_OK);
}

// The default count is the one set, every CPU (or SO2W_NUM_THREADS) after 0;
// counts out of range are refused, by name, and change nothing.
TEST_F(CApi, TheDefaultThreadCountIsSetAndQueried)
{
    // The count in force when the test starts, kept to check at the end that setting 0 brings it
    // back.
    int first = 0;
    ASSERT_EQ(so2w_threads(&first), SO2W_OK) << so2w_last_error();
    // The environment variable takes precedence over the number of CPUs. Reading it here lets the
    // test pass in either setting, provided no earlier test has left a count of its own.
    const char* const variable = std::getenv("SO2W_NUM_THREADS");
    EXPECT_EQ(static_cast<unsigned>(first),
              variable != nullptr ? so2w::parse_thread_count(variable) : so2w::available_cpus());

    int now = 0;
    // 3 is set before the refused calls, so that a change made by one of them would be visible in
    // the query after the loop.
    ASSERT_EQ(so2w_set_threads(3), SO2W_OK);
    ASSERT_EQ(so2w_threads(&now), SO2W_OK);
    EXPECT_EQ(now, 3);
    // The values just outside the accepted range of 0 to 1024, one at each end. The message must
    // quote the number that was given.
    const struct {
        int threads;
        const char* message;
    } refused[] = {{-1, "so2w_set_threads: threads is -1, not a count from 0 to 1024"},
                   {1025, "so2w_set_threads: threads is 1025, not a count from 0 to 1024"}};
    for (const auto& [threads, message] : refused) {
        EXPECT_EQ(so2w_set_threads(threads), SO2W_INVALID_ARGUMENT);
        EXPECT_STREQ(so2w_last_error(), message);
    }
    ASSERT_EQ(so2w_threads(&now), SO2W_OK);
    // Still 3 after both refusals: a bad count neither replaces the old one nor resets it.
    EXPECT_EQ(now, 3);
    ASSERT_EQ(so2w_set_threads(0), SO2W_OK);
    ASSERT_EQ(so2w_threads(&now), SO2W_OK);
    // 0 is not kept as a count of zero threads; a query afterwards gives the usable count from the
    // start of the test.
    EXPECT_EQ(now, first);

    EXPECT_EQ(so2w_threads(nullptr), SO2W_INVALID_ARGUMENT);
    EXPECT_STREQ(so2w_last_error(), "so2w_threads: threads is NULL");
    const Cluster cluster = cluster_of(0);
    // Room for the 27 forces of one geometry, the largest output named in the two calls below.
    double values[27];
    // The per-call counts have the same limits, and the message must carry the name of the
    // function that was called, not that of so2w_set_threads.
    EXPECT_EQ(so2w_evaluate_batch_threads(1, cluster.data(), values, nullptr, -2), SO2W_INVALID_ARGUMENT);
    EXPECT_STREQ(so2w_last_error(), "so2w_evaluate_batch_threads: threads is -2, not a count from 0 to 1024");
    EXPECT_EQ(so2w_cluster_energy_forces_batch_threads(1, cluster.data(), values, values, 2000),
              SO2W_INVALID_ARGUMENT);
    EXPECT_STREQ(so2w_last_error(),
                 "so2w_cluster_energy_forces_batch_threads: threads is 2000, not a count from 0 to 1024");
}

// The version of the C and the C++ interface is the project version of the build.
TEST_F(CApi, TheVersionIsTheProjectVersion)
{
    EXPECT_STREQ(so2w_version(), SO2W_PROJECT_VERSION);
    EXPECT_EQ(so2w::version, SO2W_PROJECT_VERSION);
}

// Goes through a table of calls with one NULL pointer each. The message has to name both the
// function and the parameter, which fixes the parameter names as part of what callers see.
TEST_F(CApi, NullArgumentsAreReportedAndLeaveOutputsAlone)
{
    const Cluster cluster = cluster_of(1);
    // Serves as input for functions of different lengths. It holds 27 values, while
    // so2w_energy3b_so4h4 takes 727, so the check for NULL has to come before the input is read.
    const double* g = cluster.data();
    // 727 is the longest array among the arguments here. The same memory is passed for several
    // outputs of one call, which does no harm as long as the refusal comes before the first write.
    std::array<double, 727> scratch{};
    double* x = scratch.data();
    double e = 0.0;
    // A call together with the exact text it must leave in so2w_last_error.
    struct Case {
        const char* message;
        std::function<int()> call;
    };
    // The lambdas capture x, g and e by reference, so they see the values as refilled before each
    // call. A function added to the interface needs a line for its pointers here.
    const std::vector<Case> cases = {
        {"so2w_set_parameter_root: root is NULL", [&] { return so2w_set_parameter_root(nullptr); }},
        {"so2w_so2_distance_variables: geometry is NULL", [&] { return so2w_so2_distance_variables(nullptr, x); }},
        {"so2w_so2_distance_variables: v is NULL", [&] { return so2w_so2_distance_variables(g, nullptr); }},
        {"so2w_fi_so2: v is NULL", [&] { return so2w_fi_so2(nullptr, x); }},
        {"so2w_fi_so2: p is NULL", [&] { return so2w_fi_so2(g, nullptr); }},
        {"so2w_f: geometry is NULL", [&] { return so2w_f(nullptr, &e); }},
        {"so2w_f: energy is NULL", [&] { return so2w_f(g, nullptr); }},
        {"so2w_pes_so2: v is NULL", [&] { return so2w_pes_so2(nullptr, &e); }},
        {"so2w_energy_so2: energy is NULL", [&] { return so2w_energy_so2(g, nullptr); }},
        {"so2w_so3h2_distance_variables: geometry is NULL", [&] { return so2w_so3h2_distance_variables(nullptr, x); }},
        {"so2w_fi_so3h2: p is NULL", [&] { return so2w_fi_so3h2(g, nullptr); }},
        {"so2w_f2b: geometry is NULL", [&] { return so2w_f2b(nullptr, &e); }},
        {"so2w_pes2b_so3h2: energy is NULL", [&] { return so2w_pes2b_so3h2(g, nullptr); }},
        {"so2w_energy2b_so3h2: p is NULL", [&] { return so2w_energy2b_so3h2(nullptr, &e); }},
        {"so2w_so4h4_distance_variables: v is NULL", [&] { return so2w_so4h4_distance_variables(g, nullptr); }},
        {"so2w_fi_so4h4: v is NULL", [&] { return so2w_fi_so4h4(nullptr, x); }},
        {"so2w_f3b: energy is NULL", [&] { return so2w_f3b(g, nullptr); }},
        {"so2w_pes3b_so4h4: v is NULL", [&] { return so2w_pes3b_so4h4(nullptr, &e); }},
        {"so2w_energy3b_so4h4: energy is NULL", [&] { return so2w_energy3b_so4h4(g, nullptr); }},
        {"so2w_so2_dipole_inputs: input is NULL", [&] { return so2w_so2_dipole_inputs(g, nullptr); }},
        {"so2w_dms_so2: geometry is NULL", [&] { return so2w_dms_so2(nullptr, x); }},
        {"so2w_dipole_so2: outputs is NULL", [&] { return so2w_dipole_so2(g, nullptr); }},
        {"so2w_so3h2_dipole_inputs: geometry is NULL", [&] { return so2w_so3h2_dipole_inputs(nullptr, x); }},
        {"so2w_dms2b_so3h2: dipole is NULL", [&] { return so2w_dms2b_so3h2(g, nullptr); }},
        {"so2w_dipole2b_so3h2: input is NULL", [&] { return so2w_dipole2b_so3h2(nullptr, x); }},
        {"so2w_so4h4_dipole_inputs: input is NULL", [&] { return so2w_so4h4_dipole_inputs(g, nullptr); }},
        {"so2w_dms3b_so4h4: geometry is NULL", [&] { return so2w_dms3b_so4h4(nullptr, x); }},
        {"so2w_dipole3b_so4h4: outputs is NULL", [&] { return so2w_dipole3b_so4h4(g, nullptr); }},
        {"so2w_evaluate_configuration: cluster is NULL", [&] { return so2w_evaluate_configuration(nullptr, x); }},
        {"so2w_evaluate_configuration: record is NULL", [&] { return so2w_evaluate_configuration(g, nullptr); }},
        {"so2w_evaluate_batch: clusters is NULL", [&] { return so2w_evaluate_batch(1, nullptr, x, x); }},
        {"so2w_cluster_energy_forces_batch: forces is NULL",
         [&] { return so2w_cluster_energy_forces_batch(1, g, x, nullptr); }},
        {"so2w_f_grad: gradient is NULL", [&] { return so2w_f_grad(g, &e, nullptr); }},
        {"so2w_pes_so2_grad: energy is NULL", [&] { return so2w_pes_so2_grad(g, nullptr, x); }},
        {"so2w_energy_so2_grad: p is NULL", [&] { return so2w_energy_so2_grad(nullptr, &e, x); }},
        {"so2w_f2b_grad: geometry is NULL", [&] { return so2w_f2b_grad(nullptr, &e, x); }},
        {"so2w_pes2b_so3h2_grad: dv is NULL", [&] { return so2w_pes2b_so3h2_grad(g, &e, nullptr); }},
        {"so2w_energy2b_so3h2_grad: dp is NULL", [&] { return so2w_energy2b_so3h2_grad(x, &e, nullptr); }},
        {"so2w_f3b_grad: energy is NULL", [&] { return so2w_f3b_grad(g, nullptr, x); }},
        {"so2w_pes3b_so4h4_grad: v is NULL", [&] { return so2w_pes3b_so4h4_grad(nullptr, &e, x); }},
        {"so2w_energy3b_so4h4_grad: dp is NULL", [&] { return so2w_energy3b_so4h4_grad(x, &e, nullptr); }},
        {"so2w_dms_so2_jacobian: jacobian is NULL", [&] { return so2w_dms_so2_jacobian(g, x, nullptr); }},
        {"so2w_dms2b_so3h2_jacobian: geometry is NULL", [&] { return so2w_dms2b_so3h2_jacobian(nullptr, x, x); }},
        {"so2w_dms3b_so4h4_jacobian: dipole is NULL", [&] { return so2w_dms3b_so4h4_jacobian(g, nullptr, x); }},
        {"so2w_cluster_energy: energy is NULL", [&] { return so2w_cluster_energy(g, nullptr); }},
        {"so2w_cluster_energy_forces: forces is NULL", [&] { return so2w_cluster_energy_forces(g, &e, nullptr); }},
        {"so2w_cluster_dipole_jacobians: cluster is NULL",
         [&] { return so2w_cluster_dipole_jacobians(nullptr, x, x, x, x); }},
        {"so2w_cluster_dipole_jacobians: three_body_jacobian is NULL",
         [&] { return so2w_cluster_dipole_jacobians(g, x, x, x, nullptr); }},
    };
    for (const Case& c : cases) {
        // Refilled before each call, so that a write made by one case cannot hide or be blamed on
        // another. -7 is used because a function that clears its outputs would write 0.
        scratch.fill(-7.0);
        e = -7.0;
        EXPECT_EQ(c.call(), SO2W_INVALID_ARGUMENT) << c.message;
        EXPECT_STREQ(so2w_last_error(), c.message);
        EXPECT_EQ(e, -7.0) << c.message;
        // x points to the start of the array, so the first element is where an output would begin.
        EXPECT_EQ(scratch[0], -7.0) << c.message;
    }
}

TEST_F(CApi, ParameterRootIsFixedOnceASetIsLoaded)
{
    double e = 0.0;
    // An evaluation first, so that a set is loaded even when this test runs alone. Without it the
    // change of root below could succeed.
    ASSERT_EQ(so2w_f(cluster_of(0).data(), &e), SO2W_OK) << so2w_last_error();
    // The root is reported with a slash at its end, whereas the path of the test networks has
    // none.
    EXPECT_EQ(so2w_parameter_root(), so2w::testing::use_small_networks().string() + "/");
    // The code is SO2W_ERROR and not SO2W_INVALID_ARGUMENT: the path is a valid argument, and it
    // is the state of the library that forbids the change.
    EXPECT_EQ(so2w_set_parameter_root("/somewhere/else"), SO2W_ERROR);
    EXPECT_NE(std::string(so2w_last_error()).find("parameter root"), std::string::npos) << so2w_last_error();
    // The refused call must leave the root as it was, not half changed.
    EXPECT_EQ(so2w_parameter_root(), so2w::testing::use_small_networks().string() + "/");
}

TEST_F(CApi, LastErrorBelongsToTheThreadThatFailed)
{
    double e = 0.0;
    // Gives the main thread a message of its own before the other thread starts.
    ASSERT_EQ(so2w_f(nullptr, &e), SO2W_INVALID_ARGUMENT);
    std::string seen_by_other_thread_before, seen_by_other_thread_after;
    // The messages are copied into strings inside the thread, since the text belongs to that
    // thread and may not outlive it. The copies are examined after join, when the thread can no
    // longer write them.
    std::thread other([&] {
        seen_by_other_thread_before = so2w_last_error();
        so2w_f2b(nullptr, &e);
        seen_by_other_thread_after = so2w_last_error();
    });
    other.join();
    // A new thread starts with an empty message although the main thread has already failed.
    EXPECT_EQ(seen_by_other_thread_before, "");
    EXPECT_EQ(seen_by_other_thread_after, "so2w_f2b: geometry is NULL");
    // The failure in the other thread came later and still did not overwrite this one.
    EXPECT_STREQ(so2w_last_error(), "so2w_f: geometry is NULL");
}

// The program computes with flush-to-zero and denormals-are-zero; so must the
// interface, whatever its caller uses, and the caller keeps its own mode.
TEST_F(CApi, ComputesInTheProgramsFloatingPointModeAndRestoresTheCallers)
{
    // Bits 15 and 6 of the SSE control register MXCSR: flush-to-zero for results and
    // denormals-are-zero for operands.
    constexpr unsigned int mode_bits = (1u << 15) | (1u << 6);
    const unsigned int saved = _mm_getcsr();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The smallest subnormal, used twice. Its sum with itself is exact and still subnormal, so the
    // two modes give clearly different answers: 2 * tiny or 0.
    const std::array<double, 3> v = {tiny, tiny, 0.5};

    // Plays a caller in the default mode. The C++ function is called in it directly, to show that
    // the input does tell the modes apart; the C call follows in the same mode.
    _mm_setcsr(saved & ~mode_bits);
    std::array<double, 3> direct{};
    so2w::fi_so2(v, direct);
    std::array<double, 3> p{};
    ASSERT_EQ(so2w_fi_so2(v.data(), p.data()), SO2W_OK);
    // Read straight after the call, before the register is set again for the second half.
    const unsigned int after_default_caller = _mm_getcsr() & mode_bits;

    // The opposite caller, who already flushes. The interface must not clear the bits on its way
    // out, as it would if it merely switched them off after the computation.
    _mm_setcsr(saved | mode_bits);
    ASSERT_EQ(so2w_fi_so2(v.data(), p.data()), SO2W_OK);
    const unsigned int after_flushing_caller = _mm_getcsr() & mode_bits;
    // Has to come before the comparisons. With denormals-are-zero on, 2 * tiny would itself
    // compare as 0, and the check on direct[0] would hold for a zero result too.
    _mm_setcsr(saved);

    EXPECT_EQ(direct[0], 2 * tiny);  // the sum of two subnormals, in the default mode
    EXPECT_EQ(p[0], 0.0);            // subnormal operands read as zero
    EXPECT_EQ(after_default_caller, 0u);
    EXPECT_EQ(after_flushing_caller, mode_bits);
}

// The first evaluation loads the sets; threads that start together must each
// find them loaded once and whole.
TEST_F(CApi, ThreadsEvaluatingTogetherGetTheSerialResults)
{
    constexpr unsigned threads = 8;
    constexpr unsigned per_thread = 4;
    // One list for each thread, made before the threads start. A thread appends to its own list
    // alone, so no lock is needed and the outer vector does not move.
    std::vector<std::vector<Record>> results(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([t, &results] {
            // The seeds overlap between threads: thread 0 takes 1, 2, 3, 4 and thread 4 takes 5,
            // 1, 2, 3. The same geometry is therefore evaluated by several threads at about the
            // same time.
            for (unsigned i = 0; i < per_thread; ++i) {
                Record record{};
                const Cluster cluster = cluster_of(1 + (t + i) % 5);
                // A failure is passed on as NaN. NaN is unequal to itself, so the comparison after
                // the join fails for such a record whatever the reference is.
                if (so2w_evaluate_configuration(cluster.data(), record.data()) != SO2W_OK) record.fill(std::nan(""));
                results[t].push_back(record);
            }
        });
    // The serial references are computed after the join. Doing it earlier would let the main
    // thread load the sets before the workers could be the first to need them.
    for (std::thread& worker : workers) worker.join();
    for (unsigned t = 0; t < threads; ++t)
        for (unsigned i = 0; i < per_thread; ++i) EXPECT_EQ(results[t][i], record_of(cluster_of(1 + (t + i) % 5)));
}

// The inputs of every level of the energy terms for one cluster geometry,
// as the C++ functions make them.
struct Levels {
    // Follows each term from coordinates to distance variables to invariants; each step reads what
    // the one before it wrote, so the order within a term is fixed. Both sides of the derivative
    // test then take their input from one object, and a difference must come from the derivatives.
    explicit Levels(const Cluster& c) : cluster(c), dimer(dimer_a_of(c))
    {
        so2w::so2_distance_variables(std::span<const double, 9>(cluster.data(), 9), v1);
        so2w::fi_so2(v1, p1);
        so2w::so3h2_distance_variables(dimer, v2);
        so2w::fi_so3h2(v2, p2);
        so2w::so4h4_distance_variables(cluster, v3);
        so2w::fi_so4h4(v3, p3);
    }
    // A view of the first nine coordinates, those of SO2. It points into this object and is valid
    // as long as the object lives.
    std::span<const double, 9> monomer() const { return std::span<const double, 9>(cluster.data(), 9); }

    Cluster cluster;
    std::array<double, 18> dimer;
    std::array<double, 3> v1{}, p1{};
    std::array<double, 15> v2{};
    std::array<double, 58> p2{};
    std::array<double, 36> v3{};
    std::array<double, 727> p3{};
};

// Outputs of one derivative entry point, flat, in the order of its arguments.
using Outputs = std::vector<double>;

template <std::size_t N>
std::span<double, N> part(Outputs& outputs, std::size_t offset)
{
    // at() checks the last element of the part, which bounds the whole of it, and the pointer then
    // steps back to the first. For part<9>(o, 1) it checks o[9] and goes back 8 places to o[1]. A
    // part too long for the vector throws instead of running past its end.
    return std::span<double, N>(&outputs.at(offset + N - 1) - (N - 1), N);
}

// The C++ functions compute in the caller's floating-point mode; run them in
// the one the C interface uses.
class ProgramMode {
public:
    // Saves the whole control register before changing it; the destructor writes it back, also
    // when the scope is left early.
    ProgramMode() : saved_(_mm_getcsr()) { so2w::set_flush_to_zero_mode(); }
    ~ProgramMode() { _mm_setcsr(saved_); }
    // A copy would restore the saved mode a second time, at whatever moment the copy was
    // destroyed, so copying is ruled out.
    ProgramMode(const ProgramMode&) = delete;
    ProgramMode& operator=(const ProgramMode&) = delete;

private:
    unsigned int saved_;
};

TEST_F(CApi, DerivativesAreThoseOfTheCppFunctionsBitForBit)
{
    // One derivative at its two entry points. Both callables write the same flat layout, so one
    // loop can compare them: size is the count of doubles, c returns the status code, and cpp
    // returns nothing.
    struct Case {
        const char* name;
        std::size_t size;
        std::function<int(const Levels&, Outputs&)> c;
        std::function<void(const Levels&, Outputs&)> cpp;
    };
    // An energy sits at index 0 with its gradient from 1; a dipole sits at 0 to 2 with its
    // Jacobian from 3. The Jacobian sizes are three components times the coordinates: 3 * 9 = 27,
    // 3 * 18 = 54 and 3 * 27 = 81.
    const std::vector<Case> cases = {
        {"f_grad", 1 + 9, [](const Levels& l, Outputs& o) { return so2w_f_grad(l.cluster.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { o[0] = so2w::f_grad(l.monomer(), part<9>(o, 1)); }},
        {"pes_so2_grad", 1 + 3, [](const Levels& l, Outputs& o) { return so2w_pes_so2_grad(l.v1.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { so2w::pes_so2_grad(l.v1, o[0], part<3>(o, 1)); }},
        {"energy_so2_grad", 1 + 3,
         [](const Levels& l, Outputs& o) { return so2w_energy_so2_grad(l.p1.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { so2w::energy_so2_grad(l.p1, o[0], part<3>(o, 1)); }},
        {"f2b_grad", 1 + 18, [](const Levels& l, Outputs& o) { return so2w_f2b_grad(l.dimer.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { o[0] = so2w::f2b_grad(l.dimer, part<18>(o, 1)); }},
        {"pes2b_so3h2_grad", 1 + 15,
         [](const Levels& l, Outputs& o) { return so2w_pes2b_so3h2_grad(l.v2.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { so2w::pes2b_so3h2_grad(l.v2, o[0], part<15>(o, 1)); }},
        {"energy2b_so3h2_grad", 1 + 58,
         [](const Levels& l, Outputs& o) { return so2w_energy2b_so3h2_grad(l.p2.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { so2w::energy2b_so3h2_grad(l.p2, o[0], part<58>(o, 1)); }},
        {"f3b_grad", 1 + 27, [](const Levels& l, Outputs& o) { return so2w_f3b_grad(l.cluster.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { o[0] = so2w::f3b_grad(l.cluster, part<27>(o, 1)); }},
        {"pes3b_so4h4_grad", 1 + 36,
         [](const Levels& l, Outputs& o) { return so2w_pes3b_so4h4_grad(l.v3.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { so2w::pes3b_so4h4_grad(l.v3, o[0], part<36>(o, 1)); }},
        {"energy3b_so4h4_grad", 1 + 727,
         [](const Levels& l, Outputs& o) { return so2w_energy3b_so4h4_grad(l.p3.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { so2w::energy3b_so4h4_grad(l.p3, o[0], part<727>(o, 1)); }},
        {"dms_so2_jacobian", 3 + 27,
         [](const Levels& l, Outputs& o) { return so2w_dms_so2_jacobian(l.cluster.data(), &o[0], &o[3]); },
         [](const Levels& l, Outputs& o) { so2w::dms_so2_jacobian(l.monomer(), part<3>(o, 0), part<27>(o, 3)); }},
        {"dms2b_so3h2_jacobian", 3 + 54,
         [](const Levels& l, Outputs& o) { return so2w_dms2b_so3h2_jacobian(l.dimer.data(), &o[0], &o[3]); },
         [](const Levels& l, Outputs& o) { so2w::dms2b_so3h2_jacobian(l.dimer, part<3>(o, 0), part<54>(o, 3)); }},
        {"dms3b_so4h4_jacobian", 3 + 81,
         [](const Levels& l, Outputs& o) { return so2w_dms3b_so4h4_jacobian(l.cluster.data(), &o[0], &o[3]); },
         [](const Levels& l, Outputs& o) { so2w::dms3b_so4h4_jacobian(l.cluster, part<3>(o, 0), part<81>(o, 3)); }},
        {"cluster_energy", 1, [](const Levels& l, Outputs& o) { return so2w_cluster_energy(l.cluster.data(), &o[0]); },
         [](const Levels& l, Outputs& o) { o[0] = so2w::cluster_energy(l.cluster); }},
        {"cluster_energy_forces", 1 + 27,
         [](const Levels& l, Outputs& o) { return so2w_cluster_energy_forces(l.cluster.data(), &o[0], &o[1]); },
         [](const Levels& l, Outputs& o) { o[0] = so2w::cluster_energy_forces(l.cluster, part<27>(o, 1)); }},
        {"cluster_dipole_jacobians", 9 + 3 * 81,
         [](const Levels& l, Outputs& o) {
             // Nine dipole components, then three Jacobians of 81 values at 9, 90 and 171. The
             // last one ends at 252, which is 9 + 3 * 81.
             return so2w_cluster_dipole_jacobians(l.cluster.data(), &o[0], &o[9], &o[90], &o[171]);
         },
         [](const Levels& l, Outputs& o) {
             // The C++ function fills a structure, where the C function takes four separate
             // arrays. The members are joined below in the order of the C arguments.
             so2w::ClusterDipoleJacobians result;
             so2w::cluster_dipole_jacobians(l.cluster, result);
             Outputs flat(result.one_body.begin(), result.one_body.end());
             flat.insert(flat.end(), result.two_body.begin(), result.two_body.end());
             flat.insert(flat.end(), result.three_body.begin(), result.three_body.end());
             // The dipoles of the three bodies have to come before the first Jacobian, because the
             // C call returns them together in one array.
             for (const auto* jacobian : {&result.one_body_jacobian, &result.two_body_jacobian, &result.three_body_jacobian})
                 flat.insert(flat.end(), jacobian->begin(), jacobian->end());
             // Replaces the vector that was passed in, so its length is now that of the structure
             // and no longer the size given in the table.
             o = flat;
         }},
    };
    for (unsigned seed = 0; seed < 3; ++seed) {
        const Levels levels(cluster_of(seed));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            // Different fillings, so that a value one side leaves unwritten shows.
            Outputs from_c(c.size, -7.0), from_cpp(c.size, -9.0);
            // The C call runs in the caller's mode and is expected to switch by itself; just the
            // C++ call below is wrapped.
            ASSERT_EQ(c.c(levels, from_c), SO2W_OK) << so2w_last_error();
            {
                // The inner braces end this mode right after the call, so that the comparison and
                // its messages run in the caller's mode again.
                const ProgramMode mode;
                c.cpp(levels, from_cpp);
            }
            // Stops before the loop indexes a vector that a case has replaced by one of another
            // length.
            ASSERT_EQ(from_cpp.size(), c.size);
            // Compared as integers, so that a zero of the wrong sign counts as a difference and
            // equal NaNs do not.
            for (std::size_t i = 0; i < c.size; ++i)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(from_c[i]), std::bit_cast<std::uint64_t>(from_cpp[i]))
                    << "value " << i << ": " << from_c[i] << " and " << from_cpp[i];
        }
    }
}

// Each thread's first call makes the thread's evaluator; later calls reuse
// it and allocate nothing.
TEST_F(CApi, WholeConfigurationCallsAllocateNothingAfterAThreadsFirst)
{
    // Built in the main thread, because cluster_of allocates a vector and would otherwise add to
    // the count of the thread being measured.
    const std::array<Cluster, 3> clusters = {cluster_of(1), cluster_of(2), cluster_of(3)};
    std::size_t first_call = 0, later_calls = 0;
    // A new thread has no evaluator yet, even if the main thread has already evaluated in an
    // earlier test, so its first call is sure to be a first one.
    std::thread([&] {
        Record record{};
        // Taken inside the thread, since the counter is separate for each thread and starting the
        // thread may allocate as well.
        const std::size_t at_start = allocations_on_this_thread;
        ASSERT_EQ(so2w_evaluate_configuration(clusters[0].data(), record.data()), SO2W_OK) << so2w_last_error();
        first_call = allocations_on_this_thread - at_start;
        const std::size_t after_first = allocations_on_this_thread;
        // The first geometry is evaluated again, then two others, so that neither a repeated nor a
        // new input allocates. The assertion runs inside the measured stretch, so a passing one
        // must not allocate either.
        for (const Cluster& cluster : clusters)
            ASSERT_EQ(so2w_evaluate_configuration(cluster.data(), record.data()), SO2W_OK) << so2w_last_error();
        later_calls = allocations_on_this_thread - after_first;
    }).join();
    // Guards the next check: if the replaced operator new were not in use, both counts would be 0
    // and the second expectation would pass without meaning anything.
    EXPECT_GT(first_call, 0u) << "the count of allocations does not work";
    EXPECT_EQ(later_calls, 0u);
}

// Threads whose first calls take derivatives load the sets once and whole,
// as those that evaluate records do.
TEST_F(CApi, ThreadsTakingDerivativesFirstGetTheSerialResults)
{
    constexpr unsigned threads = 8;
    struct Derivatives {
        double energy = 0.0;
        std::array<double, 27> forces{};
        std::array<double, 9> dipoles{};
        std::array<double, 3 * 81> jacobians{};
        // Compares member by member with ==, so an energy that is NaN makes the two results
        // unequal.
        bool operator==(const Derivatives&) const = default;
    };
    // Takes both kinds of derivative for one geometry. The same function runs in the workers and
    // for the serial reference, so both go through identical calls.
    const auto derivatives_of = [](const Cluster& cluster) {
        Derivatives d;
        d.energy = std::nan("");
        // The second call is skipped when the first fails. The energy is set to NaN again below
        // because the first call may have written a valid energy before the second one failed.
        if (so2w_cluster_energy_forces(cluster.data(), &d.energy, d.forces.data()) != SO2W_OK ||
            so2w_cluster_dipole_jacobians(cluster.data(), d.dipoles.data(), &d.jacobians[0], &d.jacobians[81],
                                          &d.jacobians[162]) != SO2W_OK)
            d.energy = std::nan("");
        return d;
    };
    std::vector<Cluster> clusters;
    // Four geometries, each used by two threads. They are made before the threads start, so the
    // library calls of a worker are its derivatives and nothing else.
    for (unsigned t = 0; t < threads; ++t) clusters.push_back(cluster_of(t % 4));
    std::vector<Derivatives> results(threads);
    std::vector<std::thread> workers;
    // t is captured by value, because the loop goes on changing it while the threads run. Each
    // thread writes its own element of a vector that already has its full length.
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { results[t] = derivatives_of(clusters[t]); });
    for (std::thread& worker : workers) worker.join();
    // The reference is computed after the join, which leaves the first use of the sets to the
    // workers when this test runs alone.
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(results[t], derivatives_of(clusters[t])) << "thread " << t;
}

}  // namespace

namespace {

// A spring between S and O1 with charges on them: energy, gradient, dipole,
// and no Jacobian (the library then takes it by differences).
int spring_term(void* user, size_t coordinates, const double* geometry, double* energy, double* gradient,
                double* dipole, double* dipole_jacobian)
{
    // The user pointer comes back as it was passed to the library and must point to a double, the
    // spring constant.
    const double k = *static_cast<const double*>(user);
    double d[3], r2 = 0.0;
    // d runs from atom 0 to atom 1. The squares are summed in the same loop.
    for (int axis = 0; axis < 3; ++axis) d[axis] = geometry[3 + axis] - geometry[axis], r2 += d[axis] * d[axis];
    // The rest length is 1.45, in the units of the geometry. With k = 5 and r = 1.55 the stretch
    // is 0.1, the energy 0.025 and the gradient has length 0.5. The two atoms must not coincide,
    // as the gradient divides by r.
    const double r = std::sqrt(r2), stretch = r - 1.45;
    *energy = 0.5 * k * stretch * stretch;
    // Clears the gradient of the whole system, 9 or 27 values, because the spring sets just the
    // six of the first two atoms.
    for (size_t i = 0; i < coordinates; ++i) gradient[i] = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        gradient[3 + axis] = k * stretch * d[axis] / r;
        // Equal and opposite to the other atom, so the spring puts no net force on the molecule.
        gradient[axis] = -gradient[3 + axis];
        dipole[axis] = 0.1 * d[axis];
    }
    // 0 means that what was asked for is complete. 1 says that a Jacobian was wanted and has been
    // left unfilled, which is the signal for the library to take differences.
    return dipole_jacobian == nullptr ? 0 : 1;
}

}  // namespace

// Runs the C calls and the C++ functions side by side on the same model and compares the results
// exactly, first for the three atoms of SO2 and then for all nine. The trajectories made in the
// middle supply the dipoles for the spectra at the end.
TEST_F(CApi, VibrationsGiveTheLibrarysAnalysisDynamicsAndSpectrum)
{
    const Cluster cluster = cluster_of(5);
    // The units in SI: metres, joules and coulomb metres. The last is 1.602176634e-19 C times
    // 1e-10 m, which is why it has the same digits as the electronvolt.
    const double units[3] = {1e-10, 1.602176634e-19, 1.602176634e-29};  // angstrom, eV, e angstrom
    const so2w::Units library_units{units[0], units[1], units[2]};
    double spring = 5.0;
    // Wraps the C callback for the C++ interface, so that both sides evaluate the same function.
    // An empty Jacobian span becomes a null pointer, and the return code 1 becomes true.
    const so2w::ExtraTerm extra = [&spring](std::span<const double> geometry, double& energy,
                                            std::span<double> gradient, std::span<double> dipole,
                                            std::span<double> jacobian) {
        return spring_term(&spring, geometry.size(), geometry.data(), &energy, gradient.data(), dipole.data(),
                           jacobian.empty() ? nullptr : jacobian.data()) == 1;
    };
    // The same array serves both sizes: its first nine coordinates are the monomer.
    for (const size_t atoms : {size_t{3}, size_t{9}}) {
        SCOPED_TRACE(std::to_string(atoms) + " atoms");
        const size_t n = 3 * atoms;
        const so2w::VibrationModel model{atoms == 3 ? so2w::System::monomer : so2w::System::cluster, library_units,
                                         extra};
        const std::span<const double> geometry(cluster.data(), n);
        const so2w::HarmonicAnalysis expected = so2w::harmonic_analysis(model, geometry);

        size_t vibrations = 0;
        // Sized for n = 3 * atoms modes, the upper limit, because the caller does not know the
        // number of vibrations before the call.
        std::vector<double> wavenumbers(n), intensities(n), reduced(n), modes(n * n), eigenvalues(n);
        ASSERT_EQ(so2w_harmonic(atoms, cluster.data(), units, nullptr, 0.0, spring_term, &spring, &vibrations,
                                wavenumbers.data(), intensities.data(), reduced.data(), modes.data(),
                                eigenvalues.data()),
                  SO2W_OK)
            << so2w_last_error();
        // ASSERT, since the loop below uses this number to index the vectors of the C++ result.
        ASSERT_EQ(vibrations, expected.vibrations);
        for (size_t v = 0; v < vibrations; ++v) {
            EXPECT_EQ(wavenumbers[v], expected.wavenumbers_cm[v]);
            EXPECT_EQ(intensities[v], expected.intensities_km_mol[v]);
            EXPECT_EQ(reduced[v], expected.reduced_masses_u[v]);
        }
        // One mode takes n values. Just the first vibrations * n are compared; what lies behind
        // them in the larger buffer is no result.
        EXPECT_EQ(std::vector<double>(modes.begin(), modes.begin() + vibrations * n), expected.normal_modes);
        // The eigenvalues are compared over the full length n, and not merely up to the number of
        // vibrations.
        EXPECT_EQ(eigenvalues, expected.projected_eigenvalues);

        so2w::DynamicsOptions options;
        options.time_step_fs = 0.5, options.steps = 40, options.record_every = 4, options.temperature_k = 50.0;
        options.seed = 9, options.trajectories = 2, options.threads = 2;
        const std::vector<so2w::Trajectory> trajectories = so2w::run_dynamics(model, geometry, options);
        // The start counts as a record too: 40 steps recorded each 4 give 40 / 4 + 1 = 11.
        const size_t records = options.steps / options.record_every + 1;
        std::vector<double> energies(3 * records * 2), dipoles(3 * records * 2);
        // The literal arguments repeat the options set above. They have to be changed together,
        // since the comparison is exact and covers the seed as well.
        ASSERT_EQ(so2w_dynamics(atoms, cluster.data(), units, nullptr, spring_term, &spring, 0.5, 40, 4, 50.0, 9, 2,
                                2, records, energies.data(), dipoles.data()),
                  SO2W_OK)
            << so2w_last_error();
        // Records lie one after the other, trajectory after trajectory. For k = 1 and r = 2 the
        // base is 3 * (11 + 2) = 39: potential energy at 39, kinetic at 40 and total at 41.
        for (size_t k = 0; k < 2; ++k)
            for (size_t r = 0; r < records; ++r) {
                EXPECT_EQ(energies[3 * (records * k + r)], trajectories[k].potential[r]);
                EXPECT_EQ(energies[3 * (records * k + r) + 2], trajectories[k].total[r]);
                for (size_t c = 0; c < 3; ++c)
                    EXPECT_EQ(dipoles[3 * (records * k + r) + c], trajectories[k].dipoles[3 * r + c]);
            }
        // The caller states how many records its arrays hold for each trajectory. 12 does not
        // match the 11 that these steps produce and is refused.
        EXPECT_EQ(so2w_dynamics(atoms, cluster.data(), units, nullptr, nullptr, nullptr, 0.5, 40, 4, 50.0, 9, 2, 2,
                                records + 1, energies.data(), dipoles.data()),
                  SO2W_INVALID_ARGUMENT);
        // Wigner sampling, and classical through the sampled entry point.
        options.sampling = so2w::Sampling::wigner;
        // Everything but the sampling stays as before, the seed included, so a difference from the
        // first trajectories comes from the starting conditions.
        const std::vector<so2w::Trajectory> wigner = so2w::run_dynamics(model, geometry, options);
        // Pairs a sampling code with the C++ run it must reproduce. The classical code has to give
        // the same trajectories as so2w_dynamics, which takes no code.
        for (const auto& [sampling, runs] : {std::pair{SO2W_SAMPLING_WIGNER, &wigner},
                                             std::pair{SO2W_SAMPLING_CLASSICAL, &trajectories}}) {
            std::vector<double> sampled_energies(energies.size()), sampled_dipoles(dipoles.size());
            ASSERT_EQ(so2w_sampled_dynamics(atoms, cluster.data(), units, nullptr, spring_term, &spring, 0.5, 40, 4,
                                            50.0, sampling, 9, 2, 2, records, sampled_energies.data(),
                                            sampled_dipoles.data()),
                      SO2W_OK)
                << so2w_last_error();
            for (size_t k = 0; k < 2; ++k)
                for (size_t r = 0; r < records; ++r) {
                    // Checks the kinetic energy, the middle value of a record, which the loop over
                    // so2w_dynamics leaves out.
                    EXPECT_EQ(sampled_energies[3 * (records * k + r) + 1], (*runs)[k].kinetic[r]);
                    EXPECT_EQ(sampled_dipoles[3 * (records * k + r)], (*runs)[k].dipoles[3 * r]);
                }
        }
        // Shows that the two samplings really differ. If they agreed, the loop above could not
        // tell whether the codes had been mixed up.
        EXPECT_NE(wigner[0].total, trajectories[0].total);
        // 2 is not one of the sampling codes and is refused as an argument.
        EXPECT_EQ(so2w_sampled_dynamics(atoms, cluster.data(), units, nullptr, nullptr, nullptr, 0.5, 40, 4, 50.0, 2,
                                        9, 2, 2, records, energies.data(), dipoles.data()),
                  SO2W_INVALID_ARGUMENT);

        // The 2.0 is the time between records: a step of 0.5 fs times a record each 4 steps.
        const so2w::Spectrum spectrum = so2w::ir_spectrum(dipoles, 2, records, {2.0, so2w::QuantumCorrection::none, 0.0});
        std::vector<double> axis(spectrum.wavenumbers_cm.size()), shape(axis.size());
        double resolution = 0.0;
        // The C call takes the length of the axis from the caller, here from the C++ spectrum. A
        // temperature of 0 gives the spectrum without a correction.
        ASSERT_EQ(so2w_ir_spectrum(2, records, dipoles.data(), 2.0, 0.0, axis.size(), axis.data(), shape.data(),
                                   &resolution),
                  SO2W_OK)
            << so2w_last_error();
        EXPECT_EQ(axis, spectrum.wavenumbers_cm);
        EXPECT_EQ(shape, spectrum.intensities);
        EXPECT_EQ(resolution, spectrum.resolution_cm);
        // The corrections by their codes; so2w_ir_spectrum at a temperature is the harmonic one.
        using so2w::QuantumCorrection;
        for (const auto& [code, correction] : {std::pair{SO2W_CORRECTION_NONE, QuantumCorrection::none},
                                               std::pair{SO2W_CORRECTION_HARMONIC, QuantumCorrection::harmonic},
                                               std::pair{SO2W_CORRECTION_STANDARD, QuantumCorrection::standard}}) {
            SCOPED_TRACE(code);
            // The temperature is 300 for the uncorrected code as well, so that code must ignore it
            // on both sides or treat it alike.
            const so2w::Spectrum expected_spectrum = so2w::ir_spectrum(dipoles, 2, records, {2.0, correction, 300.0});
            ASSERT_EQ(so2w_corrected_ir_spectrum(2, records, dipoles.data(), 2.0, code, 300.0, axis.size(),
                                                 axis.data(), shape.data(), &resolution),
                      SO2W_OK)
                << so2w_last_error();
            EXPECT_EQ(shape, expected_spectrum.intensities);
        }
        // Kept apart from shape, which the next call fills again; the two are then compared with
        // each other.
        std::vector<double> harmonic_shape(axis.size());
        ASSERT_EQ(so2w_ir_spectrum(2, records, dipoles.data(), 2.0, 300.0, axis.size(), axis.data(),
                                   harmonic_shape.data(), &resolution),
                  SO2W_OK);
        ASSERT_EQ(so2w_corrected_ir_spectrum(2, records, dipoles.data(), 2.0, SO2W_CORRECTION_HARMONIC, 300.0,
                                             axis.size(), axis.data(), shape.data(), &resolution),
                  SO2W_OK);
        EXPECT_EQ(harmonic_shape, shape);
        // Without this, the equality above would also hold if neither call had applied a
        // correction.
        EXPECT_NE(shape, spectrum.intensities);
        // 3 is not among the correction codes used above and is refused as an argument.
        EXPECT_EQ(so2w_corrected_ir_spectrum(2, records, dipoles.data(), 2.0, 3, 300.0, axis.size(), axis.data(),
                                             shape.data(), &resolution),
                  SO2W_INVALID_ARGUMENT);
        // The code is valid here, and it is the temperature of 0 that this correction cannot work
        // with. The failure is therefore reported as SO2W_ERROR, unlike that of an unknown code.
        EXPECT_EQ(so2w_corrected_ir_spectrum(2, records, dipoles.data(), 2.0, SO2W_CORRECTION_STANDARD, 0.0,
                                             axis.size(), axis.data(), shape.data(), &resolution),
                  SO2W_ERROR);
    }
    size_t vibrations = 0;
    // Shared by all the array outputs, although the modes of three atoms alone would need 81
    // values. The calls below depend on being refused before they write.
    double out[9];
    // The calls accept 3 atoms or 9; 4 matches neither system.
    EXPECT_EQ(so2w_harmonic(4, cluster.data(), units, nullptr, 0.0, nullptr, nullptr, &vibrations, out, out, out,
                            out, out),
              SO2W_INVALID_ARGUMENT);
    EXPECT_EQ(so2w_harmonic(3, nullptr, units, nullptr, 0.0, nullptr, nullptr, &vibrations, out, out, out, out, out),
              SO2W_INVALID_ARGUMENT);
}

// Runs the full analysis over cases that differ in geometry, stencil and threshold, and checks the
// flags and the number of vibrations against fixed values and the rest against the C++ analysis.
TEST_F(CApi, HarmonicAnalysisFlagsWhatItProjectedAndWhatItLeftOut)
{
    const Cluster cluster = cluster_of(5);
    const double units[3] = {1e-10, 1.602176634e-19, 1.602176634e-29};  // angstrom, eV, e angstrom
    const so2w::Units library_units{units[0], units[1], units[2]};
    // The cluster's SO2 made linear along z, on its own as the monomer.
    std::vector<double> linear(cluster.begin(), cluster.begin() + 9);
    // The length of the first S-O bond, used for both bonds of the straightened molecule.
    const double r = std::hypot(linear[3] - linear[0], linear[4] - linear[1], linear[5] - linear[2]);
    // S stays where it is, and the two O atoms go to +r and -r along z from it, so the molecule is
    // linear and symmetric.
    for (int a = 0; a < 3; ++a) {
        linear[3 + a] = linear[a] + (a == 2 ? r : 0.0);
        linear[6 + a] = linear[a] - (a == 2 ? r : 0.0);
    }
    struct FlagsCase {
        const char* name;
        const double* geometry;
        size_t atoms;
        // 0 leaves the choice to the library, which takes the two-point form; 2 and 4 name the
        // form directly.
        int stencil;
        double stationary_gradient;
        int flags;
        size_t vibrations;
    };
    // The vibrations are the coordinates less the motions taken out. At a point that is not
    // stationary just the translations go: 27 - 3 = 24 and 9 - 3 = 6. At a stationary one the
    // rotations go too: 27 - 6 = 21, and 9 - 5 = 4 for a linear molecule, which has two rotations.
    const FlagsCase flags_cases[] = {
        {"cluster", cluster.data(), 9, 0, 0.0, SO2W_HARMONIC_NOT_STATIONARY | SO2W_HARMONIC_ROTATIONS_KEPT, 24},
        {"cluster, four-point", cluster.data(), 9, 4, 0.0,
         SO2W_HARMONIC_NOT_STATIONARY | SO2W_HARMONIC_ROTATIONS_KEPT, 24},
        {"cluster, loose threshold", cluster.data(), 9, 2, 1e6, 0, 21},
        {"linear monomer, tight threshold", linear.data(), 3, 0, 1e-12,
         SO2W_HARMONIC_NOT_STATIONARY | SO2W_HARMONIC_ROTATIONS_KEPT | SO2W_HARMONIC_LINEAR |
             SO2W_HARMONIC_NO_INTENSITIES,
         6},
        {"linear monomer", linear.data(), 3, 0, 0.0, SO2W_HARMONIC_LINEAR | SO2W_HARMONIC_NO_INTENSITIES, 4},
    };
    for (const FlagsCase& c : flags_cases) {
        SCOPED_TRACE(c.name);
        const size_t n = 3 * c.atoms;
        so2w::HarmonicOptions options;
        // 0 and 2 both become the two-point stencil, which is how the C call has to read them.
        options.stencil = c.stencil == 4 ? so2w::Stencil::four_point : so2w::Stencil::two_point;
        options.stationary_gradient = c.stationary_gradient;
        const so2w::HarmonicAnalysis expected = so2w::harmonic_analysis(
            {c.atoms == 3 ? so2w::System::monomer : so2w::System::cluster, library_units, {}},
            std::span<const double>(c.geometry, n), options);

        size_t vibrations = 0;
        std::vector<double> wavenumbers(n), intensities(n), reduced(n), modes(n * n), eigenvalues(n),
            displacements(n * n), gradient(n);
        double energy = 0.0, largest = 0.0;
        // -1 has all bits set and equals none of the expected combinations, so flags the call did
        // not write would be noticed.
        int flags = -1;
        ASSERT_EQ(so2w_harmonic_analysis(c.atoms, c.geometry, units, nullptr, 0.0, c.stencil, c.stationary_gradient,
                                         nullptr, nullptr, &vibrations, wavenumbers.data(), intensities.data(),
                                         reduced.data(), modes.data(), eigenvalues.data(), displacements.data(),
                                         &energy, gradient.data(), &largest, &flags),
                  SO2W_OK)
            << so2w_last_error();
        EXPECT_EQ(flags, c.flags);
        ASSERT_EQ(vibrations, c.vibrations);
        ASSERT_EQ(vibrations, expected.vibrations);
        for (size_t v = 0; v < vibrations; ++v) {
            EXPECT_EQ(wavenumbers[v], expected.wavenumbers_cm[v]);
            // Omitted intensities come back as NaN. They need isnan, because NaN compares unequal
            // even to itself.
            if (flags & SO2W_HARMONIC_NO_INTENSITIES)
                EXPECT_TRUE(std::isnan(intensities[v]));
            else
                EXPECT_EQ(intensities[v], expected.intensities_km_mol[v]);
        }
        EXPECT_EQ(std::vector<double>(displacements.begin(), displacements.begin() + vibrations * n),
                  expected.displacements);
        EXPECT_EQ(gradient, expected.gradient);
        EXPECT_EQ(energy, expected.energy);
        EXPECT_EQ(largest, expected.largest_gradient);

        char reason[256];
        ASSERT_EQ(so2w_intensities_omitted(c.atoms, c.geometry, reason, sizeof reason), SO2W_OK);
        EXPECT_EQ(std::string(reason), expected.intensities_omitted);
        // Flag and text have to agree: the text is empty exactly when the intensities are given.
        EXPECT_EQ(reason[0] != '\0', (flags & SO2W_HARMONIC_NO_INTENSITIES) != 0);
    }
    // so2w_harmonic is the analysis with its defaults.
    size_t vibrations = 0;
    // Larger than three atoms need, because the same arrays are passed again below for nine atoms,
    // with 27 values and 27 * 27 = 729 modes.
    std::vector<double> a(81), b(81), c(81), d(81 * 81), e(81);
    ASSERT_EQ(so2w_harmonic(3, linear.data(), units, nullptr, 0.0, nullptr, nullptr, &vibrations, a.data(), b.data(),
                            c.data(), d.data(), e.data()),
              SO2W_OK);
    EXPECT_EQ(vibrations, 4u);
    EXPECT_TRUE(std::isnan(b[0]));
    // Deliberately shorter than the text: 15 characters and the terminating zero.
    char reason[16];
    ASSERT_EQ(so2w_intensities_omitted(3, linear.data(), reason, sizeof reason), SO2W_OK);
    EXPECT_EQ(std::string(reason).size(), sizeof reason - 1);  // cut short, terminated
    // Each set breaks one rule and keeps the other two values valid: a stencil that is neither 2
    // nor 4, a negative step, a negative threshold.
    for (const auto& [stencil, step, threshold] :
         {std::tuple{3, 0.0, 0.0}, std::tuple{2, -1e-4, 0.0}, std::tuple{2, 0.0, -1.0}})
        EXPECT_EQ(so2w_harmonic_analysis(9, cluster.data(), units, nullptr, step, stencil, threshold, nullptr, nullptr,
                                         &vibrations, a.data(), b.data(), c.data(), d.data(), e.data(), nullptr,
                                         nullptr, nullptr, nullptr, nullptr),
                  SO2W_INVALID_ARGUMENT);
    // A buffer of size 0 has no room even for the terminating zero, so it is refused instead of
    // being cut short.
    EXPECT_EQ(so2w_intensities_omitted(3, linear.data(), reason, 0), SO2W_INVALID_ARGUMENT);
}

namespace {

// Springs k (r - r0)^2 / 2 on the three pairs of the monomer, stiff enough
// to make every mode real wherever the surface puts it.
struct Triangle {
    double k;
    // Rest lengths in the order of the pairs 0-1, 0-2 and 1-2. The code that fills them and
    // triangle_springs each keep their own list of pairs, and the two must stay in the same order.
    double r0[3];
};

int triangle_springs(void* user, size_t coordinates, const double* geometry, double* energy, double* gradient,
                     double* dipole, double* dipole_jacobian)
{
    const Triangle& t = *static_cast<const Triangle*>(user);
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    *energy = 0.0;
    // Must be cleared before the loop, which adds to the gradient: each atom belongs to two of the
    // three springs.
    for (size_t i = 0; i < coordinates; ++i) gradient[i] = 0.0;
    for (int p = 0; p < 3; ++p) {
        const int a = pairs[p][0], b = pairs[p][1];
        double d[3], r2 = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            d[axis] = geometry[3 * b + axis] - geometry[3 * a + axis];
            r2 += d[axis] * d[axis];
        }
        const double r = std::sqrt(r2), stretch = r - t.r0[p];
        *energy += 0.5 * t.k * stretch * stretch;
        for (int axis = 0; axis < 3; ++axis) {
            // The derivative of k * stretch^2 / 2 with respect to atom b is k * stretch times the
            // unit vector from a to b, and atom a gets the opposite. Coinciding atoms would divide
            // by zero.
            gradient[3 * b + axis] += t.k * stretch * d[axis] / r;
            gradient[3 * a + axis] -= t.k * stretch * d[axis] / r;
        }
    }
    // The springs carry no charge, so the dipole is set to zero and remains that of the model
    // itself.
    for (int axis = 0; axis < 3; ++axis) dipole[axis] = 0.0;
    // The same code as in spring_term: 1 tells the library that the requested Jacobian was not
    // filled.
    return dipole_jacobian == nullptr ? 0 : 1;
}

}  // namespace

TEST_F(CApi, AnharmonicGivesTheLibrarysLevelsAndRefusesWhatIsNoMinimum)
{
    const Cluster cluster = cluster_of(5);
    const double units[3] = {1e-10, 1.602176634e-19, 1.602176634e-29};  // angstrom, eV, e angstrom
    const so2w::Units library_units{units[0], units[1], units[2]};
    // The monomer with stiff springs at its own distances (real modes),
    // taken as stationary by a loose threshold: the C call must give the C++
    // analysis unchanged.
    Triangle spring{50.0, {}};
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    // With rest lengths equal to the present distances the springs are unstretched here. Up to
    // rounding they add stiffness but no energy and no gradient.
    for (int p = 0; p < 3; ++p)
        spring.r0[p] = std::hypot(cluster[3 * pairs[p][1]] - cluster[3 * pairs[p][0]],
                                  cluster[3 * pairs[p][1] + 1] - cluster[3 * pairs[p][0] + 1],
                                  cluster[3 * pairs[p][1] + 2] - cluster[3 * pairs[p][0] + 2]);
    const so2w::ExtraTerm extra = [&spring](std::span<const double> geometry, double& energy,
                                            std::span<double> gradient, std::span<double> dipole,
                                            std::span<double> jacobian) {
        return triangle_springs(&spring, geometry.size(), geometry.data(), &energy, gradient.data(), dipole.data(),
                                jacobian.empty() ? nullptr : jacobian.data()) == 1;
    };
    const std::span<const double> geometry(cluster.data(), 9);
    so2w::AnharmonicOptions options;
    // So large that the gradient left at this geometry counts as stationary. The C call below
    // passes the same 1e6.
    options.harmonic.stationary_gradient = 1e6;
    const so2w::AnharmonicAnalysis expected =
        so2w::anharmonic_analysis({so2w::System::monomer, library_units, extra}, geometry, options);
    const size_t m = expected.modes;
    // Nine coordinates less three translations and three rotations. The comparisons below use m as
    // a length, so a different number ends the test.
    ASSERT_EQ(m, 3u);

    // count starts at 99 so that a call which leaves it alone is noticed.
    size_t modes = 0, evaluations = 0, count = 99;
    // The caller allocates for nine coordinates, 9 or 9 * 9 values, before it knows that there are
    // three modes.
    std::vector<double> harmonic(9), fundamentals(9), overtones(9), combinations(81), x(81);
    std::vector<int> flags(9, -1), kinds(1);
    // Room for one resonance: three indices, one gap and one coupling.
    std::vector<size_t> indices(3);
    std::vector<double> gaps(1), couplings(1);
    double zero_point = 0.0, constant = 0.0;
    // The room for resonances is 0 and their arrays are NULL, which is allowed: the call still
    // reports how many there are.
    ASSERT_EQ(so2w_anharmonic(3, cluster.data(), units, nullptr, 0.0, 0, 1e6, 0.0, triangle_springs, &spring, &modes,
                              harmonic.data(), fundamentals.data(), overtones.data(), combinations.data(), x.data(),
                              &zero_point, flags.data(), &constant, &evaluations, 0, &count, nullptr, nullptr,
                              nullptr, nullptr),
              SO2W_OK)
        << so2w_last_error();
    ASSERT_EQ(modes, m);
    EXPECT_EQ(std::vector<double>(harmonic.begin(), harmonic.begin() + m), expected.harmonic.wavenumbers_cm);
    EXPECT_EQ(std::vector<double>(fundamentals.begin(), fundamentals.begin() + m), expected.fundamentals_cm);
    EXPECT_EQ(std::vector<double>(overtones.begin(), overtones.begin() + m), expected.overtones_cm);
    // The matrix is packed by the number of modes, not by the size of the buffer: for m = 3 its
    // values are the first nine, without gaps.
    EXPECT_EQ(std::vector<double>(combinations.begin(), combinations.begin() + m * m), expected.combinations_cm);
    EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + m * m), expected.x_cm);
    EXPECT_EQ(zero_point, expected.zero_point_cm);
    EXPECT_EQ(constant, expected.zero_point_constant_cm);
    EXPECT_EQ(evaluations, expected.evaluations);
    // The full number of resonances is reported, not the number that fitted into the room of 0.
    EXPECT_EQ(count, expected.resonances.size());
    // Two separate vectors of the C++ result become two bits of one integer. A mode can have both,
    // and 0 means neither.
    for (size_t i = 0; i < m; ++i)
        EXPECT_EQ(flags[i], (expected.resonant[i] ? SO2W_ANHARMONIC_RESONANT : 0) |
                                (expected.unreliable[i] ? SO2W_ANHARMONIC_UNRELIABLE : 0));

    // The default threshold: this point is no minimum, and the call fails
    // with the library's line.
    EXPECT_EQ(so2w_anharmonic(3, cluster.data(), units, nullptr, 0.0, 0, 0.0, 0.0, triangle_springs, &spring, &modes,
                              harmonic.data(), fundamentals.data(), overtones.data(), combinations.data(), x.data(),
                              &zero_point, flags.data(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
              SO2W_ERROR);
    // A position of 0 means the message begins with these words, without the function name in
    // front that refused arguments get.
    EXPECT_EQ(std::string(so2w_last_error()).find("VPT2 needs a minimum"), 0u)
        << so2w_last_error();
    // One bad value at a time: the stencil, the harmonic step, then the separate step of the
    // anharmonic part. The threshold stays at 1e6, so that the point itself is no reason to fail.
    for (const auto& [stencil, step, anharmonic_step] :
         {std::tuple{3, 0.0, 0.0}, std::tuple{2, -1e-4, 0.0}, std::tuple{2, 0.0, -0.1}})
        EXPECT_EQ(so2w_anharmonic(3, cluster.data(), units, nullptr, step, stencil, 1e6, anharmonic_step,
                                  triangle_springs, &spring, &modes, harmonic.data(), fundamentals.data(),
                                  overtones.data(), combinations.data(), x.data(), &zero_point, flags.data(),
                                  nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  SO2W_INVALID_ARGUMENT);
    // Room for resonances but nowhere to put them.
    EXPECT_EQ(so2w_anharmonic(3, cluster.data(), units, nullptr, 0.0, 0, 1e6, 0.0, triangle_springs, &spring, &modes,
                              harmonic.data(), fundamentals.data(), overtones.data(), combinations.data(), x.data(),
                              &zero_point, flags.data(), nullptr, nullptr, 1, &count, nullptr, indices.data(),
                              gaps.data(), couplings.data()),
              SO2W_INVALID_ARGUMENT);
}
