// How the terms of one configuration combine: the results record, with the
// two-body energy and dipole summed over both waters, and the total energy.
// Written once, so that every path adds in the same order.
#pragma once

#include <array>
#include <span>

namespace so2w {

// The twelve values of one results record, in file order: the one-, two-
// and three-body energies, then the one-, two- and three-body dipoles.
using ResultsRecord = std::array<double, 12>;

inline ResultsRecord results_record(double one_body, double two_body_a, double two_body_b, double three_body,
                                    const std::array<double, 3>& one_body_dipole,
                                    const std::array<double, 3>& two_body_dipole_a,
                                    const std::array<double, 3>& two_body_dipole_b,
                                    const std::array<double, 3>& three_body_dipole)
{
    return {one_body,
            two_body_a + two_body_b,
            three_body,
            one_body_dipole[0],
            one_body_dipole[1],
            one_body_dipole[2],
            two_body_dipole_a[0] + two_body_dipole_b[0],
            two_body_dipole_a[1] + two_body_dipole_b[1],
            two_body_dipole_a[2] + two_body_dipole_b[2],
            three_body_dipole[0],
            three_body_dipole[1],
            three_body_dipole[2]};
}

// E = (one-body + (two-body A + two-body B)) + three-body.
inline double total_energy(double one_body, double two_body_a, double two_body_b, double three_body)
{
    return (one_body + (two_body_a + two_body_b)) + three_body;
}

// The same totals from a results record, whose two-body terms are summed
// already: the total energy, and the total dipole component by component.
inline double record_total_energy(std::span<const double, 12> record) { return (record[0] + record[1]) + record[2]; }
inline std::array<double, 3> record_total_dipole(std::span<const double, 12> record)
{
    return {(record[3] + record[6]) + record[9], (record[4] + record[7]) + record[10], (record[5] + record[8]) + record[11]};
}

// The results record of one configuration with each term evaluated on its
// own through the geometry entry points, in the order f, f2b (A), f2b (B),
// f3b, dms_so2, dms2b_so3h2 (A), dms2b_so3h2 (B), dms3b_so4h4. It gives the
// results file's bits, as evaluate_configuration (batch.hpp) does: both
// paths add in the same order and call no BLAS.
ResultsRecord evaluate_configuration_term_by_term(std::span<const double, 27> cluster,
                                                  std::span<const double, 18> dimer_a,
                                                  std::span<const double, 18> dimer_b);

}  // namespace so2w
