// The C interface: each function turns its pointers into fixed-size spans,
// calls the C++ entry point and turns any exception into a status code and a
// thread-local message. The C++ entry points load their network sets
// themselves, once, also when several threads make their first call at once.

#include "so2w.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>


#include "batch.hpp"
#include "batch_gradients.hpp"
#include "cluster_derivatives.hpp"
#include "dipole_jacobians.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "error.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "floating_point_mode.hpp"
#include "harmonic.hpp"
#include "ir_spectrum.hpp"
#include "parameter_root.hpp"
#include "thread_count.hpp"
#include "version.hpp"
#include "vibration_model.hpp"

namespace {

// A NULL pointer or sizes that do not fit; reported as SO2W_INVALID_ARGUMENT.
class ArgumentError : public so2w::Error {
public:
    using so2w::Error::Error;
};

// Fixed-size storage, so that recording a message never allocates.
thread_local std::array<char, 1024> last_error_message{};

// Records the message, made of parts, cut to the storage.
int fail(int status, std::initializer_list<const char*> parts) noexcept
{
    std::size_t length = 0;
    for (const char* part : parts) {
        const std::size_t n = std::min(std::strlen(part), last_error_message.size() - 1 - length);
        std::memcpy(last_error_message.data() + length, part, n);
        length += n;
    }
    last_error_message[length] = '\0';
    return status;
}

using so2w::ProgramFloatingPointMode;

// Runs body, mapping every exception to its status code. Argument errors are
// prefixed with the function's name; library errors keep their message.
template <class Body>
int guarded(const char* function, Body&& body) noexcept
{
    try {
        const ProgramFloatingPointMode mode;
        body();
        return SO2W_OK;
    } catch (const ArgumentError& error) {
        return fail(SO2W_INVALID_ARGUMENT, {function, ": ", error.what()});
    } catch (const so2w::LimitStop& error) {
        return fail(SO2W_LIMIT_STOP, {error.what()});
    } catch (const so2w::InputOutputError& error) {
        return fail(SO2W_INPUT_OUTPUT_ERROR, {error.what()});
    } catch (const so2w::ParameterError& error) {
        return fail(SO2W_PARAMETER_ERROR, {error.what()});
    } catch (const so2w::Error& error) {
        return fail(SO2W_ERROR, {error.what()});
    } catch (const std::bad_alloc&) {
        return fail(SO2W_OUT_OF_MEMORY, {"out of memory"});
    } catch (const std::exception& error) {
        return fail(SO2W_ERROR, {error.what()});
    } catch (...) {
        return fail(SO2W_ERROR, {"unknown error"});
    }
}

void require(const void* pointer, const char* name)
{
    if (pointer == nullptr) throw ArgumentError(std::string(name) + " is NULL");
}

template <std::size_t N>
std::span<const double, N> in(const double* values, const char* name)
{
    require(values, name);
    return std::span<const double, N>(values, N);
}

template <std::size_t N>
std::span<double, N> out(double* values, const char* name)
{
    require(values, name);
    return std::span<double, N>(values, N);
}

double& out(double* value, const char* name)
{
    require(value, name);
    return *value;
}

// A thread count of the C interface: 0 (the default) to max_thread_count.
unsigned thread_count_argument(int threads)
{
    if (threads < 0 || static_cast<unsigned>(threads) > so2w::max_thread_count)
        throw ArgumentError("threads is " + std::to_string(threads) + ", not a count from 0 to " +
                            std::to_string(so2w::max_thread_count));
    return static_cast<unsigned>(threads);
}

int evaluate_batch(const char* function, size_t count, const double* clusters, double* energies, double* dipoles,
                   int threads)
{
    return guarded(function, [&] {
        const unsigned threads_asked = thread_count_argument(threads);
        if (count == 0) return;
        require(clusters, "clusters");
        // Configurations go to the batch evaluation in chunks of this many, so
        // that the record buffer stays small however large the batch.
        constexpr std::size_t chunk = 8192;
        if (count > SIZE_MAX / so2w::cluster_values) throw ArgumentError("count is too large");
        std::vector<double> records(std::min(count, chunk) * so2w::record_values);
        for (std::size_t first = 0; first < count; first += chunk) {
            const std::size_t n = std::min(chunk, count - first);
            const std::span<double> chunk_records(records.data(), n * so2w::record_values);
            so2w::evaluate_batch(std::span<const double>(clusters + first * so2w::cluster_values,
                                                         n * so2w::cluster_values),
                                 chunk_records, threads_asked);
            for (std::size_t k = 0; k < n; ++k) {
                const double* record = &chunk_records[k * so2w::record_values];
                if (energies != nullptr) std::copy(record, record + 3, energies + 3 * (first + k));
                if (dipoles != nullptr) std::copy(record + 3, record + 12, dipoles + 9 * (first + k));
            }
        }
    });
}

int cluster_energy_forces_batch(const char* function, size_t count, const double* clusters, double* energies,
                                double* forces, int threads)
{
    return guarded(function, [&] {
        const unsigned threads_asked = thread_count_argument(threads);
        if (count == 0) return;
        require(clusters, "clusters");
        require(energies, "energies");
        require(forces, "forces");
        if (count > SIZE_MAX / sizeof(double) / so2w::cluster_values) throw ArgumentError("count is too large");
        so2w::cluster_energy_forces_batch(std::span<const double>(clusters, count * so2w::cluster_values),
                                          std::span<double>(energies, count),
                                          std::span<double>(forces, count * so2w::cluster_values), threads_asked);
    });
}

// The system of an atom count: 3 the monomer, 9 the cluster.
so2w::System system_of(std::size_t atoms)
{
    if (atoms == 3) return so2w::System::monomer;
    if (atoms == 9) return so2w::System::cluster;
    throw ArgumentError("atoms is " + std::to_string(atoms) + ", not 3 (the monomer) or 9 (the cluster)");
}

// The model of the C arguments: the system, the stated units, the caller's
// term wrapped in an ExtraTerm.
so2w::VibrationModel vibration_model(std::size_t atoms, const double* units, so2w_extra_term extra, void* user)
{
    require(units, "units");
    so2w::VibrationModel model;
    model.system = system_of(atoms);
    model.units = {units[0], units[1], units[2]};
    if (extra != nullptr) {
        model.extra = [extra, user](std::span<const double> geometry, double& energy, std::span<double> gradient,
                                    std::span<double, 3> dipole, std::span<double> jacobian) {
            const int status = extra(user, geometry.size(), geometry.data(), &energy, gradient.data(),
                                     dipole.data(), jacobian.empty() ? nullptr : jacobian.data());
            if (status < 0) throw so2w::Error("the extra term failed with status " + std::to_string(status));
            return status == 1;
        };
    }
    return model;
}

std::vector<double> masses_argument(const double* masses, std::size_t atoms)
{
    if (masses == nullptr) return {};
    return std::vector<double>(masses, masses + atoms);
}

// n * m, failing when it does not fit a size_t of doubles.
std::size_t checked_product(std::size_t n, std::size_t m, const char* what)
{
    if (m != 0 && n > SIZE_MAX / sizeof(double) / m) throw ArgumentError(std::string(what) + " is too large");
    return n * m;
}

}  // namespace

extern "C" {

const char* so2w_last_error(void) { return last_error_message.data(); }

int so2w_set_parameter_root(const char* root)
{
    return guarded("so2w_set_parameter_root", [&] {
        require(root, "root");
        so2w::set_parameter_root(root);
    });
}

const char* so2w_parameter_root(void) { return so2w::parameter_root().c_str(); }

const char* so2w_version(void) { return so2w::version.data(); }

int so2w_set_threads(int threads)
{
    return guarded("so2w_set_threads", [&] { so2w::set_thread_count(thread_count_argument(threads)); });
}

int so2w_threads(int* threads)
{
    return guarded("so2w_threads", [&] {
        require(threads, "threads");
        *threads = static_cast<int>(so2w::thread_count());
    });
}

int so2w_so2_distance_variables(const double geometry[9], double v[3])
{
    return guarded("so2w_so2_distance_variables",
                   [&] { so2w::so2_distance_variables(in<9>(geometry, "geometry"), out<3>(v, "v")); });
}

int so2w_fi_so2(const double v[3], double p[3])
{
    return guarded("so2w_fi_so2", [&] { so2w::fi_so2(in<3>(v, "v"), out<3>(p, "p")); });
}

int so2w_f(const double geometry[9], double* energy)
{
    return guarded("so2w_f", [&] {
        const auto g = in<9>(geometry, "geometry");
        double& e = out(energy, "energy");
        e = so2w::f(g);
    });
}

int so2w_pes_so2(const double v[3], double* energy)
{
    return guarded("so2w_pes_so2", [&] {
        const auto x = in<3>(v, "v");
        double& e = out(energy, "energy");
        so2w::pes_so2(x, e);
    });
}

int so2w_energy_so2(const double p[3], double* energy)
{
    return guarded("so2w_energy_so2", [&] {
        const auto x = in<3>(p, "p");
        double& e = out(energy, "energy");
        so2w::energy_so2(x, e);
    });
}

int so2w_so3h2_distance_variables(const double geometry[18], double v[15])
{
    return guarded("so2w_so3h2_distance_variables",
                   [&] { so2w::so3h2_distance_variables(in<18>(geometry, "geometry"), out<15>(v, "v")); });
}

int so2w_fi_so3h2(const double v[15], double p[58])
{
    return guarded("so2w_fi_so3h2", [&] { so2w::fi_so3h2(in<15>(v, "v"), out<58>(p, "p")); });
}

int so2w_f2b(const double geometry[18], double* energy)
{
    return guarded("so2w_f2b", [&] {
        const auto g = in<18>(geometry, "geometry");
        double& e = out(energy, "energy");
        e = so2w::f2b(g);
    });
}

int so2w_pes2b_so3h2(const double v[15], double* energy)
{
    return guarded("so2w_pes2b_so3h2", [&] {
        const auto x = in<15>(v, "v");
        double& e = out(energy, "energy");
        so2w::pes2b_so3h2(x, e);
    });
}

int so2w_energy2b_so3h2(const double p[58], double* energy)
{
    return guarded("so2w_energy2b_so3h2", [&] {
        const auto x = in<58>(p, "p");
        double& e = out(energy, "energy");
        so2w::energy2b_so3h2(x, e);
    });
}

int so2w_so4h4_distance_variables(const double geometry[27], double v[36])
{
    return guarded("so2w_so4h4_distance_variables",
                   [&] { so2w::so4h4_distance_variables(in<27>(geometry, "geometry"), out<36>(v, "v")); });
}

int so2w_fi_so4h4(const double v[36], double p[727])
{
    return guarded("so2w_fi_so4h4", [&] { so2w::fi_so4h4(in<36>(v, "v"), out<727>(p, "p")); });
}

int so2w_f3b(const double geometry[27], double* energy)
{
    return guarded("so2w_f3b", [&] {
        const auto g = in<27>(geometry, "geometry");
        double& e = out(energy, "energy");
        e = so2w::f3b(g);
    });
}

int so2w_pes3b_so4h4(const double v[36], double* energy)
{
    return guarded("so2w_pes3b_so4h4", [&] {
        const auto x = in<36>(v, "v");
        double& e = out(energy, "energy");
        so2w::pes3b_so4h4(x, e);
    });
}

int so2w_energy3b_so4h4(const double p[727], double* energy)
{
    return guarded("so2w_energy3b_so4h4", [&] {
        const auto x = in<727>(p, "p");
        double& e = out(energy, "energy");
        so2w::energy3b_so4h4(x, e);
    });
}

int so2w_so2_dipole_inputs(const double geometry[9], double input[10])
{
    return guarded("so2w_so2_dipole_inputs",
                   [&] { so2w::so2_dipole_inputs(in<9>(geometry, "geometry"), out<10>(input, "input")); });
}

int so2w_dms_so2(const double geometry[9], double dipole[3])
{
    return guarded("so2w_dms_so2", [&] {
        const auto g = in<9>(geometry, "geometry");
        const auto d = out<3>(dipole, "dipole");
        so2w::dms_so2(g, d);
    });
}

int so2w_dipole_so2(const double input[10], double outputs[2])
{
    return guarded("so2w_dipole_so2", [&] {
        const auto x = in<10>(input, "input");
        const auto n = out<2>(outputs, "outputs");
        so2w::dipole_so2(x, n);
    });
}

int so2w_so3h2_dipole_inputs(const double geometry[18], double input[57])
{
    return guarded("so2w_so3h2_dipole_inputs",
                   [&] { so2w::so3h2_dipole_inputs(in<18>(geometry, "geometry"), out<57>(input, "input")); });
}

int so2w_dms2b_so3h2(const double geometry[18], double dipole[3])
{
    return guarded("so2w_dms2b_so3h2", [&] {
        const auto g = in<18>(geometry, "geometry");
        const auto d = out<3>(dipole, "dipole");
        so2w::dms2b_so3h2(g, d);
    });
}

int so2w_dipole2b_so3h2(const double input[57], double outputs[3])
{
    return guarded("so2w_dipole2b_so3h2", [&] {
        const auto x = in<57>(input, "input");
        const auto n = out<3>(outputs, "outputs");
        so2w::dipole2b_so3h2(x, n);
    });
}

int so2w_so4h4_dipole_inputs(const double geometry[27], double input[129])
{
    return guarded("so2w_so4h4_dipole_inputs",
                   [&] { so2w::so4h4_dipole_inputs(in<27>(geometry, "geometry"), out<129>(input, "input")); });
}

int so2w_dms3b_so4h4(const double geometry[27], double dipole[3])
{
    return guarded("so2w_dms3b_so4h4", [&] {
        const auto g = in<27>(geometry, "geometry");
        const auto d = out<3>(dipole, "dipole");
        so2w::dms3b_so4h4(g, d);
    });
}

int so2w_dipole3b_so4h4(const double input[129], double outputs[3])
{
    return guarded("so2w_dipole3b_so4h4", [&] {
        const auto x = in<129>(input, "input");
        const auto n = out<3>(outputs, "outputs");
        so2w::dipole3b_so4h4(x, n);
    });
}

int so2w_evaluate_configuration(const double cluster[27], double record[12])
{
    return guarded("so2w_evaluate_configuration", [&] {
        const auto c = in<27>(cluster, "cluster");
        const auto r = out<12>(record, "record");
        const so2w::ResultsRecord values = so2w::evaluate_configuration(c);
        std::copy(values.begin(), values.end(), r.begin());
    });
}

int so2w_evaluate_batch(size_t count, const double* clusters, double* energies, double* dipoles)
{
    return evaluate_batch("so2w_evaluate_batch", count, clusters, energies, dipoles, 0);
}

int so2w_evaluate_batch_threads(size_t count, const double* clusters, double* energies, double* dipoles,
                                int threads)
{
    return evaluate_batch("so2w_evaluate_batch_threads", count, clusters, energies, dipoles, threads);
}

int so2w_f_grad(const double geometry[9], double* energy, double gradient[9])
{
    return guarded("so2w_f_grad", [&] {
        const auto g = in<9>(geometry, "geometry");
        double& e = out(energy, "energy");
        const auto d = out<9>(gradient, "gradient");
        e = so2w::f_grad(g, d);
    });
}

int so2w_pes_so2_grad(const double v[3], double* energy, double dv[3])
{
    return guarded("so2w_pes_so2_grad", [&] {
        const auto x = in<3>(v, "v");
        double& e = out(energy, "energy");
        const auto d = out<3>(dv, "dv");
        so2w::pes_so2_grad(x, e, d);
    });
}

int so2w_energy_so2_grad(const double p[3], double* energy, double dp[3])
{
    return guarded("so2w_energy_so2_grad", [&] {
        const auto x = in<3>(p, "p");
        double& e = out(energy, "energy");
        const auto d = out<3>(dp, "dp");
        so2w::energy_so2_grad(x, e, d);
    });
}

int so2w_f2b_grad(const double geometry[18], double* energy, double gradient[18])
{
    return guarded("so2w_f2b_grad", [&] {
        const auto g = in<18>(geometry, "geometry");
        double& e = out(energy, "energy");
        const auto d = out<18>(gradient, "gradient");
        e = so2w::f2b_grad(g, d);
    });
}

int so2w_pes2b_so3h2_grad(const double v[15], double* energy, double dv[15])
{
    return guarded("so2w_pes2b_so3h2_grad", [&] {
        const auto x = in<15>(v, "v");
        double& e = out(energy, "energy");
        const auto d = out<15>(dv, "dv");
        so2w::pes2b_so3h2_grad(x, e, d);
    });
}

int so2w_energy2b_so3h2_grad(const double p[58], double* energy, double dp[58])
{
    return guarded("so2w_energy2b_so3h2_grad", [&] {
        const auto x = in<58>(p, "p");
        double& e = out(energy, "energy");
        const auto d = out<58>(dp, "dp");
        so2w::energy2b_so3h2_grad(x, e, d);
    });
}

int so2w_f3b_grad(const double geometry[27], double* energy, double gradient[27])
{
    return guarded("so2w_f3b_grad", [&] {
        const auto g = in<27>(geometry, "geometry");
        double& e = out(energy, "energy");
        const auto d = out<27>(gradient, "gradient");
        e = so2w::f3b_grad(g, d);
    });
}

int so2w_pes3b_so4h4_grad(const double v[36], double* energy, double dv[36])
{
    return guarded("so2w_pes3b_so4h4_grad", [&] {
        const auto x = in<36>(v, "v");
        double& e = out(energy, "energy");
        const auto d = out<36>(dv, "dv");
        so2w::pes3b_so4h4_grad(x, e, d);
    });
}

int so2w_energy3b_so4h4_grad(const double p[727], double* energy, double dp[727])
{
    return guarded("so2w_energy3b_so4h4_grad", [&] {
        const auto x = in<727>(p, "p");
        double& e = out(energy, "energy");
        const auto d = out<727>(dp, "dp");
        so2w::energy3b_so4h4_grad(x, e, d);
    });
}

int so2w_dms_so2_jacobian(const double geometry[9], double dipole[3], double jacobian[27])
{
    return guarded("so2w_dms_so2_jacobian", [&] {
        const auto g = in<9>(geometry, "geometry");
        const auto d = out<3>(dipole, "dipole");
        const auto j = out<27>(jacobian, "jacobian");
        so2w::dms_so2_jacobian(g, d, j);
    });
}

int so2w_dms2b_so3h2_jacobian(const double geometry[18], double dipole[3], double jacobian[54])
{
    return guarded("so2w_dms2b_so3h2_jacobian", [&] {
        const auto g = in<18>(geometry, "geometry");
        const auto d = out<3>(dipole, "dipole");
        const auto j = out<54>(jacobian, "jacobian");
        so2w::dms2b_so3h2_jacobian(g, d, j);
    });
}

int so2w_dms3b_so4h4_jacobian(const double geometry[27], double dipole[3], double jacobian[81])
{
    return guarded("so2w_dms3b_so4h4_jacobian", [&] {
        const auto g = in<27>(geometry, "geometry");
        const auto d = out<3>(dipole, "dipole");
        const auto j = out<81>(jacobian, "jacobian");
        so2w::dms3b_so4h4_jacobian(g, d, j);
    });
}

int so2w_cluster_energy(const double cluster[27], double* energy)
{
    return guarded("so2w_cluster_energy", [&] {
        const auto c = in<27>(cluster, "cluster");
        double& e = out(energy, "energy");
        e = so2w::cluster_energy(c);
    });
}

int so2w_cluster_energy_forces(const double cluster[27], double* energy, double forces[27])
{
    return guarded("so2w_cluster_energy_forces", [&] {
        const auto c = in<27>(cluster, "cluster");
        double& e = out(energy, "energy");
        const auto f = out<27>(forces, "forces");
        e = so2w::cluster_energy_forces(c, f);
    });
}

int so2w_cluster_energy_forces_batch(size_t count, const double* clusters, double* energies, double* forces)
{
    return cluster_energy_forces_batch("so2w_cluster_energy_forces_batch", count, clusters, energies, forces, 0);
}

int so2w_cluster_energy_forces_batch_threads(size_t count, const double* clusters, double* energies,
                                             double* forces, int threads)
{
    return cluster_energy_forces_batch("so2w_cluster_energy_forces_batch_threads", count, clusters, energies,
                                       forces, threads);
}

int so2w_cluster_dipole_jacobians(const double cluster[27], double dipoles[9], double one_body_jacobian[81],
                                  double two_body_jacobian[81], double three_body_jacobian[81])
{
    return guarded("so2w_cluster_dipole_jacobians", [&] {
        const auto c = in<27>(cluster, "cluster");
        const auto d = out<9>(dipoles, "dipoles");
        const auto j1 = out<81>(one_body_jacobian, "one_body_jacobian");
        const auto j2 = out<81>(two_body_jacobian, "two_body_jacobian");
        const auto j3 = out<81>(three_body_jacobian, "three_body_jacobian");
        so2w::ClusterDipoleJacobians result;
        so2w::cluster_dipole_jacobians(c, result);
        std::copy(result.one_body.begin(), result.one_body.end(), d.begin());
        std::copy(result.two_body.begin(), result.two_body.end(), d.begin() + 3);
        std::copy(result.three_body.begin(), result.three_body.end(), d.begin() + 6);
        std::copy(result.one_body_jacobian.begin(), result.one_body_jacobian.end(), j1.begin());
        std::copy(result.two_body_jacobian.begin(), result.two_body_jacobian.end(), j2.begin());
        std::copy(result.three_body_jacobian.begin(), result.three_body_jacobian.end(), j3.begin());
    });
}

int so2w_harmonic(size_t atoms, const double* geometry, const double units[3], const double* masses, double step,
                  so2w_extra_term extra, void* user, size_t* vibrations, double* wavenumbers, double* intensities,
                  double* reduced_masses, double* modes, double* projected_eigenvalues)
{
    return guarded("so2w_harmonic", [&] {
        const so2w::VibrationModel model = vibration_model(atoms, units, extra, user);
        require(geometry, "geometry");
        for (const auto& [pointer, name] : {std::pair<const void*, const char*>{vibrations, "vibrations"},
                                            {wavenumbers, "wavenumbers"}, {intensities, "intensities"},
                                            {reduced_masses, "reduced_masses"}, {modes, "modes"},
                                            {projected_eigenvalues, "projected_eigenvalues"}})
            require(pointer, name);
        so2w::HarmonicOptions options;
        options.masses = masses_argument(masses, atoms);
        options.step = step;
        const so2w::HarmonicAnalysis analysis =
            so2w::harmonic_analysis(model, std::span<const double>(geometry, 3 * atoms), options);
        *vibrations = analysis.vibrations;
        std::ranges::copy(analysis.wavenumbers_cm, wavenumbers);
        std::ranges::copy(analysis.intensities_km_mol, intensities);
        std::ranges::copy(analysis.reduced_masses_u, reduced_masses);
        std::ranges::copy(analysis.normal_modes, modes);
        std::ranges::copy(analysis.projected_eigenvalues, projected_eigenvalues);
    });
}

int so2w_dynamics(size_t atoms, const double* geometry, const double units[3], const double* masses,
                  so2w_extra_term extra, void* user, double time_step_fs, size_t steps, size_t record_every,
                  double temperature_k, uint64_t seed, size_t trajectories, int threads, size_t records,
                  double* energies, double* dipoles)
{
    return guarded("so2w_dynamics", [&] {
        const so2w::VibrationModel model = vibration_model(atoms, units, extra, user);
        require(geometry, "geometry");
        if (record_every == 0) throw ArgumentError("record_every is 0");
        if (records != steps / record_every + 1)
            throw ArgumentError("records is " + std::to_string(records) + ", not steps / record_every + 1 = " +
                                std::to_string(steps / record_every + 1));
        const std::size_t values = checked_product(checked_product(trajectories, records, "trajectories x records"),
                                                   3, "trajectories x records");
        if (values == 0) return;
        require(energies, "energies");
        require(dipoles, "dipoles");
        so2w::DynamicsOptions options;
        options.masses = masses_argument(masses, atoms);
        options.time_step_fs = time_step_fs;
        options.steps = steps;
        options.record_every = record_every;
        options.temperature_k = temperature_k;
        options.seed = seed;
        options.trajectories = trajectories;
        options.threads = thread_count_argument(threads);
        const std::vector<so2w::Trajectory> runs =
            so2w::run_dynamics(model, std::span<const double>(geometry, 3 * atoms), options);
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const so2w::Trajectory& run = runs[k];
            for (std::size_t r = 0; r < records; ++r) {
                double* energy = energies + 3 * (records * k + r);
                energy[0] = run.potential[r];
                energy[1] = run.kinetic[r];
                energy[2] = run.total[r];
            }
            std::ranges::copy(run.dipoles, dipoles + 3 * records * k);
        }
    });
}

int so2w_ir_spectrum(size_t series, size_t records, const double* dipoles, double time_step_fs,
                     double temperature_k, size_t points, double* wavenumbers, double* intensities,
                     double* resolution_cm)
{
    return guarded("so2w_ir_spectrum", [&] {
        const std::size_t values = checked_product(checked_product(series, records, "series x records"), 3,
                                                   "series x records");
        require(dipoles, "dipoles");
        require(wavenumbers, "wavenumbers");
        require(intensities, "intensities");
        require(resolution_cm, "resolution_cm");
        const std::size_t wanted = records < 2 ? 0 : std::bit_ceil(2 * records) / 2 + 1;
        if (records >= 2 && points != wanted)
            throw ArgumentError("points is " + std::to_string(points) + ", not " + std::to_string(wanted) +
                                " for " + std::to_string(records) + " records");
        so2w::SpectrumOptions options;
        options.time_step_fs = time_step_fs;
        options.temperature_k = temperature_k;
        options.correction = temperature_k > 0.0 ? so2w::QuantumCorrection::harmonic : so2w::QuantumCorrection::none;
        const so2w::Spectrum spectrum =
            so2w::ir_spectrum(std::span<const double>(dipoles, values), series, records, options);
        std::ranges::copy(spectrum.wavenumbers_cm, wavenumbers);
        std::ranges::copy(spectrum.intensities, intensities);
        *resolution_cm = spectrum.resolution_cm;
    });
}

}  // extern "C"
