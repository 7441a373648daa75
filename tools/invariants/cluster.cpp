/*
 * Builds the two cluster descriptions and translates between monomials and their text form. Each
 * builder lists its atoms and a few generating atom exchanges; these are multiplied out to the
 * full group, rewritten as permutations of the distance variables, and used to sort the variables
 * into classes. The variable numbers come from the pair order, so the pairs must be filled before
 * a name lookup, formatting or parsing can work.
 */
#include "cluster.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace invariants {
namespace {

using AtomPermutation = std::vector<int>;

// The position in this list is the variable's number. Six atoms give 15 pairs: (0,1) is 0, (0,5)
// is 4 and (1,2) is 5.
std::vector<std::pair<int, int>> pairs_in_pair_order(int atom_count)
{
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < atom_count; ++i)
        for (int j = i + 1; j < atom_count; ++j) pairs.emplace_back(i, j);
    return pairs;
}

int atom_index(const std::vector<std::string>& atoms, std::string_view name)
{
    const auto at = std::find(atoms.begin(), atoms.end(), name);
    if (at == atoms.end()) throw std::runtime_error("unknown atom '" + std::string(name) + "'");
    return static_cast<int>(at - atoms.begin());
}

// The permutation of the atoms that exchanges the listed pairs of atoms.
AtomPermutation exchange(const std::vector<std::string>& atoms,
                         const std::vector<std::pair<std::string, std::string>>& swaps)
{
    AtomPermutation image(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) image[i] = static_cast<int>(i);
    // Swapping entries of the identity gives the exchange as long as no atom occurs in two of the
    // pairs.
    for (const auto& [a, b] : swaps) std::swap(image[atom_index(atoms, a)], image[atom_index(atoms, b)]);
    return image;
}

// Every product of the generators (the group they generate).
std::vector<AtomPermutation> closure(const std::vector<AtomPermutation>& generators)
{
    // The generator list must not be empty, since the first one supplies the atom count.
    AtomPermutation identity(generators.front().size());
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<int>(i);
    std::set<AtomPermutation> group{identity};
    std::vector<AtomPermutation> frontier{identity};
    // Grows the group breadth first: only elements found in the last round are multiplied again,
    // and the search ends when a round finds nothing new. Inverses need no separate step, because
    // in a finite group they are themselves products of the generators.
    while (!frontier.empty()) {
        std::vector<AtomPermutation> next;
        for (const auto& g : frontier)
            for (const auto& h : generators) {
                AtomPermutation gh(g.size());
                // Applies g first, then h.
                for (std::size_t i = 0; i < g.size(); ++i) gh[i] = h[g[i]];
                if (group.insert(gh).second) next.push_back(gh);
            }
        frontier = std::move(next);
    }
    // The set is sorted, so the identity comes first and the order doesn't depend on that of the
    // generators.
    return {group.begin(), group.end()};
}

// Fills pairs, group, variable classes from the atoms and the generators of
// the atom permutations. Pair classes are numbered in the order of their first
// variable.
void set_symmetry(Cluster& cluster, const std::vector<AtomPermutation>& generators)
{
    // Expects a cluster with only its atoms set: group elements are appended and class numbers
    // continue from class_count.
    cluster.pairs = pairs_in_pair_order(static_cast<int>(cluster.atoms.size()));
    std::map<std::pair<int, int>, int> variable_of_pair;
    for (int v = 0; v < cluster.variable_count(); ++v) variable_of_pair[cluster.pairs[v]] = v;

    for (const auto& atom_image : closure(generators)) {
        std::vector<int> variable_image(cluster.variable_count());
        for (int v = 0; v < cluster.variable_count(); ++v) {
            const int a = atom_image[cluster.pairs[v].first];
            const int b = atom_image[cluster.pairs[v].second];
            // An image pair can come out reversed, while the map holds only i < j. Exchanging O1
            // and O2 turns (1,2) into (2,1), which is still the same distance.
            variable_image[v] = variable_of_pair.at({std::min(a, b), std::max(a, b)});
        }
        cluster.group.push_back(std::move(variable_image));
    }

    cluster.variable_class.assign(cluster.variable_count(), -1);
    for (int v = 0; v < cluster.variable_count(); ++v) {
        if (cluster.variable_class[v] >= 0) continue;
        // One pass reaches the whole class because the group is complete, not just its generators.
        // In so3h2, variable 0 (S,O1) also marks 1 and 2, the other S-O distances, as class 0.
        for (const auto& g : cluster.group) cluster.variable_class[g[v]] = cluster.class_count;
        ++cluster.class_count;
    }
}

}  // namespace

int Cluster::variable(std::string_view atom_a, std::string_view atom_b) const
{
    const int a = atom_index(atoms, atom_a);
    const int b = atom_index(atoms, atom_b);
    // Sorting the indices makes the order of the two names irrelevant.
    const auto at = std::find(pairs.begin(), pairs.end(), std::pair{std::min(a, b), std::max(a, b)});
    if (a == b || at == pairs.end())
        throw std::runtime_error("no pair " + std::string(atom_a) + "," + std::string(atom_b));
    return static_cast<int>(at - pairs.begin());
}

std::string Cluster::format(const Monomial& m) const
{
    std::string text;
    // Each round consumes one run of equal factors, so equal factors must be adjacent to be
    // written as a single power.
    for (int i = 0; i < m.degree;) {
        int power = 1;
        while (i + power < m.degree && m.factors[i + power] == m.factors[i]) ++power;
        const auto [a, b] = pairs[m.factors[i]];
        if (!text.empty()) text += " * ";
        text += "x(" + atoms[a] + "," + atoms[b] + ")";
        if (power > 1) text += "^" + std::to_string(power);
        i += power;
    }
    return text;
}

Monomial Cluster::parse(std::string_view text) const
{
    std::vector<int> factors;
    std::size_t at = 0;
    const auto fail = [&] { throw std::runtime_error("cannot read monomial '" + std::string(text) + "'"); };
    while (at < text.size()) {
        if (text.compare(at, 2, "x(") != 0) fail();
        const auto comma = text.find(',', at);
        const auto close = text.find(')', at);
        if (comma == std::string_view::npos || close == std::string_view::npos || comma > close) fail();
        // Unknown atoms, or the same atom twice, throw from here with the lookup's own message.
        const int v = variable(text.substr(at + 2, comma - at - 2), text.substr(comma + 1, close - comma - 1));
        at = close + 1;
        int power = 1;
        if (at < text.size() && text[at] == '^') {
            power = 0;
            for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
                power = 10 * power + (text[at] - '0');
        }
        // A power is stored as repeated factors: "x(S,O1)^2" adds variable 0 twice.
        factors.insert(factors.end(), power, v);
        if (at == text.size()) break;
        if (text.compare(at, 3, " * ") != 0) fail();
        at += 3;
    }
    if (factors.empty() || static_cast<int>(factors.size()) > max_monomial_degree) fail();
    return monomial_from_factors(factors);
}

Cluster so3h2_cluster()
{
    Cluster c;
    c.name = "so3h2";
    c.atoms = {"S", "O1", "O2", "O3", "H1", "H2"};
    // The two oxygen exchanges generate all six orders of O1, O2 and O3; with the hydrogen
    // exchange the group has 12 elements.
    set_symmetry(c, {exchange(c.atoms, {{"O1", "O2"}}), exchange(c.atoms, {{"O2", "O3"}}),
                     exchange(c.atoms, {{"H1", "H2"}})});
    // x(H1,H2), which every permutation leaves fixed, is not walked: it
    // follows the walk as the last element.
    for (int v = 0; v < c.variable_count(); ++v) {
        if (v == c.variable("H1", "H2"))
            c.appended.push_back(v);
        else
            c.walked.push_back(v);
    }
    c.highest_degree = 6;
    return c;
}

Cluster so4h4_cluster()
{
    Cluster c;
    c.name = "so4h4";
    c.atoms = {"S", "O1", "O2", "O3", "O4", "H1", "H2", "H3", "H4"};
    // The last generator moves O3, H1 and H2 together onto O4, H3 and H4, so hydrogens never part
    // from their oxygen. The group has 16 elements acting on 36 variables.
    set_symmetry(c, {exchange(c.atoms, {{"O1", "O2"}}), exchange(c.atoms, {{"H1", "H2"}}),
                     exchange(c.atoms, {{"H3", "H4"}}),
                     exchange(c.atoms, {{"O3", "O4"}, {"H1", "H3"}, {"H2", "H4"}})});
    for (int v = 0; v < c.variable_count(); ++v) c.walked.push_back(v);
    c.highest_degree = 4;
    return c;
}

}  // namespace invariants
