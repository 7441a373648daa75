// The block evaluation behind evaluate_batch and the program: the bits of
// the per-configuration path, results that do not depend on the position of
// a configuration, the block size, the thread count or the instruction set,
// the vectorised roots, invariants and frames bit for bit as the
// per-configuration code, the roots and activation against the maths
// library, the lane by lane fallback for networks that are not fully connected, and the
// failure behaviour of the program; and the same for energies and forces.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "batch.hpp"
#include "batch_gradients.hpp"
#include "block_kernels.hpp"
#include "block_layout.hpp"
#include "block_network.hpp"
#include "block_pipeline.hpp"
#include "cluster_derivatives.hpp"
#include "configuration.hpp"
#include "dipole_terms.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "force_blocks.hpp"
#include "invariant_cube_roots.hpp"
#include "invariant_roots.hpp"
#include "molecule_frame.hpp"
#include "network.hpp"
#include "network_files.hpp"
#include "network_gradient.hpp"
#include "network_sets.hpp"
#include "parameter_root.hpp"
#include "results.hpp"
#include "run_driver.hpp"
#include "so3h2_elements.hpp"
#include "so3h2_raw_sums.hpp"
#include "so4h4_elements.hpp"
#include "so4h4_raw_sums.hpp"
#include "test_support.hpp"
#include "threads.hpp"

namespace so2w {
namespace {

namespace fs = std::filesystem;

// --- Inputs --------------------------------------------------------------

// The benchmark's inputs: 100,000 geometries (seed 2026) and networks of the
// demo's sizes (seed 7) scaled on them. They are the parameter root of this
// process, and their sets are loaded.
struct BenchmarkInputs {
    BenchmarkInputs()
    {
        const fs::path geometries = directory / "min-02.xyz";
        testing::make_geometries(geometries, 100000, 2026);
        testing::make_networks(directory / "weights", {"-s", "7", "-g", geometries.string()});
        set_parameter_root((directory / "weights").string());
        load_network_sets();
        store = read_configurations(geometries.string());
    }

    testing::TemporaryDirectory directory;
    ConfigurationStore store;
};

const BenchmarkInputs& benchmark_inputs()
{
    static const BenchmarkInputs inputs;
    return inputs;
}

std::vector<double> clusters_of(const ConfigurationStore& store, std::size_t count)
{
    std::vector<double> clusters;
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const double, 27> cluster = store.cluster(k);
        clusters.insert(clusters.end(), cluster.begin(), cluster.end());
    }
    return clusters;
}

// The records of every configuration, evaluated block by block on this
// thread by one evaluator.
std::vector<double> evaluate_blocks(const std::vector<double>& clusters, std::size_t block_size,
                                    const BlockKernels& kernels)
{
    BlockEvaluator evaluator(block_size, kernels);
    const std::size_t count = clusters.size() / cluster_values;
    std::vector<double> records(count * record_values);
    for (std::size_t first = 0; first < count; first += block_size) {
        const std::size_t n = std::min(block_size, count - first);
        evaluator.evaluate(std::span(&clusters[first * cluster_values], n * cluster_values),
                           std::span(&records[first * record_values], n * record_values));
    }
    return records;
}

std::vector<double> evaluate_on_threads(const std::vector<double>& clusters, unsigned threads, std::size_t block_size)
{
    std::vector<double> records;
    const auto cluster = [&](std::size_t k) {
        return std::span<const double, 27>(&clusters[k * cluster_values], cluster_values);
    };
    const auto append = [&](std::span<const double> block) {
        records.insert(records.end(), block.begin(), block.end());
    };
    evaluate_in_order(clusters.size() / cluster_values, cluster, threads, block_size, append);
    return records;
}

bool same_bits(std::span<const double> a, std::span<const double> b)
{
    // An empty span may have no data pointer, which memcmp must not be given.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// --- Agreement with the per-configuration path -----------------------------
//
// The two paths evaluate the same operations in the same order: the
// per-configuration path's networks and frames call no BLAS and add their
// terms in increasing order, as the block path does, without fused
// multiply-adds, and both take the fourth roots as square roots of square
// roots. So they are compared bit for bit.

const char* const field_names[12] = {"E1", "E2", "E3", "D1x", "D1y", "D1z", "D2x", "D2y", "D2z", "D3x", "D3y", "D3z"};

// The same bits, or both NaN (whose sign and payload no operation here
// promises).
bool same_value(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

ResultsRecord term_by_term(std::span<const double, 27> cluster)
{
    return evaluate_configuration_term_by_term(cluster, dimer_geometry(cluster, dimer_a_atoms),
                                               dimer_geometry(cluster, dimer_b_atoms));
}

TEST(BlockEvaluation, AgreesWithThePerConfigurationPathOnTheBenchmarkFile)
{
    const ConfigurationStore& store = benchmark_inputs().store;
    const std::size_t count = store.size();
    ASSERT_EQ(count, 100000u);
    std::vector<double> records(count * record_values);
    evaluate_batch(std::span(store.cluster(0).data(), count * cluster_values), records);

    std::array<std::size_t, 12> differing{};
    std::size_t failures = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const ResultsRecord reference = term_by_term(store.cluster(k));
        for (std::size_t i = 0; i < record_values; ++i) {
            const double fast = records[k * record_values + i];
            if (std::bit_cast<std::uint64_t>(fast) == std::bit_cast<std::uint64_t>(reference[i])) continue;
            ++differing[i];
            if (failures++ < 10)
                ADD_FAILURE() << "configuration " << k + 1 << " " << field_names[i] << ": " << fast << " against "
                              << reference[i];
        }
    }
    for (std::size_t i = 0; i < record_values; ++i) EXPECT_EQ(differing[i], 0u) << field_names[i];
}

// Geometries where the frames' Euler angles are singular give the same
// finite results on both paths; where no frame exists, or a coordinate is
// not finite, both give NaN in the same places.
TEST(BlockEvaluation, SingularAndNonFiniteGeometriesAsThePerConfigurationPath)
{
    (void)benchmark_inputs();
    struct Case {
        const char* name;
        void (*change)(std::vector<double>&);
        bool finite;
    };
    const std::vector<Case> cases = {
        {"O3 at the height of S", [](std::vector<double>& c) { c[11] = c[2]; }, true},
        {"O4 straight above S", [](std::vector<double>& c) { c[12] = c[0], c[13] = c[1]; }, true},
        {"O1 straight below S", [](std::vector<double>& c) { c[3] = c[0], c[4] = c[1], c[5] = c[2] - 1.4; }, true},
        {"flat in the xy-plane", [](std::vector<double>& c) { for (int a = 0; a < 9; ++a) c[3 * a + 2] = 0.5; }, true},
        {"O1 on S", [](std::vector<double>& c) { std::copy_n(&c[0], 3, &c[3]); }, false},
        {"O2 on S", [](std::vector<double>& c) { std::copy_n(&c[0], 3, &c[6]); }, false},
        {"an infinite coordinate", [](std::vector<double>& c) { c[20] = INFINITY; }, false},
        {"a NaN coordinate", [](std::vector<double>& c) { c[25] = NAN; }, false},
    };
    for (const Case& test : cases) {
        std::vector<double> cluster = testing::sample_cluster(3);
        test.change(cluster);
        std::array<double, 12> record{};
        evaluate_batch(cluster, record);
        const ResultsRecord reference = term_by_term(std::span<const double, 27>(cluster.data(), 27));
        bool any_nan = false;
        for (std::size_t i = 0; i < record_values; ++i) {
            if (test.finite) {
                EXPECT_TRUE(std::isfinite(record[i])) << test.name << " " << field_names[i];
            }
            any_nan = any_nan || std::isnan(record[i]);
            EXPECT_TRUE(same_value(record[i], reference[i]))
                << test.name << " " << field_names[i] << ": " << record[i] << " against " << reference[i];
        }
        if (!test.finite) {
            EXPECT_TRUE(any_nan) << test.name;
        }
    }
}

// --- Independence of position, block size, threads and instruction set ----

TEST(BlockEvaluation, RecordsDependOnTheGeometryAlone)
{
    const ConfigurationStore& store = benchmark_inputs().store;
    const std::size_t count = 1003;  // the last block of 64 is partial
    std::vector<double> clusters = clusters_of(store, count);
    const std::vector<std::size_t> positions = {0, 1, 7, 8, 9, 63, 64, 127, 128, 640, 1001, 1002};
    const std::span<const double, 27> repeated = store.cluster(5000);
    for (const std::size_t k : positions) std::copy(repeated.begin(), repeated.end(), &clusters[k * cluster_values]);

    const std::vector<double> reference = evaluate_blocks(clusters, default_block_size, sse2_block_kernels);
    const std::span<const double> first(&reference[positions[0] * record_values], record_values);
    for (const std::size_t k : positions)
        EXPECT_TRUE(same_bits(std::span(&reference[k * record_values], record_values), first)) << "position " << k;

    for (const BlockKernels* kernels : available_block_kernels())
        for (const std::size_t block_size : {1u, 8u, 13u, 64u, 200u, 1003u})
            EXPECT_TRUE(same_bits(evaluate_blocks(clusters, block_size, *kernels), reference))
                << kernels->name << " kernels, blocks of " << block_size;

    for (const unsigned threads : {1u, 2u, 7u})
        for (const std::size_t block_size : {8u, 64u})
            EXPECT_TRUE(same_bits(evaluate_on_threads(clusters, threads, block_size), reference))
                << threads << " threads, blocks of " << block_size;

    std::vector<double> batch(count * record_values);
    evaluate_batch(clusters, batch);
    EXPECT_TRUE(same_bits(batch, reference)) << "evaluate_batch";
}

// A failure in the ordered pipeline, in the source of the geometries (read
// on the workers) or in the consumer (on the calling thread), reaches the
// caller with its message, after the records of blocks before the failing
// one in order and none after it; the next run gives every record.
TEST(BlockEvaluation, FailuresInTheOrderedPipelineStopItAfterTheBlocksBefore)
{
    const ConfigurationStore& store = benchmark_inputs().store;
    constexpr std::size_t block_size = 8;
    const std::size_t count = 20 * block_size + 3;
    const std::vector<double> clusters = clusters_of(store, count);
    const std::vector<double> reference = evaluate_blocks(clusters, block_size, sse2_block_kernels);

    struct Case {
        const char* where;
        std::size_t failing_configuration;  // in the source, or the consumer's first of its block
        bool in_source;
    };
    const Case cases[] = {
        {"the source, first block", 3, true},
        {"the source, a middle block", 9 * block_size + 5, true},
        {"the source, the last configuration", count - 1, true},
        {"the consumer, first block", 0, false},
        {"the consumer, a middle block", 11 * block_size, false},
    };
    for (const unsigned threads : {1u, 4u}) {
        for (const Case& c : cases) {
            const std::size_t failing_block = c.failing_configuration / block_size;
            const auto cluster = [&](std::size_t k) {
                if (c.in_source && k == c.failing_configuration) throw std::runtime_error("source failed");
                return std::span<const double, 27>(&clusters[k * cluster_values], cluster_values);
            };
            std::vector<double> records;
            const auto append = [&](std::span<const double> block) {
                if (!c.in_source && records.size() == failing_block * block_size * record_values)
                    throw std::runtime_error("consumer failed");
                records.insert(records.end(), block.begin(), block.end());
            };
            const std::string where = std::string(c.where) + ", " + std::to_string(threads) + " threads";
            try {
                evaluate_in_order(count, cluster, threads, block_size, append);
                ADD_FAILURE() << where << ": no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.in_source ? "source failed" : "consumer failed") << where;
            }
            // A failing worker stops the consumer too: on threads it may not
            // have reached the failing block.
            const std::size_t before = failing_block * block_size * record_values;
            if (threads == 1 || !c.in_source)
                EXPECT_EQ(records.size(), before) << where;
            else
                EXPECT_LE(records.size(), before) << where;
            EXPECT_TRUE(same_bits(records, std::span(reference).first(std::min(records.size(), before)))) << where;
        }
        EXPECT_TRUE(same_bits(evaluate_on_threads(clusters, threads, block_size), reference)) << threads << " threads";
    }
}

// --- Roots and activation ---------------------------------------------------

// Distance in units in the last place; 0 for two NaN or equal values.
std::uint64_t ulps_between(double a, double b)
{
    if (std::isnan(a) && std::isnan(b)) return 0;
    if (a == b) return 0;
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
        return std::numeric_limits<std::uint64_t>::max();
    const auto x = std::bit_cast<std::uint64_t>(a);
    const auto y = std::bit_cast<std::uint64_t>(b);
    return x > y ? x - y : y - x;
}

// Positive values over the whole exponent range, a table of zeros,
// infinities, NaNs and extreme values, and negative ones; a multiple of
// block_lane_multiple values.
std::vector<double> root_arguments()
{
    // No -infinity: the fourth root gives NaN where pow gives +infinity, and
    // raw sums are never negative.
    std::vector<double> x = {0.0, -0.0, INFINITY, NAN, -NAN, 1.0, 8.0, 0.125, 27.0, 1e-300, 1e300,
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(), -8.0, -1e-5};
    std::mt19937_64 random(11);
    while (x.size() < 400000) {
        const double mantissa = 1.0 + static_cast<double>(random() >> 11) * 0x1.0p-53;
        const int exponent = static_cast<int>(random() % 2044) - 1021;
        x.push_back(std::ldexp(mantissa, exponent));
    }
    for (double& value : std::span(x).subspan(16, 1000)) value = -value;
    return x;
}

// The values that the cube root sends to the maths library: subnormals
// down to the smallest, zeros, negatives, infinities, NaNs.
std::vector<double> awkward_values()
{
    std::vector<double> awkward = {0.0, -0.0, INFINITY, -INFINITY, NAN, -NAN, -1.0, -1e-300,
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::min() * (1.0 - 0x1.0p-52)};
    for (int shift = 1; shift <= 52; ++shift) awkward.push_back(std::ldexp(1.6180339887498949, -1022 - shift));
    return awkward;
}

// The arguments above, then each awkward value at every lane of a pack of
// positive normal values, so that every position in a pack of any width
// takes the fallback with its neighbours.
std::vector<double> awkward_root_arguments()
{
    std::vector<double> x = root_arguments();
    constexpr std::size_t pack = block_lane_multiple;
    for (const double value : awkward_values())
        for (std::size_t lane = 0; lane < pack; ++lane)
            for (std::size_t i = 0; i < pack; ++i) x.push_back(i == lane ? value : 0.75 + 0.125 * i);
    return x;
}

// The block kernels take each root with the per-configuration invariants'
// own code, over packs of every width: the same bits, NaNs included.
TEST(BlockKernelsRoots, AsThePerConfigurationRoots)
{
    const std::vector<double> x = awkward_root_arguments();
    for (const BlockKernels* kernels : available_block_kernels()) {
        for (int degree = 1; degree <= 6; ++degree) {
            std::vector<double> y(x.size());
            kernels->roots(degree, x.data(), x.size(), y.data());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double expected = invariant_root<ScalarRootMath>(degree, x[i]);
                if (!same_bits(std::span(&y[i], 1), std::span(&expected, 1)) && differing++ < 5)
                    ADD_FAILURE() << kernels->name << " degree " << degree << " root of " << x[i] << " at " << i
                                  << ": " << y[i] << " against " << expected;
            }
            EXPECT_EQ(differing, 0u) << kernels->name << " degree " << degree;
        }
    }
}

// The cube roots of a run, taken four at a time where the processor has
// AVX2, are those taken one by one, with awkward values (zero, subnormal,
// negative, infinite, NaN) at every position of a pack of four and runs
// whose length is not a multiple of four.
TEST(InvariantCubeRoots, PacksOfFourAsOneByOne)
{
    const std::vector<double> x = awkward_root_arguments();
    for (const bool packed : {false, true}) {
        if (packed && !invariant_cube_roots_have_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
        for (const int count : {static_cast<int>(x.size()), static_cast<int>(x.size()) - 1, 3}) {
            std::vector<double> roots(x.begin(), x.begin() + count), reference = roots;
            if (packed)
                invariant_cube_roots_avx2(roots.data(), count);
            else
                invariant_cube_roots(roots.data(), count);
            invariant_cube_roots_one_by_one(reference.data(), count);
            EXPECT_TRUE(same_bits(roots, reference)) << (packed ? "avx2" : "chosen") << ", " << count << " values";
        }
    }
}

// The generated per-configuration code takes, for each element, the root of
// its degree as the block kernels take it.
TEST(BlockKernelsRoots, GeneratedRootsOfEveryElementAsTheBlockKernels)
{
    struct Vector {
        const char* name;
        std::span<const InvariantElement> elements;
        void (*take_roots)(double*);
    };
    const Vector vectors[] = {{"so3h2", so3h2_elements, so3h2_take_roots},
                              {"so4h4", so4h4_elements, so4h4_take_roots}};
    std::vector<double> x = awkward_values();
    const std::vector<double> spread = root_arguments();
    x.insert(x.end(), spread.begin(), spread.begin() + 4000);
    x.resize((x.size() + block_lane_multiple - 1) / block_lane_multiple * block_lane_multiple, 2.0);

    const BlockKernels& kernels = block_kernels();
    std::array<std::vector<double>, 7> block_roots;
    for (int degree = 1; degree <= 6; ++degree) {
        block_roots[degree].resize(x.size());
        kernels.roots(degree, x.data(), x.size(), block_roots[degree].data());
    }
    for (const Vector& vector : vectors) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            std::vector<double> p(vector.elements.size(), x[i]);
            vector.take_roots(p.data());
            for (std::size_t k = 0; k < p.size(); ++k) {
                const double expected = block_roots[vector.elements[k].degree][i];
                if (!same_bits(std::span(&p[k], 1), std::span(&expected, 1)) && differing++ < 5)
                    ADD_FAILURE() << vector.name << " element " << k + 1 << " (degree " << vector.elements[k].degree
                                  << ") of " << x[i] << ": " << p[k] << " against " << expected;
            }
        }
        EXPECT_EQ(differing, 0u) << vector.name;
    }
}

// The roots that both paths take against the maths library: square, fifth
// and sixth roots are its own; the cube root, the library's reduction and
// Halley step, and the fourth root, two square roots, within one unit in the
// last place.
TEST(InvariantRoots, WithinOneUlpOfTheMathsLibrary)
{
    const std::vector<double> x = root_arguments();
    struct Root {
        int degree;
        double (*library)(double);
        std::uint64_t allowed_ulps;
    };
    const std::vector<Root> roots = {
        {2, [](double v) { return std::sqrt(v); }, 0},
        {3, [](double v) { return std::cbrt(v); }, 1},
        {4, [](double v) { return std::pow(v, 0.25); }, 1},
        {5, [](double v) { return std::pow(v, 0.2); }, 0},
        {6, [](double v) { return std::pow(v, 1.0 / 6.0); }, 0},
    };
    for (const Root& root : roots) {
        std::uint64_t worst = 0;
        std::size_t differing = 0;
        for (const double value : x) {
            const double y = invariant_root<ScalarRootMath>(root.degree, value);
            const std::uint64_t ulps = ulps_between(y, root.library(value));
            worst = std::max(worst, ulps);
            differing += ulps != 0;
            if (ulps > root.allowed_ulps && differing < 5)
                ADD_FAILURE() << "degree " << root.degree << " root of " << value << ": " << y << " against "
                              << root.library(value);
        }
        EXPECT_LE(worst, root.allowed_ulps) << "degree " << root.degree;
        std::printf("degree %d: worst %llu ulp, %zu of %zu differ from the maths library\n", root.degree,
                    static_cast<unsigned long long>(worst), differing, x.size());
    }
}

TEST(BlockKernelsRoots, ActivationIsTheScalarFormula)
{
    std::vector<double> s = root_arguments();
    for (std::size_t i = 0; i < s.size(); i += 2) s[i] = -s[i];
    for (const BlockKernels* kernels : available_block_kernels()) {
        std::vector<double> y(s.size());
        kernels->activation(s.data(), s.size(), y.data());
        std::uint64_t worst = 0;
        for (std::size_t i = 0; i < s.size(); ++i)
            worst = std::max(worst, ulps_between(y[i], s[i] / std::sqrt(s[i] * s[i] + 1.0)));
        EXPECT_EQ(worst, 0u) << kernels->name;
    }
}

// --- Invariants ----------------------------------------------------------------

// The block kernels' invariants against those of the per-configuration
// terms: the same distances, raw orbit sums and roots, so the same bits, on
// the benchmark's geometries and on ones with coinciding atoms (infinite
// inverse distances), a NaN coordinate and distances whose raw sums
// overflow or come out subnormal.
TEST(BlockKernelsInvariants, AsThePerConfigurationInvariants)
{
    const ConfigurationStore& store = benchmark_inputs().store;
    constexpr std::size_t lanes = 1024;
    std::vector<double> clusters = clusters_of(store, lanes);
    const auto cluster_at = [&](std::size_t j) { return std::span<double, 27>(&clusters[j * cluster_values], 27); };
    const auto scale = [&](std::size_t j, double factor) {
        for (double& x : cluster_at(j)) x *= factor;
    };
    std::copy_n(&cluster_at(1)[0], 3, &cluster_at(1)[9]);    // O3 on S
    std::copy_n(&cluster_at(2)[15], 3, &cluster_at(2)[18]);  // H1 on H2
    cluster_at(3)[22] = NAN;
    // Shrunk by 2^-140 to 2^-280: inverse distances whose products overflow;
    // grown by 2^30 to 2^240: products that are subnormal or zero.
    for (std::size_t j = 4; j < 12; ++j) scale(j, std::ldexp(1.0, -60 - 20 * static_cast<int>(j)));
    for (std::size_t j = 12; j < 20; ++j) scale(j, std::ldexp(1.0, 30 * static_cast<int>(j - 11)));

    using namespace block_layout;
    for (const BlockKernels* kernels : available_block_kernels()) {
        std::vector<double> r(cluster_pairs * lanes), inverse_r(cluster_pairs * lanes);
        kernels->pair_distances(clusters.data(), lanes, r.data(), inverse_r.data());
        std::vector<double> so2(block_layout::so2_invariants * lanes);
        std::vector<double> so3h2(block_layout::so3h2_invariants * 2 * lanes);
        std::vector<double> so4h4(block_layout::so4h4_invariants * lanes);
        kernels->so2_invariants(r.data(), lanes, so2.data());
        kernels->so3h2_invariants(inverse_r.data(), lanes, so3h2.data());
        kernels->so4h4_invariants(inverse_r.data(), lanes, so4h4.data());

        std::size_t differing = 0;
        for (std::size_t j = 0; j < lanes; ++j) {
            const std::span<const double, 27> cluster = cluster_at(j);
            const auto check = [&](const char* what, std::span<const double> reference, const double* block,
                                   std::size_t stride) {
                for (std::size_t i = 0; i < reference.size(); ++i)
                    if (!same_bits(std::span(&block[i * stride], 1), std::span(&reference[i], 1)) &&
                        differing++ < 10)
                        ADD_FAILURE() << kernels->name << " " << what << " element " << i + 1 << " of geometry " << j
                                      << ": " << block[i * stride] << " against " << reference[i];
            };
            std::array<double, 3> v1{}, p1{};
            so2_distance_variables(cluster.first<9>(), v1);
            fi_so2(v1, p1);
            check("so2", p1, &so2[j], lanes);
            for (const std::size_t dimer : {0u, 1u}) {
                std::array<double, 15> v2{};
                std::array<double, 58> p2{};
                so3h2_distance_variables(dimer_geometry(cluster, dimer == 0 ? dimer_a_atoms : dimer_b_atoms), v2);
                fi_so3h2(v2, p2);
                check(dimer == 0 ? "so3h2 A" : "so3h2 B", p2, &so3h2[dimer * lanes + j], 2 * lanes);
            }
            std::array<double, 36> v3{};
            std::array<double, 727> p3{};
            so4h4_distance_variables(cluster, v3);
            fi_so4h4(v3, p3);
            check("so4h4", p3, &so4h4[j], lanes);
        }
        EXPECT_EQ(differing, 0u) << kernels->name;
    }
}

// --- Frames ------------------------------------------------------------------

// The block kernels' dipole inputs and rotations are those of the
// per-configuration terms bit for bit, the distances, the rotations and the
// body-frame coordinates, also in frames whose Euler angles are singular and
// where the geometry fixes no frame (O2 on O1: the monomer's plane atom on
// its axis), where both give the same NaN places.
TEST(BlockKernelsFrames, DipoleInputsAndRotationsAsThePerConfigurationTerms)
{
    constexpr std::size_t lanes = 24;
    std::vector<std::vector<double>> geometries;
    for (unsigned seed = 1; seed <= 16; ++seed) geometries.push_back(testing::sample_cluster(seed));
    struct Change {
        const char* what;
        void (*change)(std::vector<double>&);
    };
    const Change changes[] = {
        {"O3 at the height of S", [](std::vector<double>& c) { c[11] = c[2]; }},
        {"O4 straight above S", [](std::vector<double>& c) { c[12] = c[0], c[13] = c[1]; }},
        {"flat", [](std::vector<double>& c) { for (int a = 0; a < 9; ++a) c[3 * a + 2] = 0.5; }},
        {"O2 on O1", [](std::vector<double>& c) { std::copy_n(&c[3], 3, &c[6]); }},
        {"O1 on S", [](std::vector<double>& c) { std::copy_n(&c[0], 3, &c[3]); }},
        {"a NaN coordinate", [](std::vector<double>& c) { c[16] = NAN; }},
        {"squares that overflow", [](std::vector<double>& c) { for (double& x : c) x *= 1e160; }},
        {"squares that underflow", [](std::vector<double>& c) { for (double& x : c) x *= 1e-160; }},
    };
    for (const Change& change : changes) {
        geometries.push_back(testing::sample_cluster(0));
        change.change(geometries.back());
    }
    ASSERT_EQ(geometries.size(), lanes);
    std::vector<double> clusters;
    for (const auto& geometry : geometries) clusters.insert(clusters.end(), geometry.begin(), geometry.end());
    const auto geometry_name = [&](std::size_t j) {
        return j < 16 ? "sample " + std::to_string(j + 1) : std::string(changes[j - 16].what);
    };

    using namespace block_layout;
    for (const BlockKernels* kernels : available_block_kernels()) {
        std::vector<double> r(cluster_pairs * lanes), inverse_r(cluster_pairs * lanes);
        kernels->pair_distances(clusters.data(), lanes, r.data(), inverse_r.data());
        std::vector<double> so2(2 * so2_dipole_rows * lanes), so3h2(3 * so3h2_dipole_rows * 2 * lanes);
        std::vector<double> so4h4(3 * so4h4_dipole_rows * lanes), rotations(rotation_rows * lanes);
        kernels->dipole_inputs(clusters.data(), r.data(), lanes, so2.data(), so3h2.data(), so4h4.data(),
                               rotations.data());

        for (std::size_t j = 0; j < lanes; ++j) {
            SCOPED_TRACE(::testing::Message() << kernels->name << " kernels, geometry " << geometry_name(j));
            const std::span<const double, 27> cluster(&clusters[j * 27], 27);
            const std::array<double, 18> a = dimer_geometry(cluster, dimer_a_atoms);
            const std::array<double, 18> b = dimer_geometry(cluster, dimer_b_atoms);
            std::array<double, 10> so2_input{};
            std::array<double, 57> a_input{}, b_input{};
            std::array<double, 129> so4h4_input{};
            const std::array<MoleculeFrame, 3> frames = {so2_dipole_inputs(cluster.first<9>(), so2_input),
                                                         so3h2_dipole_inputs(a, a_input),
                                                         so3h2_dipole_inputs(b, b_input)};
            so4h4_dipole_inputs(cluster, so4h4_input);
            const auto check = [&](const char* what, std::span<const double> reference, const double* block,
                                   std::size_t stride) {
                for (std::size_t i = 0; i < reference.size(); ++i)
                    EXPECT_TRUE(same_value(block[i * stride], reference[i]))
                        << kernels->name << " " << what << " value " << i << " of geometry " << j << ": "
                        << block[i * stride] << " against " << reference[i];
            };
            check("monomer input", so2_input, &so2[j], lanes);
            check("dimer A input", a_input, &so3h2[j], 2 * lanes);
            check("dimer B input", b_input, &so3h2[lanes + j], 2 * lanes);
            check("cluster input", so4h4_input, &so4h4[j], lanes);
            for (std::size_t f = 0; f < 3; ++f) {
                const auto frame = static_cast<Frame>(f);
                for (std::size_t e = 0; e < 9; ++e) {
                    const double r1 = rotations[rotation_row(frame, 1, e) * lanes + j];
                    const double r2 = rotations[rotation_row(frame, 2, e) * lanes + j];
                    EXPECT_TRUE(same_value(r1, frames[f].r1[e]))
                        << kernels->name << " r1 of frame " << f << ", element " << e << ", geometry " << j << ": "
                        << r1 << " against " << frames[f].r1[e];
                    EXPECT_TRUE(same_value(r2, frames[f].r2[e]))
                        << kernels->name << " r2 of frame " << f << ", element " << e << ", geometry " << j << ": "
                        << r2 << " against " << frames[f].r2[e];
                }
            }
        }
    }
}

// --- Networks ----------------------------------------------------------------

// A network file with the given layer sizes (the output's 1 not included),
// weights 0.01 * index scaled down by the layer width, inputs scaled from
// [0, 1]; node records fully connected unless edit changes them.
std::string network_text(const std::vector<int>& sizes, void (*edit)(std::vector<NodeRecord>&) = nullptr)
{
    std::vector<int> all = sizes;
    all.push_back(1);
    NetworkFile file{sizes, fully_connected_weights(all), std::vector<std::array<std::string, 2>>(sizes[0], {"0", "1"}),
                     fully_connected_nodes(all), {}};
    file.scaling.push_back({"-3", "5"});
    if (edit != nullptr) edit(file.nodes);
    for (int i = 1; i <= file.weight_count; ++i) file.weights.push_back(shortest_text(0.01 * ((i * 37) % 101 - 50)));
    return network_file_text(file);
}

TEST(NetworkBlock, MatchesForwardNetworkOnEveryLane)
{
    struct Case {
        const char* name;
        std::vector<int> sizes;
        void (*edit)(std::vector<NodeRecord>&);
        bool fully_connected;
    };
    const std::vector<Case> cases = {
        {"no hidden layer", {7}, nullptr, true},
        {"one hidden layer", {9, 13}, nullptr, true},
        {"two hidden layers", {58, 40, 40}, nullptr, true},
        {"a node reads from the second input", {5, 4, 3},
         [](std::vector<NodeRecord>& r) { r[1].first_value = 2; }, false},
        {"two nodes share their weights", {5, 4, 3},
         [](std::vector<NodeRecord>& r) { r[5].first_weight = r[4].first_weight; }, false},
        {"weight runs out of order", {5, 4, 3},
         [](std::vector<NodeRecord>& r) { std::swap(r[0].first_weight, r[1].first_weight); }, false},
    };
    constexpr std::size_t lanes = 24;
    std::mt19937_64 random(5);
    for (const Case& test : cases) {
        NetworkSet set(net2_limits);
        set.networks[0] = parse_network(net2_limits, network_text(test.sizes, test.edit), test.name);
        set.init_flag = 1;
        EXPECT_EQ(set.network(1).fully_connected, test.fully_connected) << test.name;

        const std::size_t inputs = static_cast<std::size_t>(test.sizes[0]);
        std::vector<double> x(inputs * lanes);
        for (double& value : x) value = static_cast<double>(random() >> 11) * 0x1.0p-53 * 1.4 - 0.2;
        for (const BlockKernels* kernels : available_block_kernels()) {
            NetworkBlock block(set, 1, lanes, *kernels, true);
            std::vector<double> outputs(lanes);
            block.evaluate(x.data(), outputs.data());
            // The gradient is added to what the rows hold.
            std::vector<double> gradient(inputs * lanes, 0.5);
            std::vector<double> outputs_with_gradient(lanes);
            block.evaluate_with_gradient(x.data(), outputs_with_gradient.data(), gradient.data());
            EXPECT_TRUE(same_bits(outputs_with_gradient, outputs)) << test.name;
            for (std::size_t j = 0; j < lanes; ++j) {
                std::vector<double> input(inputs);
                for (std::size_t i = 0; i < inputs; ++i) input[i] = x[i * lanes + j];
                std::vector<double> y(net2_limits.max_nodes);
                forward_network(set, 1, input.data(), y.data());
                const double expected = y[static_cast<std::size_t>(set.ny(1) - 1)];
                std::vector<double> adjoint(net2_limits.max_nodes);
                std::vector<double> expected_gradient(inputs, 0.5);
                backward_network(set, 1, y.data(), 1.0, adjoint.data(), expected_gradient.data());
                // Fully connected as matrix products or lane by lane, the
                // same bits.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(outputs[j]), std::bit_cast<std::uint64_t>(expected))
                    << test.name << " lane " << j << ": " << outputs[j] << " against " << expected;
                for (std::size_t i = 0; i < inputs; ++i)
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(gradient[i * lanes + j]),
                              std::bit_cast<std::uint64_t>(expected_gradient[i]))
                        << test.name << " lane " << j << " input " << i << ": " << gradient[i * lanes + j]
                        << " against " << expected_gradient[i];
            }
        }
    }
}

// --- Energies and forces in blocks -------------------------------------------

std::vector<double> energies_and_forces_in_blocks(const std::vector<double>& clusters, std::size_t block_size,
                                                  std::vector<double>& forces,
                                                  const BlockKernels& kernels = sse2_block_kernels)
{
    const std::size_t count = clusters.size() / cluster_values;
    ForceBlockEvaluator evaluator(block_size, kernels);
    std::vector<double> energies(count);
    forces.assign(clusters.size(), 0.0);
    for (std::size_t first = 0; first < count; first += block_size) {
        const std::size_t n = std::min(block_size, count - first);
        evaluator.evaluate(std::span(&clusters[first * cluster_values], n * cluster_values),
                           std::span(&energies[first], n), std::span(&forces[first * cluster_values], n * cluster_values));
    }
    return energies;
}

// Every energy and force of the batch is that of cluster_energy_forces, bit
// for bit.
TEST(BlockForces, AgreeWithThePerConfigurationPath)
{
    const ConfigurationStore& store = benchmark_inputs().store;
    const std::size_t count = 5000;
    const std::vector<double> clusters = clusters_of(store, count);
    std::vector<double> energies(count);
    std::vector<double> forces(count * cluster_values);
    cluster_energy_forces_batch(clusters, energies, forces);

    std::size_t differing_energies = 0;
    std::size_t differing_forces = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::array<double, 27> reference{};
        const double energy = cluster_energy_forces(store.cluster(k), reference);
        if (std::bit_cast<std::uint64_t>(energies[k]) != std::bit_cast<std::uint64_t>(energy) &&
            differing_energies++ + differing_forces < 10)
            ADD_FAILURE() << "configuration " << k + 1 << " energy: " << energies[k] << " against " << energy;
        for (std::size_t i = 0; i < cluster_values; ++i) {
            const double force = forces[k * cluster_values + i];
            if (std::bit_cast<std::uint64_t>(force) != std::bit_cast<std::uint64_t>(reference[i]) &&
                differing_energies + differing_forces++ < 10)
                ADD_FAILURE() << "configuration " << k + 1 << " force " << i << ": " << force << " against "
                              << reference[i];
        }
    }
    EXPECT_EQ(differing_energies, 0u);
    EXPECT_EQ(differing_forces, 0u);
}

TEST(BlockForces, DependOnTheGeometryAlone)
{
    const ConfigurationStore& store = benchmark_inputs().store;
    const std::size_t count = 203;
    std::vector<double> clusters = clusters_of(store, count);
    const std::vector<std::size_t> positions = {0, 7, 8, 63, 64, 130, 202};
    const std::span<const double, 27> repeated = store.cluster(777);
    for (const std::size_t k : positions) std::copy(repeated.begin(), repeated.end(), &clusters[k * cluster_values]);

    std::vector<double> forces;
    const std::vector<double> energies = energies_and_forces_in_blocks(clusters, 64, forces);
    for (const std::size_t k : positions) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(energies[k]), std::bit_cast<std::uint64_t>(energies[0])) << k;
        EXPECT_TRUE(same_bits(std::span(&forces[k * cluster_values], cluster_values),
                              std::span(&forces[0], cluster_values)))
            << "position " << k;
    }
    for (const BlockKernels* kernels : available_block_kernels())
        for (const std::size_t block_size : {1u, 13u, 203u}) {
            std::vector<double> other_forces;
            EXPECT_TRUE(same_bits(energies_and_forces_in_blocks(clusters, block_size, other_forces, *kernels), energies))
                << kernels->name << " kernels, blocks of " << block_size;
            EXPECT_TRUE(same_bits(other_forces, forces)) << kernels->name << " kernels, blocks of " << block_size;
        }
    std::vector<double> batch_energies(count);
    std::vector<double> batch_forces(count * cluster_values);
    cluster_energy_forces_batch(clusters, batch_energies, batch_forces);
    EXPECT_TRUE(same_bits(batch_energies, energies));
    EXPECT_TRUE(same_bits(batch_forces, forces));
}

// --- Short of memory -------------------------------------------------------------

// Under a limit on address space, the ordered pipeline (records alone and
// formatted) and the batch forces, asked for 1024 threads, give the bits of
// one thread: they start the workers there is memory for, a worker that
// cannot get its storage leaves its blocks to the others, and the calling
// thread's storage is had first. Threads started regardless take the room
// with their stacks, and the pipeline's ring or a thread's storage for the
// forces is refused.
TEST(BlockEvaluation, ManyThreadsUnderAnAddressSpaceLimitGiveTheBitsOfOne)
{
    if (testing::address_sanitizer) GTEST_SKIP() << "no limit on address space under AddressSanitizer";
    const ConfigurationStore& store = benchmark_inputs().store;
    const std::size_t count = 48 * default_block_size + 5;
    const std::vector<double> clusters = clusters_of(store, count);
    const std::vector<double> records = evaluate_blocks(clusters, default_block_size, block_kernels());
    std::string text;
    format_records(records, text);
    std::vector<double> forces;
    const std::vector<double> energies = energies_and_forces_in_blocks(clusters, default_block_size, forces);
    const auto cluster = [&](std::size_t k) {
        return std::span<const double, 27>(&clusters[k * cluster_values], cluster_values);
    };

    enum class Path { records, formatted, forces };
    const struct {
        const char* name;
        Path path;
    } paths[] = {{"evaluate_in_order", Path::records},
                 {"evaluate_and_format_in_order", Path::formatted},
                 {"cluster_energy_forces_batch", Path::forces}};
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    for (const auto& [name, path] : paths) {
        for (const std::size_t room : {16, 48, 128, 256}) {
            const int status = testing::run_in_child({}, [&, path = path, room = room] {
                // What the results go into is had before the limit is set.
                std::vector<double> got_records;
                got_records.reserve(records.size());
                std::string got_text;
                got_text.reserve(text.size());
                std::vector<double> got_energies(count);
                std::vector<double> got_forces(forces.size());
                if (!testing::limit_address_space_beyond_current(room * mebibyte)) return 2;
                try {
                    switch (path) {
                    case Path::records:
                        evaluate_in_order(count, cluster, 1024, default_block_size, [&](std::span<const double> block) {
                            got_records.insert(got_records.end(), block.begin(), block.end());
                        });
                        return same_bits(got_records, records) ? 0 : 4;
                    case Path::formatted:
                        evaluate_and_format_in_order(count, cluster, 1024, default_block_size,
                                                     [&](std::span<const double>, std::string_view block) {
                                                         got_text.append(block);
                                                     });
                        return got_text == text ? 0 : 4;
                    case Path::forces:
                        cluster_energy_forces_batch(clusters, got_energies, got_forces, 1024);
                        return same_bits(got_energies, energies) && same_bits(got_forces, forces) ? 0 : 4;
                    }
                } catch (const std::bad_alloc&) {
                    return 3;
                }
                return 5;
            });
            EXPECT_EQ(status, 0) << name << ", " << room
                                 << " MiB beyond what the process maps (2: no limit set, 3: out of memory, 4: other bits)";
        }
    }
}

// --- The program ---------------------------------------------------------------

// Restricts this process (and the programs it starts) to the first `count`
// CPUs it may run on, until destroyed.
class CpuRestriction {
public:
    explicit CpuRestriction(int count)
    {
        sched_getaffinity(0, sizeof original_, &original_);
        cpu_set_t restricted;
        CPU_ZERO(&restricted);
        int kept = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
            if (CPU_ISSET(cpu, &original_)) CPU_SET(cpu, &restricted), ++kept;
        sched_setaffinity(0, sizeof restricted, &restricted);
    }
    ~CpuRestriction() { sched_setaffinity(0, sizeof original_, &original_); }
    CpuRestriction(const CpuRestriction&) = delete;
    CpuRestriction& operator=(const CpuRestriction&) = delete;

private:
    cpu_set_t original_;
};

TEST(Program, ThreadsFollowTheAffinityMask)
{
    const unsigned all = available_cpus();
    {
        const CpuRestriction one(1);
        EXPECT_EQ(available_cpus(), 1u);
    }
    if (all >= 2) {
        const CpuRestriction two(2);
        EXPECT_EQ(available_cpus(), 2u);
    }
    EXPECT_EQ(available_cpus(), all);
}

// A run directory next to a weights tree of small random networks.
struct RunDirectory {
    RunDirectory()
    {
        fs::create_directories(run);
        testing::make_networks(directory / "weights", testing::small_network_sizes());
    }
    fs::path weights(const std::string& file) const { return directory / "weights" / file; }

    testing::TemporaryDirectory directory;
    fs::path run = directory / "run";
};

TEST(Program, OneCpuAndAllCpusWriteTheSameFile)
{
    const RunDirectory directory;
    const fs::path& run = directory.run;
    const std::vector<std::size_t> positions = {0, 1, 150, 298, 299};
    std::string text;
    for (std::size_t k = 0; k < 300; ++k) {
        const bool repeated = std::find(positions.begin(), positions.end(), k) != positions.end();
        text += testing::configuration_block(testing::sample_cluster(repeated ? 1000u : static_cast<unsigned>(k + 1)));
    }
    testing::write_file(run / "min-02.xyz", text);

    const testing::ProgramResult all = testing::run_so2w(run);
    ASSERT_EQ(all.exit_status, 0) << all.standard_error;
    const std::string on_all_cpus = testing::read_file(run / "fort.100");
    std::string on_one_cpu;
    {
        const CpuRestriction one(1);
        const testing::ProgramResult single = testing::run_so2w(run);
        ASSERT_EQ(single.exit_status, 0) << single.standard_error;
        on_one_cpu = testing::read_file(run / "fort.100");
    }
    EXPECT_EQ(on_one_cpu, on_all_cpus);

    constexpr std::size_t record_length = 2 * 144;
    ASSERT_EQ(on_all_cpus.size(), 300 * record_length);
    for (const std::size_t k : positions)
        EXPECT_EQ(on_all_cpus.substr(k * record_length, record_length), on_all_cpus.substr(0, record_length))
            << "record " << k + 1;
}

TEST(Program, FailuresLeaveTheResultsFileAsItWas)
{
    struct Case {
        const char* name;
        std::vector<std::string> removed;  // parameter files
        const char* tail;                  // appended to the configuration file
        const char* message;
    };
    const std::vector<Case> cases = {
        {"net3 missing", {"pes3b_SO2_2H2O/SO4H4net.1"}, "",
         "so2w: ../weights/pes3b_SO2_2H2O/SO4H4net.1: file not found (unit 120)\n"},
        {"net2 and net_dms1 missing: net2 loads first", {"dmsSO2/SO2dms.1", "pes2b_SO2_H2O/SO3H2net.1"}, "",
         "so2w: ../weights/pes2b_SO2_H2O/SO3H2net.1: file not found (unit 120)\n"},
        {"net_dms3 missing: the last set", {"dms3b_SO2_2H2O/dms3bSO4H4.2"}, "",
         "so2w: ../weights/dms3b_SO2_2H2O/dms3bSO4H4.2: file not found (unit 120)\n"},
        {"a bad last configuration: nothing is evaluated", {}, "9\nS 0 0 x\n", nullptr},
    };
    std::string text;
    for (unsigned k = 1; k <= 100; ++k) text += testing::configuration_block(testing::sample_cluster(k));
    for (const Case& test : cases) {
        const RunDirectory directory;
        for (const std::string& file : test.removed) fs::remove(directory.weights(file));
        testing::write_file(directory.run / "min-02.xyz", text + test.tail);
        testing::write_file(directory.run / "fort.100", "kept\n");
        const testing::ProgramResult result = testing::run_so2w(directory.run);
        EXPECT_NE(result.exit_status, 0) << test.name;
        if (test.message != nullptr) {
            EXPECT_EQ(result.standard_error, test.message) << test.name;
        }
        EXPECT_EQ(testing::read_file(directory.run / "fort.100"), "kept\n") << test.name;
    }
}

}  // namespace
}  // namespace so2w
