// One bead of a path-integral or dynamics engine evaluated on the cluster
// surface: positions in bohr in, energy (hartree), forces (hartree/bohr),
// virial (hartree) and, when asked for, the three terms' energies and
// dipoles (e·bohr) out, through the library's single-configuration path.
//
// The networks' units are stated by the caller (Å, eV and e·Å per unit);
// atomic units are those of CODATA 2018 (vibration_model.hpp): 1 bohr =
// 0.529177210903 Å, 1 hartree = 27.211386245988 eV.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "threads.hpp"
#include "xyz_file.hpp"

namespace so2w {

// The networks' units: Å per length unit, eV per energy unit, e·Å per
// dipole unit (as so2w's --extxyz takes them). Each positive and finite.
struct NetworkUnits {
    double length = 1.0;
    double energy = 1.0;
    double dipole = 1.0;
};

// CODATA 2018, from the project's constants.
double bohr_in_angstrom();
double hartree_in_electronvolt();

struct BeadResult {
    double energy = 0.0;               // hartree
    std::array<double, 27> forces{};   // hartree/bohr, in the order of the positions
    // The configurational virial W_ab = sum_i r_ia F_ib (hartree), row by row.
    std::array<double, 9> virial{};
    // With terms only (otherwise left as they were):
    std::array<double, 3> dipole{};                   // the total, e·bohr
    std::array<double, 3> term_energies{};            // one-, two-, three-body, hartree
    std::array<std::array<double, 3>, 3> term_dipoles{};  // one-, two-, three-body, e·bohr
};

class BeadEvaluator {
public:
    // `terms`: also the terms' energies and dipoles. `threads` (1 or more):
    // with terms and two threads or more, the forces and the terms are
    // evaluated side by side. Throws so2w::Error for units that are not
    // positive and finite.
    BeadEvaluator(const NetworkUnits& units, AtomOrder order, bool terms, unsigned threads);
    ~BeadEvaluator();
    BeadEvaluator(const BeadEvaluator&) = delete;
    BeadEvaluator& operator=(const BeadEvaluator&) = delete;

    // positions: nine atoms x, y, z in bohr, in the evaluator's atom order.
    // Allocates nothing.
    void evaluate(std::span<const double, 27> positions, BeadResult& result);

    bool terms() const { return terms_; }

private:
    void evaluate_forces(BeadResult& result);
    void evaluate_terms(BeadResult& result);

    AtomOrder order_;
    bool terms_;
    double length_factor_;  // bohr to the networks' length unit
    double energy_factor_;  // the networks' energy unit to hartree
    double force_factor_;   // the networks' force unit to hartree/bohr
    double dipole_factor_;  // the networks' dipole unit to e·bohr
    std::array<double, 27> cluster_{};  // the positions in cluster order, networks' length unit
    std::unique_ptr<TaskPool> pool_;
};

// The extra string of the force reply: one line of JSON, {"dipole": [x, y,
// z], "energies": {"one_body": ..., "two_body": ..., "three_body": ...},
// "dipoles": {"one_body": [...], ...}}, in hartree and e·bohr, each number
// its shortest round-trip decimal (null where not finite). Writes into text
// and returns the length; the buffer of extras_capacity always suffices.
inline constexpr std::size_t extras_capacity = 1024;
std::size_t write_extras_json(const BeadResult& result, std::span<char, extras_capacity> text);

}  // namespace so2w
