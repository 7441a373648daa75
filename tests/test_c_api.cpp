// The C interface on its own: every level of input against the geometry
// level, the network input arrays against the dipoles, the batch against
// the per-configuration entry point, NULL arguments, the per-thread error
// message, the floating-point mode and evaluation from several threads.

#include "so2w.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "fi_SO2.hpp"
#include "test_support.hpp"

namespace {

using so2w::testing::near;

using Cluster = std::array<double, 27>;
using Record = std::array<double, 12>;

Cluster cluster_of(unsigned seed)
{
    const std::vector<double> values = so2w::testing::sample_cluster(seed);
    Cluster cluster{};
    std::copy(values.begin(), values.end(), cluster.begin());
    return cluster;
}

// Cluster atoms (1-based) 1, 2, 3, 4, 6, 7: SO2 and water A.
std::array<double, 18> dimer_a_of(const Cluster& cluster)
{
    std::array<double, 18> dimer{};
    const int atoms[6] = {1, 2, 3, 4, 6, 7};
    for (int i = 0; i < 6; ++i)
        for (int axis = 0; axis < 3; ++axis) dimer[3 * i + axis] = cluster[3 * (atoms[i] - 1) + axis];
    return dimer;
}

Record record_of(const Cluster& cluster)
{
    Record record{};
    EXPECT_EQ(so2w_evaluate_configuration(cluster.data(), record.data()), SO2W_OK) << so2w_last_error();
    return record;
}

class CApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() { so2w::testing::use_small_networks(); }
};

TEST_F(CApi, EveryLevelOfInputGivesTheEnergyOfTheGeometryLevel)
{
    for (unsigned seed = 0; seed < 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Cluster cluster = cluster_of(seed);
        const std::array<double, 18> dimer = dimer_a_of(cluster);
        double from_geometry = 0.0, from_variables = 0.0, from_invariants = 0.0;

        std::array<double, 3> v1{}, p1{};
        ASSERT_EQ(so2w_f(cluster.data(), &from_geometry), SO2W_OK);
        ASSERT_EQ(so2w_so2_distance_variables(cluster.data(), v1.data()), SO2W_OK);
        ASSERT_EQ(so2w_pes_so2(v1.data(), &from_variables), SO2W_OK);
        ASSERT_EQ(so2w_fi_so2(v1.data(), p1.data()), SO2W_OK);
        ASSERT_EQ(so2w_energy_so2(p1.data(), &from_invariants), SO2W_OK);
        EXPECT_EQ(from_variables, from_geometry);
        EXPECT_EQ(from_invariants, from_geometry);

        std::array<double, 15> v2{};
        std::array<double, 58> p2{};
        ASSERT_EQ(so2w_f2b(dimer.data(), &from_geometry), SO2W_OK);
        ASSERT_EQ(so2w_so3h2_distance_variables(dimer.data(), v2.data()), SO2W_OK);
        ASSERT_EQ(so2w_pes2b_so3h2(v2.data(), &from_variables), SO2W_OK);
        ASSERT_EQ(so2w_fi_so3h2(v2.data(), p2.data()), SO2W_OK);
        ASSERT_EQ(so2w_energy2b_so3h2(p2.data(), &from_invariants), SO2W_OK);
        EXPECT_EQ(from_variables, from_geometry);
        EXPECT_EQ(from_invariants / 1000.0, from_geometry);

        std::array<double, 36> v3{};
        std::array<double, 727> p3{};
        ASSERT_EQ(so2w_f3b(cluster.data(), &from_geometry), SO2W_OK);
        ASSERT_EQ(so2w_so4h4_distance_variables(cluster.data(), v3.data()), SO2W_OK);
        ASSERT_EQ(so2w_pes3b_so4h4(v3.data(), &from_variables), SO2W_OK);
        ASSERT_EQ(so2w_fi_so4h4(v3.data(), p3.data()), SO2W_OK);
        ASSERT_EQ(so2w_energy3b_so4h4(p3.data(), &from_invariants), SO2W_OK);
        EXPECT_EQ(from_variables, from_geometry);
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
        const double monomer[9] = {0, 0, 0, 1, 0, -1, 0, 1, 0};
        std::array<double, 10> input{};
        ASSERT_EQ(so2w_so2_dipole_inputs(monomer, input.data()), SO2W_OK);
        const std::array<double, 10> expected = {r2, 1, r3, 1, 0, r2, 1, r3, 0, 0};
        for (std::size_t i = 0; i < input.size(); ++i) EXPECT_TRUE(near(input[i], expected[i], 1e-14, 1e-14)) << i;
        std::array<double, 2> n{};
        std::array<double, 3> dipole{};
        ASSERT_EQ(so2w_dipole_so2(input.data(), n.data()), SO2W_OK);
        ASSERT_EQ(so2w_dms_so2(monomer, dipole.data()), SO2W_OK);
        EXPECT_TRUE(near(dipole[0], -n[1] / r2, 1e-12, 1e-14));
        EXPECT_TRUE(near(dipole[1], n[0], 1e-12, 1e-14));
        EXPECT_TRUE(near(dipole[2], n[1] / r2, 1e-12, 1e-14));
    }
    {
        const double dimer[18] = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, -1, 2, 0, -1, 1, 1, -2};
        std::array<double, 57> input{};
        ASSERT_EQ(so2w_so3h2_dipole_inputs(dimer, input.data()), SO2W_OK);
        const std::array<double, 15> distances = {r2, 1, r2, r5, r6, 1, r2, r3, 2, r3, r6, r5, 1, r2, r3};
        const std::array<std::array<double, 4>, 3> coordinates = {{{1, 1, 0, 1},
                                                                   {-1 / r2, -1 / r2, 1 / r2, 0},
                                                                   {-1 / r2, 0, -3 / r2, -3 / r2}}};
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
        EXPECT_TRUE(near(std::hypot(dipole[0], dipole[1], dipole[2]), std::hypot(n[0], n[1], n[2]), 1e-12));
    }
}

TEST_F(CApi, BatchAgreesWithTheConfigurationEntryPointAcrossChunks)
{
    // More configurations than one chunk of the batch holds (8192).
    constexpr std::size_t count = 8192 + 5;
    constexpr unsigned distinct = 7;
    std::vector<Record> expected;
    std::vector<double> clusters;
    for (unsigned seed = 0; seed < distinct; ++seed) expected.push_back(record_of(cluster_of(seed)));
    for (std::size_t k = 0; k < count; ++k) {
        const Cluster cluster = cluster_of(static_cast<unsigned>(k % distinct));
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }

    std::vector<double> energies(3 * count, -1.0), dipoles(9 * count, -1.0);
    ASSERT_EQ(so2w_evaluate_batch(count, clusters.data(), energies.data(), dipoles.data()), SO2W_OK)
        << so2w_last_error();
    for (std::size_t k = 0; k < count; ++k) {
        const Record& record = expected[k % distinct];
        for (std::size_t t = 0; t < 3; ++t) ASSERT_TRUE(near(energies[3 * k + t], record[t], 1e-12, 1e-14)) << k << " " << t;
        for (std::size_t i = 0; i < 9; ++i) ASSERT_TRUE(near(dipoles[9 * k + i], record[3 + i], 1e-12, 1e-14)) << k << " " << i;
    }

    // Either output may be left out.
    std::vector<double> energies_only(3 * distinct, -1.0), dipoles_only(9 * distinct, -1.0);
    ASSERT_EQ(so2w_evaluate_batch(distinct, clusters.data(), energies_only.data(), nullptr), SO2W_OK);
    ASSERT_EQ(so2w_evaluate_batch(distinct, clusters.data(), nullptr, dipoles_only.data()), SO2W_OK);
    EXPECT_EQ(energies_only, std::vector<double>(energies.begin(), energies.begin() + 3 * distinct));
    EXPECT_EQ(dipoles_only, std::vector<double>(dipoles.begin(), dipoles.begin() + 9 * distinct));

    EXPECT_EQ(so2w_evaluate_batch(0, nullptr, nullptr, nullptr), SO2W_OK);
    EXPECT_EQ(so2w_evaluate_batch(SIZE_MAX / 2, clusters.data(), nullptr, nullptr), SO2W_INVALID_ARGUMENT);
    EXPECT_STREQ(so2w_last_error(), "so2w_evaluate_batch: count is too large");
}

TEST_F(CApi, NullArgumentsAreReportedAndLeaveOutputsAlone)
{
    const Cluster cluster = cluster_of(1);
    const double* g = cluster.data();
    std::array<double, 727> scratch{};
    double* x = scratch.data();
    double e = 0.0;
    struct Case {
        const char* message;
        std::function<int()> call;
    };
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
    };
    for (const Case& c : cases) {
        scratch.fill(-7.0);
        e = -7.0;
        EXPECT_EQ(c.call(), SO2W_INVALID_ARGUMENT) << c.message;
        EXPECT_STREQ(so2w_last_error(), c.message);
        EXPECT_EQ(e, -7.0) << c.message;
        EXPECT_EQ(scratch[0], -7.0) << c.message;
    }
}

TEST_F(CApi, ParameterRootIsFixedOnceASetIsLoaded)
{
    double e = 0.0;
    ASSERT_EQ(so2w_f(cluster_of(0).data(), &e), SO2W_OK) << so2w_last_error();
    EXPECT_EQ(so2w_parameter_root(), so2w::testing::use_small_networks().string() + "/");
    EXPECT_EQ(so2w_set_parameter_root("/somewhere/else"), SO2W_ERROR);
    EXPECT_NE(std::string(so2w_last_error()).find("parameter root"), std::string::npos) << so2w_last_error();
    EXPECT_EQ(so2w_parameter_root(), so2w::testing::use_small_networks().string() + "/");
}

TEST_F(CApi, LastErrorBelongsToTheThreadThatFailed)
{
    double e = 0.0;
    ASSERT_EQ(so2w_f(nullptr, &e), SO2W_INVALID_ARGUMENT);
    std::string seen_by_other_thread_before, seen_by_other_thread_after;
    std::thread other([&] {
        seen_by_other_thread_before = so2w_last_error();
        so2w_f2b(nullptr, &e);
        seen_by_other_thread_after = so2w_last_error();
    });
    other.join();
    EXPECT_EQ(seen_by_other_thread_before, "");
    EXPECT_EQ(seen_by_other_thread_after, "so2w_f2b: geometry is NULL");
    EXPECT_STREQ(so2w_last_error(), "so2w_f: geometry is NULL");
}

// The program computes with flush-to-zero and denormals-are-zero; so must the
// interface, whatever its caller uses, and the caller keeps its own mode.
TEST_F(CApi, ComputesInTheProgramsFloatingPointModeAndRestoresTheCallers)
{
    constexpr unsigned int mode_bits = (1u << 15) | (1u << 6);
    const unsigned int saved = _mm_getcsr();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::array<double, 3> v = {tiny, tiny, 0.5};

    _mm_setcsr(saved & ~mode_bits);
    std::array<double, 3> direct{};
    so2w::fi_so2(v, direct);
    std::array<double, 3> p{};
    ASSERT_EQ(so2w_fi_so2(v.data(), p.data()), SO2W_OK);
    const unsigned int after_default_caller = _mm_getcsr() & mode_bits;

    _mm_setcsr(saved | mode_bits);
    ASSERT_EQ(so2w_fi_so2(v.data(), p.data()), SO2W_OK);
    const unsigned int after_flushing_caller = _mm_getcsr() & mode_bits;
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
    std::vector<std::vector<Record>> results(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([t, &results] {
            for (unsigned i = 0; i < per_thread; ++i) {
                Record record{};
                const Cluster cluster = cluster_of(1 + (t + i) % 5);
                if (so2w_evaluate_configuration(cluster.data(), record.data()) != SO2W_OK) record.fill(std::nan(""));
                results[t].push_back(record);
            }
        });
    for (std::thread& worker : workers) worker.join();
    for (unsigned t = 0; t < threads; ++t)
        for (unsigned i = 0; i < per_thread; ++i) EXPECT_EQ(results[t][i], record_of(cluster_of(1 + (t + i) % 5)));
}

}  // namespace
