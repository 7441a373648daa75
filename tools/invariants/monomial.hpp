// Monomials in the distance variables, as sorted lists of variable indices.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace invariants {

// The highest total degree the generator ever forms (the dimer walk is
// carried one degree past its highest element degree, as a check).
inline constexpr int max_monomial_degree = 8;

// A monomial x_f[0] * x_f[1] * ... with its factors' variable indices
// (0-based) in ascending order; a power repeats its index.
struct Monomial {
    std::array<std::uint8_t, max_monomial_degree> factors{};
    int degree = 0;

    friend bool operator==(const Monomial& a, const Monomial& b)
    {
        return a.degree == b.degree &&
               std::equal(a.factors.begin(), a.factors.begin() + a.degree, b.factors.begin());
    }
    friend bool operator<(const Monomial& a, const Monomial& b)
    {
        return std::lexicographical_compare(a.factors.begin(), a.factors.begin() + a.degree,
                                            b.factors.begin(), b.factors.begin() + b.degree);
    }
};

inline Monomial monomial_from_factors(std::vector<int> factors)
{
    std::sort(factors.begin(), factors.end());
    Monomial m;
    m.degree = static_cast<int>(factors.size());
    for (int i = 0; i < m.degree; ++i) m.factors[i] = static_cast<std::uint8_t>(factors[i]);
    return m;
}

inline Monomial product(const Monomial& a, const Monomial& b)
{
    Monomial m;
    m.degree = a.degree + b.degree;
    std::merge(a.factors.begin(), a.factors.begin() + a.degree, b.factors.begin(),
               b.factors.begin() + b.degree, m.factors.begin());
    return m;
}

// The image of a monomial under a permutation of the variables.
inline Monomial permuted(const Monomial& m, const std::vector<int>& variable_image)
{
    Monomial image;
    image.degree = m.degree;
    for (int i = 0; i < m.degree; ++i)
        image.factors[i] = static_cast<std::uint8_t>(variable_image[m.factors[i]]);
    std::sort(image.factors.begin(), image.factors.begin() + image.degree);
    return image;
}

inline bool contains(const Monomial& m, int variable)
{
    return std::find(m.factors.begin(), m.factors.begin() + m.degree, variable) !=
           m.factors.begin() + m.degree;
}

// m / x_variable; m must contain the variable.
inline Monomial divided(const Monomial& m, int variable)
{
    Monomial q;
    q.degree = m.degree - 1;
    const auto* at = std::find(m.factors.begin(), m.factors.begin() + m.degree, variable);
    std::copy(m.factors.begin(), at, q.factors.begin());
    std::copy(at + 1, m.factors.begin() + m.degree, q.factors.begin() + (at - m.factors.begin()));
    return q;
}

struct MonomialHash {
    std::size_t operator()(const Monomial& m) const
    {
        std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(m.degree);
        for (int i = 0; i < m.degree; ++i) h = (h ^ m.factors[i]) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

}  // namespace invariants
