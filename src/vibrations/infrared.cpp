/*
 * Each Cartesian component of each dipole series has its mean removed and is autocorrelated
 * through a zero-padded transform, and the results accumulate in one array of lags. That array is
 * averaged, windowed, mirrored into an even sequence and transformed once more, and its real part,
 * scaled by the squared wavenumber and the chosen correction, gives the intensities. The
 * trajectory overload concatenates its input and hands it to the span overload, which holds the
 * checks on record count, time step and temperature. No state is kept between calls.
 */
#include "infrared.hpp"

#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "error.hpp"

namespace so2w {

namespace {

// Metres per second times 100 cm/m times 1e-15 s/fs, about 2.998e-5 cm of light path per
// femtosecond. Dividing 1 by this times a duration in fs gives cm^-1: 1000 records 1 fs apart
// resolve about 33.4 cm^-1.
constexpr double centimetres_per_fs = constants::speed_of_light * 100.0 * 1e-15;

// An in-place iterative radix-2 fast Fourier transform (sign -1 forward, +1
// backward, unnormalised) of a power-of-two length. Written here because the
// dependencies offer no FFT library; the autocorrelation and the transform
// of long series need N log N rather than N^2.
void fft(std::vector<std::complex<double>>& data, int sign)
{
    const std::size_t n = data.size();
    // Reorders the data into bit-reversed positions, which the in-place butterflies below expect.
    // j is the reversal of i, kept up to date by adding one from the top bit downwards: for n = 8,
    // i = 1, 2, 3 gives j = 4, 2, 6. The test i < j swaps each pair once; without it a second swap
    // would undo the first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // Merges transforms of length / 2 into transforms of twice the size. Both inputs are copied
    // out before either slot is overwritten.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = sign * 2.0 * std::numbers::pi / static_cast<double>(length);
        for (std::size_t start = 0; start < n; start += length)
            for (std::size_t k = 0; k < length / 2; ++k) {
                // Each twiddle from its angle, not by repeated products, to keep rounding small.
                const std::complex<double> twiddle = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = twiddle * data[start + k + length / 2];
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
            }
    }
}

// Adds sum_t d(t) d(t + k), k = 0 .. N - 1, of one component of one series
// (stride 3 through the records) to sums.
void add_autocorrelation(std::span<const double> series, std::size_t component, std::size_t records,
                         std::vector<double>& sums)
{
    double mean = 0.0;
    for (std::size_t t = 0; t < records; ++t) mean += series[3 * t + component];
    mean /= static_cast<double>(records);
    // A transform correlates circularly, so at least N zeros follow the N records: for lags below
    // N the products that wrap around then meet only zeros. 5 records use a buffer of 16.
    std::vector<std::complex<double>> data(std::bit_ceil(2 * records), 0.0);
    for (std::size_t t = 0; t < records; ++t) data[t] = series[3 * t + component] - mean;
    fft(data, -1);
    // The inverse transform of the squared magnitudes is the autocorrelation. Neither transform is
    // normalised, so the pair multiplies by the buffer size, which is divided out below.
    for (auto& value : data) value = std::norm(value);
    fft(data, 1);
    const double normalisation = 1.0 / static_cast<double>(data.size());
    for (std::size_t k = 0; k < records; ++k) sums[k] += data[k].real() * normalisation;
}

// x = h c nu / (k T).
double reduced_wavenumber(double wavenumber_cm, double temperature_k)
{
    return constants::planck * constants::speed_of_light * 100.0 * wavenumber_cm /
           (constants::boltzmann * temperature_k);
}

}  // namespace

double harmonic_quantum_correction(double wavenumber_cm, double temperature_k)
{
    const double x = reduced_wavenumber(wavenumber_cm, temperature_k);
    // At x = 0 the quotient is 0 / 0, so its limit is returned. Elsewhere expm1 avoids the
    // cancellation of 1 - exp(-x) at small x; x = 1 gives 1 / 0.632 = 1.582.
    if (std::abs(x) < 1e-12) return 1.0;
    return x / -std::expm1(-x);
}

double standard_quantum_correction(double wavenumber_cm, double temperature_k)
{
    return 2.0 / (1.0 + std::exp(-reduced_wavenumber(wavenumber_cm, temperature_k)));
}

double quantum_correction_factor(QuantumCorrection correction, double wavenumber_cm, double temperature_k)
{
    switch (correction) {
    case QuantumCorrection::harmonic: return harmonic_quantum_correction(wavenumber_cm, temperature_k);
    case QuantumCorrection::standard: return standard_quantum_correction(wavenumber_cm, temperature_k);
    case QuantumCorrection::none: break;
    }
    return 1.0;
}

Spectrum ir_spectrum(std::span<const double> dipoles, std::size_t series, std::size_t records,
                     const SpectrumOptions& options)
{
    if (dipoles.size() != 3 * series * records || series == 0)
        throw Error("ir_spectrum: " + std::to_string(dipoles.size()) + " dipole values for " +
                    std::to_string(series) + " series of " + std::to_string(records) + " records");
    if (records < 2) throw Error("ir_spectrum: a series needs at least 2 records");
    // The negated comparison also rejects a NaN, which a plain <= 0 test would let through.
    if (!(options.time_step_fs > 0.0)) throw Error("ir_spectrum: the time step is not positive");
    if (options.correction != QuantumCorrection::none && !(options.temperature_k > 0.0))
        throw Error("ir_spectrum: a quantum correction needs a positive temperature");

    Spectrum spectrum;
    std::vector<double>& correlation = spectrum.autocorrelation;
    correlation.assign(records, 0.0);
    for (std::size_t s = 0; s < series; ++s)
        for (std::size_t a = 0; a < 3; ++a)
            add_autocorrelation(dipoles.subspan(3 * records * s, 3 * records), a, records, correlation);
    // Lag k sums only N - k products but is divided by N, so long lags are damped. The three
    // components are summed, not averaged, hence no factor of 3.
    for (double& c : correlation) c /= static_cast<double>(records * series);

    // The windowed, even correlation over one period of P >= 2 N lags.
    const std::size_t period = std::bit_ceil(2 * records);
    std::vector<std::complex<double>> data(period, 0.0);
    // The weight falls from 1 at lag 0 through 0.5 at N / 2 towards 0 at N. Writing lag k at
    // period - k as well makes the sequence even and its transform real. With N = 5 and a period
    // of 16, lag 1 fills slots 1 and 15, and slots 5 to 11 stay zero.
    for (std::size_t k = 0; k < records; ++k) {
        const double window = std::pow(std::cos(std::numbers::pi * static_cast<double>(k) /
                                                (2.0 * static_cast<double>(records))), 2);
        data[k] = window * correlation[k];
        if (k > 0) data[period - k] = data[k];
    }
    fft(data, -1);

    const double dt = options.time_step_fs;
    const double spacing = 1.0 / (centimetres_per_fs * static_cast<double>(period) * dt);
    spectrum.resolution_cm = 1.0 / (centimetres_per_fs * static_cast<double>(records) * dt);
    // The loop stops at the Nyquist point, period / 2 included, because the upper half mirrors the
    // lower. The nu^2 factor makes the first intensity zero.
    for (std::size_t j = 0; j <= period / 2; ++j) {
        const double wavenumber = spacing * static_cast<double>(j);
        const double correction = quantum_correction_factor(options.correction, wavenumber, options.temperature_k);
        spectrum.wavenumbers_cm.push_back(wavenumber);
        spectrum.intensities.push_back(wavenumber * wavenumber * dt * data[j].real() * correction);
    }
    return spectrum;
}

Spectrum ir_spectrum(const std::vector<Trajectory>& trajectories, QuantumCorrection correction,
                     double temperature_k)
{
    if (trajectories.empty()) throw Error("ir_spectrum: no trajectories");
    const std::size_t records = trajectories.front().time_fs.size();
    std::vector<double> dipoles;
    dipoles.reserve(3 * records * trajectories.size());
    for (const Trajectory& trajectory : trajectories) {
        // The intervals are compared exactly, since one time step is applied to the whole
        // concatenated set.
        if (trajectory.dipoles.size() != 3 * records ||
            trajectory.record_interval_fs != trajectories.front().record_interval_fs)
            throw Error("ir_spectrum: the trajectories differ in length or record interval");
        dipoles.insert(dipoles.end(), trajectory.dipoles.begin(), trajectory.dipoles.end());
    }
    SpectrumOptions options;
    options.time_step_fs = trajectories.front().record_interval_fs;
    options.correction = correction;
    options.temperature_k = temperature_k;
    return ir_spectrum(dipoles, trajectories.size(), records, options);
}

}  // namespace so2w
