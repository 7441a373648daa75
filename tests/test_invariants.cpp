// The invariant vectors of the monomer, the dimer and the trimer: their values
// against the generated element lists, their symmetry on real geometries, and
// the elements that are plain copies of inputs.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "so3h2_elements.hpp"
#include "so3h2_raw_sums.hpp"
#include "so4h4_elements.hpp"
#include "so4h4_raw_sums.hpp"
#include "test_support.hpp"

namespace so2w {
namespace {

using so2w::testing::near;
using AtomPermutation = std::vector<int>;  // new atom i sits where old atom [i] was

// The pairs (i, j), i < j, of n atoms in pair order.
std::vector<std::pair<int, int>> pair_order(int atoms)
{
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < atoms; ++i)
        for (int j = i + 1; j < atoms; ++j) pairs.emplace_back(i, j);
    return pairs;
}

int pair_position(int atoms, int a, int b)
{
    const auto pairs = pair_order(atoms);
    return static_cast<int>(std::find(pairs.begin(), pairs.end(), std::pair{std::min(a, b), std::max(a, b)}) -
                            pairs.begin());
}

std::vector<double> inverse_distances(const std::vector<double>& geometry)
{
    const int atoms = static_cast<int>(geometry.size() / 3);
    std::vector<double> v;
    for (const auto& [i, j] : pair_order(atoms)) {
        const double dx = geometry[3 * i] - geometry[3 * j];
        const double dy = geometry[3 * i + 1] - geometry[3 * j + 1];
        const double dz = geometry[3 * i + 2] - geometry[3 * j + 2];
        v.push_back(1.0 / std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    return v;
}

std::vector<double> permute_atoms(const std::vector<double>& geometry, const AtomPermutation& permutation)
{
    std::vector<double> moved(geometry.size());
    for (std::size_t i = 0; i < permutation.size(); ++i)
        for (int c = 0; c < 3; ++c) moved[3 * i + c] = geometry[3 * permutation[i] + c];
    return moved;
}

AtomPermutation exchange(int atoms, std::vector<std::pair<int, int>> swaps)
{
    AtomPermutation p(atoms);
    std::iota(p.begin(), p.end(), 0);
    for (const auto& [a, b] : swaps) std::swap(p[a], p[b]);
    return p;
}

AtomPermutation compose(const AtomPermutation& first, const AtomPermutation& then)
{
    AtomPermutation p(first.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = first[then[i]];
    return p;
}

// The plausible cluster of the test support with every atom moved randomly by
// up to 0.3 in each coordinate, so that no two distances agree.
std::vector<double> random_cluster(unsigned seed)
{
    std::vector<double> cluster = so2w::testing::sample_cluster(0);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> shift(-0.3, 0.3);
    for (double& x : cluster) x += shift(random);
    return cluster;
}

std::vector<double> random_inputs(int n, unsigned seed, double low = 0.2, double high = 1.5)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(low, high);
    std::vector<double> v(n);
    for (double& x : v) x = uniform(random);
    return v;
}

// The dimer: S, O1, O2, O3, H1, H2.
struct Dimer {
    static constexpr int atoms = 6;
    static constexpr std::size_t variables = 15;
    static constexpr std::size_t elements = 58;
    static constexpr const auto& list = so3h2_elements;

    static std::vector<double> evaluate(const std::vector<double>& v)
    {
        std::vector<double> p(elements);
        fi_so3h2(std::span<const double, variables>(v.data(), variables), std::span<double, elements>(p.data(), elements));
        return p;
    }
    template <class Real>
    static void raw_sums(const Real* v, Real* s)
    {
        so3h2_raw_sums(v, s);
    }
    static std::vector<double> geometry(unsigned seed)
    {
        const std::vector<double> cluster = random_cluster(seed);
        std::vector<double> dimer;
        for (const int atom : {0, 1, 2, 3, 5, 6}) dimer.insert(dimer.end(), &cluster[3 * atom], &cluster[3 * atom + 3]);
        return dimer;
    }
    // Every permutation of the oxygens 1, 2, 3, with or without H1-H2.
    static std::vector<AtomPermutation> group()
    {
        std::vector<AtomPermutation> group;
        std::array<int, 3> oxygens = {1, 2, 3};
        do {
            for (const bool hydrogens : {false, true})
                group.push_back({0, oxygens[0], oxygens[1], oxygens[2], hydrogens ? 5 : 4, hydrogens ? 4 : 5});
        } while (std::next_permutation(oxygens.begin(), oxygens.end()));
        return group;
    }
    // Exchanges that the group does not contain.
    static std::vector<AtomPermutation> other_exchanges()
    {
        return {exchange(atoms, {{0, 1}}), exchange(atoms, {{1, 4}}), exchange(atoms, {{0, 5}})};
    }
};

// The trimer: S, O1, O2, O3, O4, H1, H2, H3, H4.
struct Trimer {
    static constexpr int atoms = 9;
    static constexpr std::size_t variables = 36;
    static constexpr std::size_t elements = 727;
    static constexpr const auto& list = so4h4_elements;

    static std::vector<double> evaluate(const std::vector<double>& v)
    {
        std::vector<double> p(elements);
        fi_so4h4(std::span<const double, variables>(v.data(), variables), std::span<double, elements>(p.data(), elements));
        return p;
    }
    template <class Real>
    static void raw_sums(const Real* v, Real* s)
    {
        so4h4_raw_sums(v, s);
    }
    static std::vector<double> geometry(unsigned seed) { return random_cluster(seed); }
    // All products of O1-O2, H1-H2, H3-H4 and the exchange of the waters.
    static std::vector<AtomPermutation> group()
    {
        const std::array<AtomPermutation, 4> generators = {
            exchange(atoms, {{1, 2}}), exchange(atoms, {{5, 6}}), exchange(atoms, {{7, 8}}),
            exchange(atoms, {{3, 4}, {5, 7}, {6, 8}})};
        std::vector<AtomPermutation> group;
        for (unsigned chosen = 0; chosen < 16; ++chosen) {
            AtomPermutation p = exchange(atoms, {});
            for (unsigned g = 0; g < 4; ++g)
                if (chosen >> g & 1u) p = compose(p, generators[g]);
            group.push_back(p);
        }
        return group;
    }
    // An SO2 oxygen with a water oxygen, a hydrogen of water A alone with one
    // of water B, the water oxygens alone, S with an oxygen.
    static std::vector<AtomPermutation> other_exchanges()
    {
        return {exchange(atoms, {{1, 3}}), exchange(atoms, {{5, 7}}), exchange(atoms, {{3, 4}}),
                exchange(atoms, {{0, 1}})};
    }
};

template <class Vector>
class InvariantVector : public ::testing::Test {};
using Vectors = ::testing::Types<Dimer, Trimer>;
TYPED_TEST_SUITE(InvariantVector, Vectors);

double root_of_degree(double x, int degree) { return std::pow(x, 1.0 / degree); }

// The plain evaluation of an element: the sum over its orbit, each member the
// product of its factors.
double plain_raw_sum(const InvariantElement& element, const std::vector<double>& v)
{
    double sum = 0.0;
    for (const auto& member : element.members) {
        double term = 1.0;
        for (int i = 0; i < member.degree; ++i) term *= v[member.factors[i]];
        sum += term;
    }
    return sum;
}

// The members listed for each element are exactly the distinct images of its
// representative under the group, so every element is an orbit sum.
TYPED_TEST(InvariantVector, ListedMembersAreTheOrbitOfTheRepresentative)
{
    using V = TypeParam;
    const auto pairs = pair_order(V::atoms);
    for (std::size_t k = 0; k < V::elements; ++k) {
        const InvariantElement& element = V::list[k];
        const InvariantMonomial& representative = element.members.front();
        std::vector<std::vector<int>> orbit;
        for (const auto& g : V::group()) {
            // The permutation maps the pair (a, b) to (g[a], g[b]).
            std::vector<int> image;
            for (int i = 0; i < representative.degree; ++i) {
                const auto [a, b] = pairs[representative.factors[i]];
                image.push_back(pair_position(V::atoms, g[a], g[b]));
            }
            std::sort(image.begin(), image.end());
            orbit.push_back(image);
        }
        std::sort(orbit.begin(), orbit.end());
        orbit.erase(std::unique(orbit.begin(), orbit.end()), orbit.end());

        std::vector<std::vector<int>> listed;
        for (const auto& member : element.members) {
            ASSERT_EQ(member.degree, element.degree) << "element " << k + 1;
            listed.emplace_back(member.factors.begin(), member.factors.begin() + member.degree);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, orbit) << "element " << k + 1 << " " << element.representative;
        EXPECT_EQ(static_cast<std::size_t>(element.orbit_size), element.members.size()) << "element " << k + 1;
    }
}

TYPED_TEST(InvariantVector, AllOnesGiveOrbitSizeToTheInverseDegree)
{
    using V = TypeParam;
    const std::vector<double> p = V::evaluate(std::vector<double>(V::variables, 1.0));
    for (std::size_t k = 0; k < V::elements; ++k)
        EXPECT_TRUE(near(p[k], root_of_degree(V::list[k].orbit_size, V::list[k].degree), 1e-15))
            << "element " << k + 1;
}

// The straight-line code against the sum over each listed orbit, element by
// element, on positive inputs.
TYPED_TEST(InvariantVector, AgreesWithPlainEvaluationOfTheElementList)
{
    using V = TypeParam;
    for (const unsigned seed : {1u, 2u, 3u}) {
        const std::vector<double> v = random_inputs(V::variables, seed);
        const std::vector<double> p = V::evaluate(v);
        for (std::size_t k = 0; k < V::elements; ++k)
            EXPECT_TRUE(near(p[k], root_of_degree(plain_raw_sum(V::list[k], v), V::list[k].degree), 1e-13))
                << "element " << k + 1 << " " << V::list[k].representative;
    }
}

// Integers modulo 2^64, with only the operations the raw sums may use: exact
// arithmetic in which a missing, doubled or stray monomial shows.
struct Wrapping {
    std::uint64_t value;
};
Wrapping operator+(Wrapping a, Wrapping b) { return {a.value + b.value}; }
Wrapping operator*(Wrapping a, Wrapping b) { return {a.value * b.value}; }

// The raw-sum template over exact integers equals the listed orbit sums.
TYPED_TEST(InvariantVector, RawSumsAreExactlyTheListedOrbitSums)
{
    using V = TypeParam;
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 3; ++trial) {
        std::array<Wrapping, V::variables> v{};
        for (auto& x : v) x.value = random();
        std::array<Wrapping, V::elements> s{};
        V::raw_sums(v.data(), s.data());
        for (std::size_t k = 0; k < V::elements; ++k) {
            Wrapping sum{0};
            for (const auto& member : V::list[k].members) {
                Wrapping term{1};
                for (int i = 0; i < member.degree; ++i) term = term * v[member.factors[i]];
                sum = sum + term;
            }
            EXPECT_EQ(s[k].value, sum.value) << "element " << k + 1 << " " << V::list[k].representative;
        }
    }
}

TYPED_TEST(InvariantVector, ZeroInputsGiveZeros)
{
    using V = TypeParam;
    const std::vector<double> p = V::evaluate(std::vector<double>(V::variables, 0.0));
    for (std::size_t k = 0; k < V::elements; ++k) EXPECT_EQ(p[k], 0.0) << "element " << k + 1;
}

TYPED_TEST(InvariantVector, UnchangedByEveryPermutationOfTheGroup)
{
    using V = TypeParam;
    for (const unsigned seed : {11u, 12u, 13u}) {
        const std::vector<double> geometry = V::geometry(seed);
        const std::vector<double> p = V::evaluate(inverse_distances(geometry));
        for (const auto& g : V::group()) {
            const std::vector<double> q = V::evaluate(inverse_distances(permute_atoms(geometry, g)));
            for (std::size_t k = 0; k < V::elements; ++k)
                ASSERT_TRUE(near(q[k], p[k], 1e-13)) << "element " << k + 1 << ", seed " << seed;
        }
    }
}

TYPED_TEST(InvariantVector, ChangedByExchangesOutsideTheGroup)
{
    using V = TypeParam;
    const std::vector<double> geometry = V::geometry(21);
    const std::vector<double> p = V::evaluate(inverse_distances(geometry));
    for (const auto& g : V::other_exchanges()) {
        const std::vector<double> q = V::evaluate(inverse_distances(permute_atoms(geometry, g)));
        double largest_change = 0.0;
        for (std::size_t k = 0; k < V::elements; ++k)
            largest_change = std::max(largest_change, std::abs(q[k] - p[k]) / std::abs(p[k]));
        EXPECT_GT(largest_change, 1e-3);
    }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

TEST(MonomerInvariants, SumRootOfSquaresAndCopy)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::array<double, 3>> inputs = {
        {1.0, 1.0, 1.0}, {0.3, 0.7, 0.11}, {0.0, 0.0, 0.42}, {0.25, 0.5, -0.0}, {0.9, 0.1, nan}};
    for (const auto& v : inputs) {
        std::array<double, 3> p{};
        fi_so2(v, p);
        EXPECT_EQ(p[0], v[0] + v[1]);
        EXPECT_EQ(p[1], std::sqrt(v[0] * v[0] + v[1] * v[1]));
        EXPECT_TRUE(same_bits(p[2], v[2]));

        const std::array<double, 3> swapped_inputs = {v[1], v[0], v[2]};
        std::array<double, 3> swapped{};
        fi_so2(swapped_inputs, swapped);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_bits(swapped[k], p[k])) << "element " << k + 1;
    }
    std::array<double, 3> ones{};
    fi_so2(std::array{1.0, 1.0, 1.0}, ones);
    EXPECT_EQ(ones, (std::array{2.0, std::sqrt(2.0), 1.0}));
    std::array<double, 3> zeros{};
    fi_so2(std::array{0.0, 0.0, 0.5}, zeros);
    EXPECT_EQ(zeros, (std::array{0.0, 0.0, 0.5}));
}

TEST(DimerInvariants, AllOnesGiveTheListedValues)
{
    const std::vector<double> p = Dimer::evaluate(std::vector<double>(15, 1.0));
    const std::vector<std::pair<int, double>> listed = {
        {1, 3.0}, {2, 2.0}, {3, 3.0}, {4, 6.0}, {5, std::sqrt(3.0)}, {13, std::sqrt(3.0)},
        {57, std::pow(6.0, 1.0 / 6.0)}, {58, 1.0}};
    for (const auto& [element, value] : listed) EXPECT_TRUE(near(p[element - 1], value, 1e-15)) << "element " << element;
}

// Element 58 is input 15 bit for bit, and no other element reads input 15:
// even a NaN there leaves them bit-identical.
TEST(DimerInvariants, OnlyElement58ReadsInput15)
{
    std::vector<double> v = random_inputs(15, 31);
    const std::vector<double> reference = Dimer::evaluate(v);
    for (const double x15 : {0.0, 0.37, 12.5, -3.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 5e-310}) {
        v[14] = x15;
        const std::vector<double> p = Dimer::evaluate(v);
        EXPECT_TRUE(same_bits(p[57], x15)) << x15;
        for (int k = 0; k < 57; ++k) EXPECT_TRUE(same_bits(p[k], reference[k])) << "element " << k + 1 << ", x15 " << x15;
    }
}

TEST(TrimerInvariants, AllOnesGiveThePairClassSizes)
{
    const std::vector<double> p = Trimer::evaluate(std::vector<double>(36, 1.0));
    const std::array<double, 11> sizes = {2, 2, 4, 1, 4, 8, 1, 4, 4, 2, 4};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(p[k], sizes[k]) << "element " << k + 1;
}

// Elements 4 and 7 are x(O1,O2) and x(O3,O4), which the whole group leaves in
// place: inputs 9 and 22 bit for bit, whatever their values.
TEST(TrimerInvariants, Elements4And7CopyInputs9And22)
{
    std::vector<double> v = random_inputs(36, 41);
    for (const auto& [x9, x22] : std::vector<std::pair<double, double>>{
             {0.61, 0.23}, {-1.5, 1e300}, {std::numeric_limits<double>::quiet_NaN(), -0.0}}) {
        v[8] = x9;
        v[21] = x22;
        const std::vector<double> p = Trimer::evaluate(v);
        EXPECT_TRUE(same_bits(p[3], x9));
        EXPECT_TRUE(same_bits(p[6], x22));
    }
}

TEST(TrimerInvariants, ExchangingO1WithO3ChangesElement1)
{
    const std::vector<double> geometry = Trimer::geometry(51);
    const std::vector<double> p = Trimer::evaluate(inverse_distances(geometry));
    const std::vector<double> q = Trimer::evaluate(inverse_distances(permute_atoms(geometry, exchange(9, {{1, 3}}))));
    EXPECT_GT(std::abs(q[0] - p[0]), 1e-3 * p[0]);
}

}  // namespace
}  // namespace so2w
