// Harmonic vibrational analysis of the monomer or the cluster model at one
// geometry: the Hessian by central differences of the analytic gradients,
// mass weighting, translations and (at a stationary point) rotations
// projected out, normal modes, harmonic frequencies, reduced masses and
// infrared intensities from the dipole Jacobian.
//
// Arrays are plain and sized by the atom count N: a geometry is 3 N
// coordinates atom after atom, matrices are stored column by column, a set
// of modes is one array of 3 N values per mode.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "vibration_model.hpp"

namespace so2w {

struct HarmonicOptions {
    // Masses in u, one per atom; empty: the most-abundant isotopes
    // (default_masses). Any masses may be given (deuterium, say).
    std::vector<double> masses;
    // The displacement of the central differences, in length units; 0: the
    // default of 1e-4 angstrom in the caller's length unit.
    double step = 0.0;
    Stencil stencil = Stencil::two_point;
    // The largest atom gradient norm (energy / length) at which the geometry
    // still counts as stationary; 0: 1e-3 eV/angstrom in the caller's units.
    double stationary_gradient = 0.0;
    // Project the rotations out even where the geometry is not stationary
    // (where they are not exact zero modes): the dynamics' sampling wants the
    // 3 N - 6 internal modes wherever it starts.
    bool project_rotations_anywhere = false;
};

struct HarmonicAnalysis {
    std::size_t atoms = 0;
    std::vector<double> masses;        // u, the masses used
    double energy = 0.0;               // the model's energy at the geometry
    std::vector<double> gradient;      // 3 N, energy / length
    std::array<double, 3> dipole{};    // the model's total dipole
    std::vector<double> hessian;       // 3 N x 3 N, energy / length^2, symmetrised
    // The 3 N eigenvalues of the mass-weighted Hessian with the external
    // modes projected out, ascending, in energy / (length^2 u): the
    // external ones are zero to rounding.
    std::vector<double> projected_eigenvalues;
    std::size_t external_modes = 0;    // 6, 5 for a linear geometry, 3 with the rotations kept
    std::size_t vibrations = 0;        // 3 N - external_modes
    // Per vibration, in ascending order of the eigenvalue: the harmonic
    // wavenumber in cm^-1, negative for an imaginary frequency (a negative
    // eigenvalue -|l| is reported as -sqrt(|l|) in cm^-1, so imaginary modes
    // come first and none is dropped); the reduced mass 1 / sum_i x_i^2 in u
    // of the unit mass-weighted mode; the infrared intensity in km/mol.
    std::vector<double> wavenumbers_cm;
    std::vector<double> reduced_masses_u;
    std::vector<double> intensities_km_mol;
    std::vector<double> eigenvalues;        // per vibration, energy / (length^2 u)
    std::vector<double> normal_modes;       // 3 N per vibration: the orthonormal mass-weighted modes l
    std::vector<double> displacements;      // 3 N per vibration: x_i = l_i / sqrt(m_i), normalised to length 1
    std::vector<double> dipole_derivatives; // 3 per vibration: d dipole / dQ, dipole / (length sqrt(u))
    double step = 0.0;                      // the displacement used, length units
    Stencil stencil = Stencil::two_point;   // the stencil used
    // The largest atom gradient norm, energy / length, and whether it is
    // within options.stationary_gradient. Where it is not, the rotations are
    // not projected out (external_modes 3: translations only) unless asked.
    double largest_gradient = 0.0;
    bool stationary = true;
    bool rotations_projected = true;
    bool linear = false;                    // the whole geometry is linear (5 external modes)
    // Empty when the intensities were computed; otherwise why they were left
    // out (a linear or near-linear SO2, whose dipole has no derivative), and
    // intensities_km_mol and dipole_derivatives are then empty.
    std::string intensities_omitted;
};

// The full analysis. Throws so2w::Error when the geometry does not have the
// system's 3 N coordinates, a mass is not positive, a unit is not stated, the
// step or the threshold is negative or not finite, or the stencil is unknown.
HarmonicAnalysis harmonic_analysis(const VibrationModel& model, std::span<const double> geometry,
                                   const HarmonicOptions& options = {});

// The Hessian (3 N x 3 N, symmetrised) by central differences of the
// model's gradient with displacement `step`, all 6 N (two-point) or 12 N
// (four-point) displaced geometries evaluated as one batch.
std::vector<double> gradient_difference_hessian(const VibrationModel& model, std::span<const double> geometry,
                                                double step, Stencil stencil = Stencil::two_point);

// An orthonormal basis (3 N per vector) of the mass-weighted translations
// and, when `rotations`, the rigid rotations about the centre of mass: 6
// vectors, 5 for a linear geometry (a rotation whose vector vanishes to 1e-5
// of the largest), 3 without rotations.
std::vector<double> external_basis(std::span<const double> geometry, std::span<const double> masses,
                                   bool rotations = true);

// The O-S-O angle of the SO2 (atoms 0, 1, 2 of either system) in degrees;
// NaN where it is undefined (an O on the S, or coordinates not finite).
double so2_angle_degrees(std::span<const double> geometry);

// Why harmonic_analysis leaves the intensities out at this geometry, one
// line: the SO2 within 0.1 degrees of linear (or its angle undefined).
// Empty where the intensities are given.
std::string intensities_omitted_reason(std::span<const double> geometry);

// The wavenumber in cm^-1 of a mass-weighted Hessian eigenvalue in
// energy / (length^2 u), negative for a negative eigenvalue.
double wavenumber_cm(double eigenvalue, const Units& units);

// The intensity in km/mol, N_A / (12 eps0 c^2) |d dipole / dQ|^2, of a
// squared dipole derivative in dipole^2 / (length^2 u).
double intensity_km_mol(double squared_dipole_derivative, const Units& units);

}  // namespace so2w
