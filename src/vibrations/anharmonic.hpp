// Anharmonic vibrational levels by second-order vibrational perturbation
// theory (VPT2) at a minimum of the model: cubic and semi-diagonal quartic
// force constants in dimensionless normal coordinates from central
// differences of Hessians along the normal modes, the anharmonic constants
// x_ij (cubic, quartic and Coriolis terms), fundamentals, overtones,
// combinations and the zero-point energy, with Fermi resonances treated by
// deperturbation and diagonalisation of the coupled states (GVPT2).
//
// Conventions: q_i = (w_i / hbar)^(1/2) Q_i with Q the mass-weighted normal
// coordinate; V / (h c) = sum_i w_i q_i^2 / 2 + (1/6) sum phi_ijk q_i q_j q_k
// + (1/24) sum phi_ijkl q_i q_j q_k q_l, all in cm^-1. Matrices column by
// column: element (i, j) of an m x m matrix at i + m j, of the m^3 cubic
// constants at i + m j + m^2 k, and the Coriolis constants zeta^a_ij at
// i + m j + m^2 a.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "harmonic.hpp"
#include "vibration_model.hpp"

namespace so2w {

struct AnharmonicOptions {
    HarmonicOptions harmonic;       // masses, step and stencil of the Hessians, stationary threshold
    // The displacement along each dimensionless normal coordinate of the
    // differences of the Hessians; 0: the default, 0.01 (see anharmonic.cpp).
    double step = 0.0;
    // The largest |gap| in cm^-1 at which two states may be in resonance;
    // 0: the default, 200 cm^-1. A pair within the gap is resonant when the
    // Martin estimate of its second-order term is at least 1 cm^-1 too.
    double resonance_gap_cm = 0.0;
};

enum class ResonanceKind {
    fermi_one,         // 2 w_i ~ w_k (i == j)
    fermi_two,         // w_i + w_j ~ w_k
    darling_dennison,  // 2 w_i ~ 2 w_j (not produced yet)
};

struct Resonance {
    ResonanceKind kind;
    std::size_t i, j, k;  // the modes: w_i + w_j ~ w_k
    double gap_cm;        // w_i + w_j - w_k
    double coupling_cm;   // <1_k|H|1_i 1_j>, or <1_k|H|2_i> for fermi_one
};

struct AnharmonicAnalysis {
    HarmonicAnalysis harmonic;                    // at the reference geometry (a minimum)
    std::size_t modes = 0;                        // m vibrations
    std::vector<double> wavenumbers_cm;           // m, the harmonic w_i used
    std::vector<double> cubic_cm;                 // m^3, phi_ijk, symmetrised
    std::vector<double> quartic_cm;               // m x m, phi_iijj, symmetrised
    std::vector<double> rotational_constants_cm;  // 3: A >= B >= C at the reference geometry
    std::vector<double> coriolis;                 // 3 x m x m, zeta^a_ij in the principal axes of A, B, C
    std::vector<double> x_cm;                     // m x m, symmetric; deperturbed where resonant
    std::vector<double> fundamentals_cm;          // m, after the resonant blocks are diagonalised
    std::vector<double> overtones_cm;             // m, 2 quanta in mode i
    std::vector<double> combinations_cm;          // m x m, i + j (i != j), 0 on the diagonal
    double zero_point_cm = 0.0;                   // sum w / 2 + sum_{i<=j} x_ij / 4 + G0
    double zero_point_constant_cm = 0.0;          // G0
    std::vector<Resonance> resonances;
    std::vector<bool> resonant;    // m: the fundamental came from a resonant block
    // m: |nu_i - w_i| > 0.1 w_i, or near-free: w_i below 50 cm^-1 or its
    // quartic well not bound (phi_iiii < -0.6 w_i, a barrier below 5 w_i / 2)
    std::vector<bool> unreliable;
    std::size_t evaluations = 0;   // gradient evaluations used
};

// The analysis at `geometry`, which must be a minimum. Throws so2w::Error
// ("VPT2 needs a minimum: ...") at a geometry that is not stationary, a linear
// geometry or SO2, or one with an imaginary or zero mode; and as
// harmonic_analysis does for bad inputs.
AnharmonicAnalysis anharmonic_analysis(const VibrationModel& model, std::span<const double> geometry,
                                       const AnharmonicOptions& options = {});

// VPT2 from given constants (the levels part of anharmonic_analysis): the
// harmonic wavenumbers (m, positive), the cubic (m^3) and semi-diagonal
// quartic (m x m) constants, the rotational constants (3) and the Coriolis
// constants (3 x m x m), all in cm^-1 as above; empty rotational and
// Coriolis constants leave the Coriolis terms out. `harmonic` of the result
// is empty, `evaluations` 0.
AnharmonicAnalysis vpt2_levels(std::span<const double> wavenumbers_cm, std::span<const double> cubic_cm,
                               std::span<const double> quartic_cm, std::span<const double> rotational_constants_cm,
                               std::span<const double> coriolis, double resonance_gap_cm = 0.0);

}  // namespace so2w
