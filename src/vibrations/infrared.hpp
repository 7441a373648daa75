// The infrared spectrum from dipole time series: the autocorrelation of the
// dipole fluctuation, averaged over trajectories, a Hann window over the
// lags, its Fourier transform, times the square of the wavenumber (the
// spectrum of the dipole's time derivative) and optionally a quantum
// correction factor.
//
//   C(k)  = 1/N sum_t sum_a d_a(t) d_a(t + k),  d = dipole - its mean over the series
//   S(nu) = dt sum_{|k| < N} w(k) C(|k|) cos(2 pi nu k dt),  w(k) = cos^2(pi k / (2 N))
//   I(nu) = nu^2 S(nu) Q(nu),  x = h c nu / (k T),
//   Q = 1 (none), x / (1 - exp(-x)) (harmonic) or 2 / (1 + exp(-x)) (standard)
//
// nu is the wavenumber in cm^-1. The intensities are a line shape in
// dipole^2 fs cm^-2, on no absolute scale.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "dynamics.hpp"

namespace so2w {

// The factor that takes a classical correlation's spectrum to a quantum
// one's. Both corrections obey detailed balance, Q(x) / Q(-x) = exp(x).
enum class QuantumCorrection {
    none,      // the classical line shape
    // times x / (1 - exp(-x)): exact for a dipole linear in the coordinates
    // of harmonic oscillators sampled classically (the classical correlation
    // is then the quantum one's Kubo transform)
    harmonic,
    // times 2 / (1 + exp(-x)), at most 2: exact for the same system sampled
    // from its Wigner distribution (the classical correlation is then the
    // real, symmetrised part of the quantum one)
    standard,
};

struct SpectrumOptions {
    double time_step_fs = 0.0;  // between two records of a series
    QuantumCorrection correction = QuantumCorrection::none;
    double temperature_k = 0.0;  // of the trajectories, for a correction
};

struct Spectrum {
    // 0 up to the Nyquist wavenumber 1 / (2 c dt). The autocorrelation is
    // padded with zeros to a power of two P >= 2 N, so the axis is spaced by
    // 1 / (c P dt), at most half the resolution.
    std::vector<double> wavenumbers_cm;
    std::vector<double> intensities;
    double resolution_cm = 0.0;     // 1 / (c N dt), the inverse of the series' length
    std::vector<double> autocorrelation;  // C(k), k = 0 .. N - 1, averaged over the series
};

// The spectrum of `series` dipole series of `records` records each
// (series x records x 3 values, one series after the other). Throws
// so2w::Error when the sizes disagree, fewer than 2 records are given, the
// time step is not positive or a correction lacks a positive temperature.
Spectrum ir_spectrum(std::span<const double> dipoles, std::size_t series, std::size_t records,
                     const SpectrumOptions& options);

// The same over the dipoles of trajectories of one length, with their
// record interval as the time step.
Spectrum ir_spectrum(const std::vector<Trajectory>& trajectories, QuantumCorrection correction,
                     double temperature_k);

// The harmonic quantum correction factor x / (1 - exp(-x)), x = h c nu / (k T), 1 at nu = 0.
double harmonic_quantum_correction(double wavenumber_cm, double temperature_k);

// The standard quantum correction factor 2 / (1 + exp(-x)), x = h c nu / (k T), 1 at nu = 0.
double standard_quantum_correction(double wavenumber_cm, double temperature_k);

// The factor of `correction` at the wavenumber: 1 for none.
double quantum_correction_factor(QuantumCorrection correction, double wavenumber_cm, double temperature_k);

}  // namespace so2w
