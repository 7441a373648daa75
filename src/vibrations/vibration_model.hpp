// The model that the vibrational analysis and the dynamics work on: the
// monomer or the cluster surface (energy, gradient, dipole and its
// Jacobian), an optional term of the caller's added to it, the units the
// caller's numbers are in, and the atomic masses.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace so2w {

// Physical constants (SI, exact or CODATA 2018).
namespace constants {
inline constexpr double speed_of_light = 299792458.0;               // m/s
inline constexpr double avogadro = 6.02214076e23;                   // 1/mol
inline constexpr double boltzmann = 1.380649e-23;                   // J/K
inline constexpr double planck = 6.62607015e-34;                    // J s
inline constexpr double vacuum_permittivity = 8.8541878128e-12;     // F/m
inline constexpr double atomic_mass_unit = 1.66053906660e-27;       // kg
inline constexpr double elementary_charge = 1.602176634e-19;        // C
inline constexpr double bohr_radius = 5.29177210903e-11;            // m
inline constexpr double hartree_energy = 4.3597447222071e-18;       // J
}  // namespace constants

// What one unit of the caller's lengths, energies and dipoles is in SI.
// Nothing is assumed: the surface returns numbers in whatever units its
// networks were trained in, and the caller states them. Times are always in
// femtoseconds and masses in unified atomic mass units (u).
struct Units {
    double length_m;   // metres per length unit of the coordinates
    double energy_j;   // joules per energy unit
    double dipole_cm;  // coulomb-metres per dipole unit
};

// The common units.
namespace units {
inline constexpr double angstrom = 1e-10;
inline constexpr double bohr = constants::bohr_radius;
inline constexpr double electronvolt = constants::elementary_charge;
inline constexpr double hartree = constants::hartree_energy;
inline constexpr double kcal_per_mol = 4184.0 / constants::avogadro;
inline constexpr double debye = 1e-21 / constants::speed_of_light;
inline constexpr double electron_angstrom = constants::elementary_charge * 1e-10;
inline constexpr double atomic_dipole = constants::elementary_charge * constants::bohr_radius;  // e bohr
}  // namespace units

// Most-abundant-isotope masses in u.
namespace masses {
inline constexpr double sulfur = 31.97207;
inline constexpr double oxygen = 15.99491;
inline constexpr double hydrogen = 1.00783;
}  // namespace masses

// Which surface: the SO2 monomer (atoms S, O1, O2) or the cluster (S, O1,
// O2, O3, O4, H1, H2, H3, H4).
enum class System { monomer, cluster };

std::size_t atom_count(System system);
// The most-abundant-isotope masses of the system's atoms, in atom order.
std::vector<double> default_masses(System system);

// A term of the caller's added to the surface. Called with the geometry
// (3 N coordinates), it sets energy, fills gradient (3 N, dE/dx) and dipole
// (3), all in the stated units. When dipole_jacobian is not empty (3 x 3 N,
// d dipole[a] / d x[j] at a + 3 j) the term may fill it and return true; if
// it returns false the Jacobian is formed by central differences of its
// dipole. The return value is ignored when no Jacobian is asked for. Called
// from several threads at once when dynamics run on several threads.
using ExtraTerm = std::function<bool(std::span<const double> geometry, double& energy,
                                     std::span<double> gradient, std::span<double, 3> dipole,
                                     std::span<double> dipole_jacobian)>;

// The central differences of the Hessian and of an extra term's dipole
// Jacobian: f(x +- h), error O(h^2); or f(x +- h) and f(x +- 2 h), error O(h^4).
enum class Stencil { two_point = 2, four_point = 4 };

// The caller's full model: a surface, an optional extra term, the units.
struct VibrationModel {
    System system = System::monomer;
    Units units{};
    ExtraTerm extra;  // may be empty
};

// Energy and gradient (3 N) of the model at one geometry.
double model_energy_gradient(const VibrationModel& model, std::span<const double> geometry,
                             std::span<double> gradient);

// Energies and gradients of many geometries (3 N coordinates each, one after
// the other); the cluster surface evaluates them as one batch.
void model_energies_gradients(const VibrationModel& model, std::span<const double> geometries,
                              std::span<double> energies, std::span<double> gradients);

// The total dipole of the model (the surface's terms and the extra term).
std::array<double, 3> model_dipole(const VibrationModel& model, std::span<const double> geometry);

// The total dipole and its 3 x 3 N Jacobian (d dipole[a] / d x[j] at a + 3 j);
// the extra term's Jacobian by central differences of step `step` (length
// units) with `stencil` when the term gives none.
std::array<double, 3> model_dipole_jacobian(const VibrationModel& model, std::span<const double> geometry,
                                            std::span<double> jacobian, double step,
                                            Stencil stencil = Stencil::two_point);

// Throws so2w::Error naming `caller` unless the geometry has the system's
// 3 N coordinates and the masses (when given) one positive value per atom.
void check_model_inputs(const char* caller, const VibrationModel& model, std::span<const double> geometry,
                        std::span<const double> masses);

}  // namespace so2w
