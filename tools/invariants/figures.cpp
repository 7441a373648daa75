/*
 * Holds the expected results of the invariant construction for two clusters as literal tables, and
 * compares a finished construction with such a table. The two builder functions each return a
 * Figures value: totals per degree, counts per composition, selected elements and whole orbits.
 * The comparison takes the cluster, its construction and one table, and gathers a readable line
 * for each mismatch instead of stopping at the first, so an empty result means agreement on all
 * that the table states. Element numbers in the tables and messages are 1-based, while the
 * construction's vector is 0-based. Monomials in the tables are text in atom names, which the
 * cluster parses before they are compared.
 */
#include "figures.hpp"

#include <algorithm>
#include <set>

namespace invariants {
namespace {

// An empty composition or member list means "not stated": the comparison then skips that check for
// the row, while degree, orbit size and representative are compared for each listed row.
ListedElement row(int element, int degree, std::string_view representative, int orbit_size,
                  std::vector<int> composition = {}, std::vector<std::string_view> members = {})
{
    return {element, degree, representative, orbit_size, std::move(composition), std::move(members)};
}

// With first_element left at 0 only the count is compared; a positive value also makes the
// comparison check where the run of elements begins and ends.
CompositionCount chosen(int degree, std::vector<int> composition, int count, int first_element = 0,
                        int last_element = 0)
{
    return {degree, std::move(composition), count, first_element, last_element};
}

}  // namespace

// This table lists all 58 elements in order, so a change in the order of choice shows up as wrong
// representatives even when the counts still agree. Elements 1 to 57 come from the walk and 58 is
// the appended variable x(H1,H2).
Figures so3h2_figures()
{
    Figures f;
    f.group_order = 12;
    f.orbits_per_degree = {4, 20, 79, 285, 914, 2705};
    // Orbits minus decomposable dimension gives the number of choices at a degree: 20 - 10 = 10 at
    // degree 2, 2705 - 2704 = 1 at degree 6. The 10 at degree 2 are the products of two of the
    // four degree-1 choices, repeats allowed: 4 * 5 / 2.
    f.decomposable_dimension = {0, 10, 60, 265, 911, 2704};
    // The appended variable counts here as an element of degree 1, hence 5 although the walk
    // chooses only 4 at that degree. The sum is 58.
    f.elements_per_degree = {5, 10, 19, 20, 3, 1};
    // One degree past the last that yields an element. The construction has to be walked to degree
    // 7 at least, or the comparison reports that this degree was not walked.
    f.further_degree = 7;
    // Counts of walked elements only, so they add up to 57 and the appended variable is left out.
    // A composition is the exponents of the representative from left to right: element 40,
    // x(S,O1)^2 * x(S,H1) * x(O1,H1), falls under (2,1,1).
    f.compositions = {
        chosen(1, {1}, 4),
        chosen(2, {2}, 4), chosen(2, {1, 1}, 6),
        chosen(3, {3}, 3), chosen(3, {2, 1}, 6), chosen(3, {1, 2}, 3), chosen(3, {1, 1, 1}, 7),
        chosen(4, {4}, 1), chosen(4, {3, 1}, 3), chosen(4, {2, 2}, 2), chosen(4, {2, 1, 1}, 4),
        chosen(4, {1, 3}, 2), chosen(4, {1, 2, 1}, 5), chosen(4, {1, 1, 2}, 1), chosen(4, {1, 1, 1, 1}, 2),
        chosen(5, {5}, 1), chosen(5, {4, 1}, 1), chosen(5, {1, 4}, 1),
        chosen(6, {6}, 1),
    };
    // element, degree, representative, orbit size
    f.elements = {
        row(1, 1, "x(S,O1)", 3),
        row(2, 1, "x(S,H1)", 2),
        row(3, 1, "x(O1,O2)", 3),
        row(4, 1, "x(O1,H1)", 6),
        row(5, 2, "x(S,O1)^2", 3),
        row(6, 2, "x(S,H1)^2", 2),
        row(7, 2, "x(O1,O2)^2", 3),
        row(8, 2, "x(O1,H1)^2", 6),
        row(9, 2, "x(S,O1) * x(O1,O2)", 6),
        row(10, 2, "x(S,O1) * x(O1,H1)", 6),
        row(11, 2, "x(S,H1) * x(O1,H1)", 6),
        row(12, 2, "x(O1,O2) * x(O1,H1)", 12),
        row(13, 2, "x(O1,H1) * x(O1,H2)", 3),
        row(14, 2, "x(O1,H1) * x(O2,H1)", 6),
        row(15, 3, "x(S,O1)^3", 3),
        row(16, 3, "x(O1,O2)^3", 3),
        row(17, 3, "x(O1,H1)^3", 6),
        row(18, 3, "x(S,O1)^2 * x(O1,O2)", 6),
        row(19, 3, "x(S,O1)^2 * x(O1,H1)", 6),
        row(20, 3, "x(O1,O2)^2 * x(O1,H1)", 12),
        row(21, 3, "x(O1,H1)^2 * x(O1,H2)", 6),
        row(22, 3, "x(O1,H1)^2 * x(O2,O3)", 6),
        row(23, 3, "x(O1,H1)^2 * x(O2,H1)", 12),
        row(24, 3, "x(S,O1) * x(O1,O2)^2", 6),
        row(25, 3, "x(S,O1) * x(O1,H1)^2", 6),
        row(26, 3, "x(S,H1) * x(O1,H1)^2", 6),
        row(27, 3, "x(S,O1) * x(S,H1) * x(O1,H1)", 6),
        row(28, 3, "x(S,O1) * x(O1,O2) * x(O1,H1)", 12),
        row(29, 3, "x(S,O1) * x(O1,H1) * x(O1,H2)", 3),
        row(30, 3, "x(S,O1) * x(O1,H1) * x(O2,H1)", 12),
        row(31, 3, "x(S,H1) * x(O1,O2) * x(O1,H1)", 12),
        row(32, 3, "x(O1,O2) * x(O1,H1) * x(O1,H2)", 6),
        row(33, 3, "x(O1,O2) * x(O1,H1) * x(O2,H1)", 6),
        row(34, 4, "x(O1,H1)^4", 6),
        row(35, 4, "x(O1,H1)^3 * x(O1,H2)", 6),
        row(36, 4, "x(O1,H1)^3 * x(O2,O3)", 6),
        row(37, 4, "x(O1,H1)^3 * x(O2,H1)", 12),
        row(38, 4, "x(S,O1)^2 * x(O1,H1)^2", 6),
        row(39, 4, "x(O1,O2)^2 * x(O1,H1)^2", 12),
        row(40, 4, "x(S,O1)^2 * x(S,H1) * x(O1,H1)", 6),
        row(41, 4, "x(S,O1)^2 * x(O1,H1) * x(O2,H1)", 12),
        row(42, 4, "x(O1,O2)^2 * x(O1,H1) * x(O2,H1)", 6),
        row(43, 4, "x(O1,H1)^2 * x(O2,O3) * x(O2,H1)", 12),
        row(44, 4, "x(S,O1) * x(O1,H1)^3", 6),
        row(45, 4, "x(S,H1) * x(O1,H1)^3", 6),
        row(46, 4, "x(S,O1) * x(O1,H1)^2 * x(O2,O3)", 6),
        row(47, 4, "x(S,O1) * x(O1,H1)^2 * x(O2,H1)", 12),
        row(48, 4, "x(S,H1) * x(O1,O2)^2 * x(O1,H1)", 12),
        row(49, 4, "x(S,H1) * x(O1,H1)^2 * x(O1,H2)", 6),
        row(50, 4, "x(S,H1) * x(O1,H1)^2 * x(O2,O3)", 6),
        row(51, 4, "x(S,O1) * x(S,H1) * x(O1,H1)^2", 6),
        row(52, 4, "x(S,O1) * x(S,H1) * x(O1,O2) * x(O1,H1)", 12),
        row(53, 4, "x(S,O1) * x(O1,O2) * x(O1,H1) * x(O2,H1)", 12),
        row(54, 5, "x(O1,H1)^5", 6),
        row(55, 5, "x(O1,H1)^4 * x(O2,O3)", 6),
        row(56, 5, "x(S,O1) * x(O1,H1)^4", 6),
        row(57, 6, "x(O1,H1)^6", 6),
        row(58, 1, "x(H1,H2)", 1),
    };
    // Whole orbits given as examples.
    const auto orbit_of = [&](int element, std::vector<std::string_view> members) {
        // Indexing by element - 1 works because the rows above run from 1 to 58 without a gap.
        // Leaving out or reordering a row would attach the members to the wrong element.
        f.elements[element - 1].members = std::move(members);
    };
    orbit_of(2, {"x(S,H1)", "x(S,H2)"});
    orbit_of(13, {"x(O1,H1) * x(O1,H2)", "x(O2,H1) * x(O2,H2)", "x(O3,H1) * x(O3,H2)"});
    orbit_of(58, {"x(H1,H2)"});
    // The sum of the orbit sizes in the rows above, so editing an orbit size means changing this
    // total too.
    f.monomials = 395;
    return f;
}

// With 727 elements this table is a sample: the eleven pair classes in full, then the first two
// and the last element of each run of mixed composition. The runs of pure powers are covered by
// pure_powers instead, and the rest only by the counts.
Figures so4h4_figures()
{
    Figures f;
    f.group_order = 16;
    f.orbits_per_degree = {11, 120, 1075, 8459};
    f.decomposable_dimension = {0, 66, 880, 7992};
    // Again orbits minus decomposable dimension, for example 8459 - 7992 = 467 at degree 4. The
    // sum, 727, is also the last element number in the compositions below, whose ranges follow one
    // another without gaps.
    f.elements_per_degree = {11, 54, 195, 467};
    // degree, composition, count, first and last element
    f.compositions = {
        chosen(1, {1}, 11, 1, 11),
        chosen(2, {2}, 9, 12, 20),
        chosen(2, {1, 1}, 45, 21, 65),
        chosen(3, {3}, 6, 66, 71),
        chosen(3, {2, 1}, 35, 72, 106),
        chosen(3, {1, 2}, 25, 107, 131),
        chosen(3, {1, 1, 1}, 129, 132, 260),
        chosen(4, {4}, 5, 261, 265),
        chosen(4, {3, 1}, 20, 266, 285),
        chosen(4, {2, 2}, 22, 286, 307),
        chosen(4, {2, 1, 1}, 87, 308, 394),
        chosen(4, {1, 3}, 13, 395, 407),
        chosen(4, {1, 2, 1}, 63, 408, 470),
        chosen(4, {1, 1, 2}, 61, 471, 531),
        chosen(4, {1, 1, 1, 1}, 196, 532, 727),
    };
    // The pair classes, elements 1 to 11, with their members.
    f.elements = {
        row(1, 1, "x(S,O1)", 2, {1}, {"x(S,O1)", "x(S,O2)"}),
        row(2, 1, "x(S,O3)", 2, {1}, {"x(S,O3)", "x(S,O4)"}),
        row(3, 1, "x(S,H1)", 4, {1}, {"x(S,H1)", "x(S,H2)", "x(S,H3)", "x(S,H4)"}),
        row(4, 1, "x(O1,O2)", 1, {1}, {"x(O1,O2)"}),
        row(5, 1, "x(O1,O3)", 4, {1}, {"x(O1,O3)", "x(O1,O4)", "x(O2,O3)", "x(O2,O4)"}),
        row(6, 1, "x(O1,H1)", 8, {1},
            {"x(O1,H1)", "x(O1,H2)", "x(O1,H3)", "x(O1,H4)", "x(O2,H1)", "x(O2,H2)", "x(O2,H3)", "x(O2,H4)"}),
        row(7, 1, "x(O3,O4)", 1, {1}, {"x(O3,O4)"}),
        row(8, 1, "x(O3,H1)", 4, {1}, {"x(O3,H1)", "x(O3,H2)", "x(O4,H3)", "x(O4,H4)"}),
        row(9, 1, "x(O3,H3)", 4, {1}, {"x(O3,H3)", "x(O3,H4)", "x(O4,H1)", "x(O4,H2)"}),
        row(10, 1, "x(H1,H2)", 2, {1}, {"x(H1,H2)", "x(H3,H4)"}),
        row(11, 1, "x(H1,H3)", 4, {1}, {"x(H1,H3)", "x(H1,H4)", "x(H2,H3)", "x(H2,H4)"}),
    };
    // element, degree, representative, orbit size, composition
    const std::vector<ListedElement> further_rows = {
        row(21, 2, "x(S,O1) * x(O1,O3)", 4, {1, 1}),
        row(22, 2, "x(S,O1) * x(O1,H1)", 8, {1, 1}),
        row(65, 2, "x(H1,H3) * x(H1,H4)", 4, {1, 1}),
        row(72, 3, "x(S,H1)^2 * x(O1,O3)", 8, {2, 1}),
        row(73, 3, "x(S,H1)^2 * x(O1,H1)", 8, {2, 1}),
        row(106, 3, "x(O3,H3)^2 * x(H1,H3)", 8, {2, 1}),
        row(107, 3, "x(S,O1) * x(O1,O3)^2", 4, {1, 2}),
        row(108, 3, "x(S,O1) * x(O1,H1)^2", 8, {1, 2}),
        row(131, 3, "x(O3,H3) * x(H1,H3)^2", 8, {1, 2}),
        row(132, 3, "x(S,O1) * x(S,O3) * x(O1,O3)", 4, {1, 1, 1}),
        row(133, 3, "x(S,O1) * x(S,O3) * x(O1,H1)", 8, {1, 1, 1}),
        row(260, 3, "x(H1,H2) * x(H1,H3) * x(H1,H4)", 4, {1, 1, 1}),
        row(266, 4, "x(S,H1)^3 * x(O1,H1)", 8, {3, 1}),
        row(267, 4, "x(S,H1)^3 * x(O3,H1)", 4, {3, 1}),
        row(285, 4, "x(O3,H3)^3 * x(H1,H3)", 8, {3, 1}),
        row(286, 4, "x(S,H1)^2 * x(O1,O3)^2", 8, {2, 2}),
        row(287, 4, "x(S,H1)^2 * x(O1,H1)^2", 8, {2, 2}),
        row(307, 4, "x(O3,H3)^2 * x(H1,H3)^2", 8, {2, 2}),
        row(308, 4, "x(S,H1)^2 * x(O1,O3) * x(O1,H1)", 8, {2, 1, 1}),
        row(309, 4, "x(S,H1)^2 * x(O1,O3) * x(O1,H2)", 8, {2, 1, 1}),
        row(394, 4, "x(O4,H1)^2 * x(O4,H3) * x(H1,H3)", 8, {2, 1, 1}),
        row(395, 4, "x(S,O1) * x(O1,H1)^3", 8, {1, 3}),
        row(396, 4, "x(S,O3) * x(O1,H1)^3", 8, {1, 3}),
        row(407, 4, "x(O3,H3) * x(H1,H3)^3", 8, {1, 3}),
        row(408, 4, "x(S,O1) * x(S,H1)^2 * x(O1,O3)", 8, {1, 2, 1}),
        row(409, 4, "x(S,O1) * x(S,H1)^2 * x(O1,H1)", 8, {1, 2, 1}),
        row(470, 4, "x(O3,H3) * x(H1,H3)^2 * x(H3,H4)", 8, {1, 2, 1}),
        row(471, 4, "x(S,O1) * x(S,O3) * x(O1,H1)^2", 8, {1, 1, 2}),
        row(472, 4, "x(S,O1) * x(S,H1) * x(O1,H1)^2", 8, {1, 1, 2}),
        row(531, 4, "x(O3,H1) * x(O3,H3) * x(H2,H3)^2", 8, {1, 1, 2}),
        row(532, 4, "x(S,O1) * x(S,O3) * x(S,H1) * x(O1,H1)", 8, {1, 1, 1, 1}),
        row(533, 4, "x(S,O1) * x(S,O3) * x(O1,H1) * x(O3,H1)", 8, {1, 1, 1, 1}),
        row(727, 4, "x(O3,H1) * x(O3,H3) * x(H1,H2) * x(H1,H3)", 8, {1, 1, 1, 1}),
    };
    // From here on a row's position no longer follows from its element number: element 21 sits at
    // index 11. That is why the next step searches by number, and it needs the row for element 21
    // to be present, since the result of the search is dereferenced directly.
    f.elements.insert(f.elements.end(), further_rows.begin(), further_rows.end());
    // Element 21 is given whole; the other half of the product of classes 1
    // and 5 is not an element.
    std::find_if(f.elements.begin(), f.elements.end(), [](const ListedElement& e) { return e.element == 21; })
        ->members = {"x(S,O1) * x(O1,O3)", "x(S,O1) * x(O1,O4)", "x(S,O2) * x(O2,O3)", "x(S,O2) * x(O2,O4)"};
    // The product of the sums of elements 1 and 5 has 2 * 4 = 8 monomials. Element 21 holds four
    // of them, so the sum of the other four is that product minus element 21 and adds nothing new.
    f.not_elements = {"x(S,O1) * x(O2,O3)"};
    // Each entry gives a power, the first element of its run, and the classes whose members are
    // raised to that power, in run order. In the first, element 12 + 3 = 15 is the sum of squares
    // over the class of element 5. Classes 4 and 7 are absent because they have a single member,
    // whose square is already a product of lower choices.
    f.pure_powers = {
        {2, 12, {1, 2, 3, 5, 6, 8, 9, 10, 11}},
        {3, 66, {3, 5, 6, 8, 9, 11}},
        {4, 261, {3, 6, 8, 9, 11}},
    };
    // Maps orbit size to number of elements. The counts add up to 727, and weighted by size they
    // give the monomial total below: 2*1 + 12*2 + 100*4 + 377*8 + 236*16 = 7218.
    f.elements_by_orbit_size = {{1, 2}, {2, 12}, {4, 100}, {8, 377}, {16, 236}};
    f.monomials = 7218;
    return f;
}

namespace {

// Formats {2,1} as "(2,1)", for use in messages only.
std::string composition_text(const std::vector<int>& composition)
{
    std::string text = "(";
    for (std::size_t i = 0; i < composition.size(); ++i)
        text += (i ? "," : "") + std::to_string(composition[i]);
    return text + ")";
}

// Using a set makes the comparison of orbits independent of the order in which the table lists the
// members.
std::set<Monomial> member_set(const Cluster& cluster, const std::vector<std::string_view>& members)
{
    std::set<Monomial> set;
    for (const auto text : members) set.insert(cluster.parse(text));
    return set;
}

// Multiplies up from a default-constructed Monomial, which therefore has to act as the factor one
// in product. A power of 0 returns it unchanged.
Monomial power_of(const Monomial& m, int power)
{
    Monomial result;
    for (int i = 0; i < power; ++i) result = product(result, m);
    return result;
}

}  // namespace

// A wrong or absent value becomes an entry in the result, and the checks go on after it. Entries
// that would index outside the construction are reported and skipped, so a construction that is
// too short still yields a full list of differences.
std::vector<std::string> compare_with_figures(const Cluster& cluster, const Construction& construction,
                                              const Figures& figures)
{
    std::vector<std::string> differences;
    // Both sides are widened to long long so that container sizes and int counts go through one
    // comparison without mixing signed and unsigned values.
    const auto differ = [&](const std::string& what, long long found, long long listed) {
        if (found != listed)
            differences.push_back(what + ": " + std::to_string(found) + " where the figures give " +
                                  std::to_string(listed));
    };
    const auto& elements = construction.elements;
    const int element_count = static_cast<int>(elements.size());
    // Relies on the appended variables standing at the end of the elements: 58 - 1 = 57 walked
    // elements for the first table. Checks by composition stop at this count, the others run over
    // all elements.
    const int walked_count = element_count - static_cast<int>(cluster.appended.size());

    differ("group order", static_cast<long long>(cluster.group.size()), figures.group_order);

    for (std::size_t i = 0; i < figures.orbits_per_degree.size(); ++i) {
        const int d = static_cast<int>(i) + 1;
        if (d > static_cast<int>(construction.degrees.size())) {
            differences.push_back("degree " + std::to_string(d) + " was not walked");
            continue;
        }
        const DegreeSummary& summary = construction.degrees[i];
        differ("orbits of degree " + std::to_string(d), summary.orbits, figures.orbits_per_degree[i]);
        differ("decomposable dimension of degree " + std::to_string(d), summary.decomposable_dimension,
               figures.decomposable_dimension[i]);
    }
    // A table that leaves further_degree at 0 asks for no such check. Otherwise the degree must
    // have been walked and must have chosen nothing, which supports the claim that the list of
    // elements ends there.
    if (figures.further_degree > 0) {
        if (figures.further_degree > static_cast<int>(construction.degrees.size()))
            differences.push_back("degree " + std::to_string(figures.further_degree) + " was not walked");
        else
            differ("elements chosen at degree " + std::to_string(figures.further_degree),
                   construction.degrees[figures.further_degree - 1].chosen, 0);
    }

    // Counted from the elements themselves rather than from the degree summaries, so appended
    // variables are included. An element above the highest listed degree has no slot to count in
    // and is reported on its own.
    std::vector<int> per_degree(figures.elements_per_degree.size(), 0);
    for (const auto& e : elements) {
        if (e.degree > static_cast<int>(per_degree.size()))
            differences.push_back("an element of degree " + std::to_string(e.degree) + " is chosen");
        else
            ++per_degree[e.degree - 1];
    }
    for (std::size_t i = 0; i < per_degree.size(); ++i)
        differ("elements of degree " + std::to_string(i + 1), per_degree[i], figures.elements_per_degree[i]);

    // Choices by composition, and the elements they occupy.
    std::map<std::pair<int, std::vector<int>>, std::vector<int>> chosen_by_composition;
    // The element numbers are added in ascending order, so front() and back() of each list are the
    // lowest and highest element of that composition. The checks on runs below depend on this.
    for (int k = 0; k < walked_count; ++k)
        chosen_by_composition[{elements[k].degree, elements[k].composition}].push_back(k + 1);
    for (const auto& listed : figures.compositions) {
        const std::string what = "degree " + std::to_string(listed.degree) + " composition " +
                                 composition_text(listed.composition);
        const auto found = chosen_by_composition.find({listed.degree, listed.composition});
        // A listed composition that was not chosen at all becomes an empty list, which reports a
        // count of 0 and keeps front() and back() from being called on it.
        const std::vector<int> chosen = found == chosen_by_composition.end() ? std::vector<int>{} : found->second;
        differ("elements of " + what, static_cast<long long>(chosen.size()), listed.count);
        if (listed.first_element > 0 && !chosen.empty()) {
            differ("first element of " + what, chosen.front(), listed.first_element);
            differ("last element of " + what, chosen.back(), listed.last_element);
            // The numbers ascend strictly, so they form one unbroken run exactly when last - first
            // + 1 equals their count, as in 106 - 72 + 1 = 35 for degree 3, composition (2,1).
            differ("elements of " + what + " not in one run", chosen.back() - chosen.front() + 1,
                   static_cast<long long>(chosen.size()));
        }
    }
    // The opposite direction of the loop above: it finds compositions that were chosen but have no
    // entry in the table, which the loop over listed entries cannot notice.
    for (const auto& [composition_key, chosen] : chosen_by_composition) {
        const auto& key = composition_key;  // clang 14 cannot capture a structured binding
        const bool listed = std::any_of(figures.compositions.begin(), figures.compositions.end(),
                                        [&](const CompositionCount& c) {
                                            return c.degree == key.first && c.composition == key.second;
                                        });
        if (!listed)
            differences.push_back(std::to_string(chosen.size()) + " elements of composition " +
                                  composition_text(key.second) + ", which the figures do not list");
    }

    for (const auto& listed : figures.elements) {
        const std::string what = "element " + std::to_string(listed.element);
        if (listed.element < 1 || listed.element > element_count) {
            differences.push_back(what + " does not exist");
            continue;
        }
        const Element& e = elements[listed.element - 1];
        differ(what + " degree", e.degree, listed.degree);
        differ(what + " orbit size", static_cast<long long>(e.members.size()), listed.orbit_size);
        // Compared as parsed monomials, not as text; the text serves only for the message.
        if (!(e.representative() == cluster.parse(listed.representative)))
            differences.push_back(what + " has representative " + cluster.format(e.representative()) +
                                  " where the figures give " + std::string(listed.representative));
        if (!listed.composition.empty() && e.composition != listed.composition)
            differences.push_back(what + " has composition " + composition_text(e.composition) +
                                  " where the figures give " + composition_text(listed.composition));
        if (!listed.members.empty() &&
            std::set<Monomial>(e.members.begin(), e.members.end()) != member_set(cluster, listed.members))
            differences.push_back(what + " is not the orbit the figures list");
    }

    // Rebuilds each expected orbit by raising the members of a degree-1 class to the power, then
    // requires the element at that place in the run to have the same members. This ties the
    // elements of a run to their classes without listing their orbits in the table.
    for (const auto& run : figures.pure_powers)
        for (std::size_t i = 0; i < run.class_elements.size(); ++i) {
            const int k = run.first_element + static_cast<int>(i);
            const std::string what = "element " + std::to_string(k);
            if (k > element_count || run.class_elements[i] > element_count) {
                differences.push_back(what + " does not exist");
                continue;
            }
            std::set<Monomial> powers;
            for (const auto& m : elements[run.class_elements[i] - 1].members) powers.insert(power_of(m, run.power));
            if (std::set<Monomial>(elements[k - 1].members.begin(), elements[k - 1].members.end()) != powers)
                differences.push_back(what + " is not the sum of power " + std::to_string(run.power) +
                                      " over the class of element " + std::to_string(run.class_elements[i]));
        }

    // An orbit is determined by any one of its members, so finding this monomial among an
    // element's members is enough to show that the excluded orbit sum was chosen, whichever member
    // is the representative.
    for (const auto text : figures.not_elements) {
        const Monomial m = cluster.parse(text);
        for (int k = 0; k < element_count; ++k)
            if (std::find(elements[k].members.begin(), elements[k].members.end(), m) != elements[k].members.end())
                differences.push_back("the orbit sum of " + std::string(text) + " is element " +
                                      std::to_string(k + 1) + ", which the figures exclude");
    }

    if (!figures.elements_by_orbit_size.empty()) {
        // Two passes are needed: the first compares the sizes that occur, taking an unlisted size
        // as an expected 0, and the second reports listed sizes that do not occur. A size present
        // on both sides is handled only in the first.
        std::map<int, int> by_size;
        for (const auto& e : elements) ++by_size[static_cast<int>(e.members.size())];
        for (const auto& [size, count] : by_size)
            differ("elements of orbit size " + std::to_string(size), count,
                   figures.elements_by_orbit_size.count(size) ? figures.elements_by_orbit_size.at(size) : 0);
        for (const auto& [size, count] : figures.elements_by_orbit_size)
            if (!by_size.count(size)) differ("elements of orbit size " + std::to_string(size), 0, count);
    }

    // A total over all elements, appended ones included, which also covers the orbit sizes of
    // elements that the table does not list singly.
    long long monomials = 0;
    for (const auto& e : elements) monomials += static_cast<long long>(e.members.size());
    differ("monomials in all orbit sums", monomials, figures.monomials);
    return differences;
}

}  // namespace invariants
