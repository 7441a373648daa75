/*
 * Evaluates one configuration's energies and dipoles in turn from its geometries and leaves their
 * combination to results_record.
 */
#include "term_sums.hpp"

#include "dipole_terms.hpp"
#include "energy_terms.hpp"

namespace so2w {

ResultsRecord evaluate_configuration_term_by_term(std::span<const double, 27> cluster,
                                                  std::span<const double, 18> dimer_a,
                                                  std::span<const double, 18> dimer_b)
{
    // The cluster's first nine coordinates serve as the monomer, so it must begin with S, O1, O2.
    // The dimers are not cut from the cluster; the caller must pass geometries that match it.
    const std::span<const double, 9> monomer = cluster.first<9>();
    const double one_body = f(monomer);
    const double a = f2b(dimer_a);
    const double b = f2b(dimer_b);
    const double three_body = f3b(cluster);
    std::array<double, 3> one_body_dipole{};
    dms_so2(monomer, one_body_dipole);
    std::array<double, 3> p{};
    std::array<double, 3> q{};
    dms2b_so3h2(dimer_a, p);
    dms2b_so3h2(dimer_b, q);
    std::array<double, 3> three_body_dipole{};
    dms3b_so4h4(cluster, three_body_dipole);
    return results_record(one_body, a, b, three_body, one_body_dipole, p, q, three_body_dipole);
}

}  // namespace so2w
