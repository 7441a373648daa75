#include "construction.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

namespace invariants {
namespace {

// Linear independence is decided modulo this prime.
constexpr std::int64_t prime = 2147483647;

// Every permutation of the group maps each variable into its own pair class,
// so the multiset of pair classes of a monomial's factors (its class content)
// is the same for every member of its orbit, and a product of orbit sums has
// the sum of their contents. The content is kept as the counts per class,
// one base-(max degree + 1) digit each, so that contents add as integers.
using Content = std::int64_t;

Content content_of(const Monomial& m, const Cluster& cluster)
{
    Content content = 0;
    for (int i = 0; i < m.degree; ++i) {
        Content digit = 1;
        for (int c = 0; c < cluster.variable_class[m.factors[i]]; ++c) digit *= max_monomial_degree + 1;
        content += digit;
    }
    return content;
}

struct Orbit {
    std::vector<Monomial> members;  // ascending
    Content content = 0;
    int block = 0;                  // block of its class content
    int position = 0;               // coordinate within that block
};

// The span of some vectors of one block (coordinates: the orbits of the
// block), kept in echelon form: row r is 1 at pivot r and 0 at the pivots of
// the rows before it.
class BlockSpan {
public:
    explicit BlockSpan(int dimension) : dimension_(dimension) {}

    int dimension() const { return dimension_; }
    int rank() const { return static_cast<int>(rows_.size()); }
    bool full() const { return rank() == dimension_; }

    // Adds the vector if it is independent of the span; says whether it was.
    bool insert(std::vector<std::int64_t> v)
    {
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const std::int64_t factor = v[pivots_[r]];
            if (factor == 0) continue;
            const auto& row = rows_[r];
            for (int i = 0; i < dimension_; ++i)
                if (row[i] != 0) v[i] = ((v[i] - factor * row[i]) % prime + prime) % prime;
        }
        const auto pivot = std::find_if(v.begin(), v.end(), [](std::int64_t x) { return x != 0; });
        if (pivot == v.end()) return false;
        const std::int64_t inverse = power(*pivot, prime - 2);
        for (auto& x : v) x = x * inverse % prime;
        pivots_.push_back(static_cast<int>(pivot - v.begin()));
        rows_.push_back(std::move(v));
        return true;
    }

private:
    static std::int64_t power(std::int64_t base, std::int64_t exponent)
    {
        std::int64_t result = 1;
        for (base %= prime; exponent > 0; exponent >>= 1) {
            if (exponent & 1) result = result * base % prime;
            base = base * base % prime;
        }
        return result;
    }

    int dimension_;
    std::vector<std::vector<std::int64_t>> rows_;
    std::vector<int> pivots_;
};

// All orbits of one degree, the orbit of every monomial, and one span per
// class content.
struct DegreeSpace {
    std::vector<Orbit> orbits;
    std::unordered_map<Monomial, int, MonomialHash> orbit_of;
    std::vector<BlockSpan> blocks;
};

// The compositions of d in descending lexicographic order.
std::vector<std::vector<int>> compositions_descending(int d)
{
    std::vector<std::vector<int>> result;
    std::vector<int> parts;
    const std::function<void(int)> extend = [&](int rest) {
        if (rest == 0) {
            result.push_back(parts);
            return;
        }
        for (int e = rest; e >= 1; --e) {
            parts.push_back(e);
            extend(rest - e);
            parts.pop_back();
        }
    };
    extend(d);
    return result;
}

// Calls visit(monomial, composition) for the monomials of degree d in the
// walk's order: compositions descending, then index lists i1 < i2 < ... over
// the walked variables ascending.
void walk_monomials(const Cluster& cluster, int d,
                    const std::function<void(const Monomial&, const std::vector<int>&)>& visit)
{
    const int n = static_cast<int>(cluster.walked.size());
    for (const auto& composition : compositions_descending(d)) {
        const int k = static_cast<int>(composition.size());
        if (k > n) continue;
        std::vector<int> index(k);
        for (int i = 0; i < k; ++i) index[i] = i;
        while (true) {
            std::vector<int> factors;
            for (int i = 0; i < k; ++i) factors.insert(factors.end(), composition[i], cluster.walked[index[i]]);
            visit(monomial_from_factors(factors), composition);
            // Next index list in lexicographic order.
            int i = k - 1;
            while (i >= 0 && index[i] == n - k + i) --i;
            if (i < 0) break;
            ++index[i];
            for (int j = i + 1; j < k; ++j) index[j] = index[j - 1] + 1;
        }
    }
}

DegreeSpace orbits_of_degree(const Cluster& cluster, int d)
{
    DegreeSpace space;
    std::map<Content, int> block_of_content;
    std::vector<int> block_dimension;
    walk_monomials(cluster, d, [&](const Monomial& m, const std::vector<int>&) {
        if (space.orbit_of.count(m)) return;
        Orbit orbit;
        for (const auto& g : cluster.group) orbit.members.push_back(permuted(m, g));
        std::sort(orbit.members.begin(), orbit.members.end());
        orbit.members.erase(std::unique(orbit.members.begin(), orbit.members.end()), orbit.members.end());
        orbit.content = content_of(m, cluster);
        const auto [at, added] = block_of_content.try_emplace(orbit.content, static_cast<int>(block_dimension.size()));
        if (added) block_dimension.push_back(0);
        orbit.block = at->second;
        orbit.position = block_dimension[orbit.block]++;
        const int id = static_cast<int>(space.orbits.size());
        for (const auto& member : orbit.members) space.orbit_of.emplace(member, id);
        space.orbits.push_back(std::move(orbit));
    });
    for (const int dimension : block_dimension) space.blocks.emplace_back(dimension);
    return space;
}

// The coordinates of the product of two orbit sums in the orbit sums of its
// degree: the coefficient of an orbit sum is the coefficient of its smallest
// member in the expanded product. Inserts the product into its block's span.
void insert_product(const std::vector<Monomial>& a, const std::vector<Monomial>& b, DegreeSpace& space)
{
    std::vector<std::int64_t> coordinates;
    int block = -1;
    for (const auto& ma : a)
        for (const auto& mb : b) {
            const Monomial m = product(ma, mb);
            const Orbit& orbit = space.orbits[space.orbit_of.at(m)];
            if (block < 0) {
                block = orbit.block;
                if (space.blocks[block].full()) return;
                coordinates.assign(space.blocks[block].dimension(), 0);
            }
            if (orbit.members.front() == m) ++coordinates[orbit.position];
        }
    space.blocks[block].insert(std::move(coordinates));
}

}  // namespace

Construction construct_invariants(const Cluster& cluster, int walk_degree)
{
    Construction result;
    std::vector<DegreeSpace> spaces(walk_degree + 1);
    for (int d = 1; d <= walk_degree; ++d) {
        DegreeSpace& space = spaces[d];
        space = orbits_of_degree(cluster, d);

        // The decomposable space: products of each chosen element of degree
        // e < d with every orbit sum of degree d - e.
        for (const auto& element : result.elements)
            for (const auto& orbit : spaces[d - element.degree].orbits)
                insert_product(element.members, orbit.members, space);
        DegreeSummary summary{d, static_cast<int>(space.orbits.size()), 0, 0};
        for (const auto& block : space.blocks) summary.decomposable_dimension += block.rank();

        std::vector<bool> met(space.orbits.size(), false);
        walk_monomials(cluster, d, [&](const Monomial& m, const std::vector<int>& composition) {
            const int id = space.orbit_of.at(m);
            if (met[id]) return;
            met[id] = true;
            const Orbit& orbit = space.orbits[id];
            BlockSpan& block = space.blocks[orbit.block];
            std::vector<std::int64_t> unit(block.dimension(), 0);
            unit[orbit.position] = 1;
            if (!block.insert(std::move(unit))) return;
            Element element{d, composition, {m}};
            for (const auto& member : orbit.members)
                if (!(member == m)) element.members.push_back(member);
            result.elements.push_back(std::move(element));
            ++summary.chosen;
        });
        result.degrees.push_back(summary);
    }
    for (const int v : cluster.appended) result.elements.push_back(Element{1, {1}, {monomial_from_factors({v})}});
    return result;
}

}  // namespace invariants
