// The C interface: each function turns its pointers into fixed-size spans,
// calls the C++ entry point and turns any exception into a status code and a
// thread-local message. The C++ entry points load their network sets
// themselves, once, also when several threads make their first call at once.

#include "so2w.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>


#include "batch.hpp"
#include "c_api_calls.hpp"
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
#include "parameter_root.hpp"
#include "thread_count.hpp"
#include "version.hpp"

namespace {

using namespace so2w::capi;

// Shared body of the two so2w_evaluate_batch entry points; function is the name put before
// argument errors, so that a caller sees the one it called. Either output may be NULL and is then
// left out, and with both NULL the batch is still evaluated. If a later chunk fails, the results
// of the earlier ones stay written.
int evaluate_batch(const char* function, size_t count, const double* clusters, double* energies, double* dipoles,
                   int threads)
{
    return guarded(function, [&] {
        // Checked before the early return, so a bad thread count is reported for an empty batch
        // too, whereas NULL clusters are accepted when count is 0.
        const unsigned threads_asked = thread_count_argument(threads);
        if (count == 0) return;
        require(clusters, "clusters");
        // Configurations go to the batch evaluation in chunks of this many, so
        // that the record buffer stays small however large the batch.
        constexpr std::size_t chunk = 8192;
        // The division keeps count * cluster_values from wrapping, and with it the offsets into
        // clusters computed in the loop.
        if (count > SIZE_MAX / so2w::cluster_values) throw ArgumentError("count is too large");
        // Sized for the largest chunk and reused by all of them: 20000 configurations run as 8192,
        // 8192 and 3616, and the last chunk uses the front of the buffer.
        std::vector<double> records(std::min(count, chunk) * so2w::record_values);
        for (std::size_t first = 0; first < count; first += chunk) {
            const std::size_t n = std::min(chunk, count - first);
            const std::span<double> chunk_records(records.data(), n * so2w::record_values);
            so2w::evaluate_batch(std::span<const double>(clusters + first * so2w::cluster_values,
                                                         n * so2w::cluster_values),
                                 chunk_records, threads_asked);
            for (std::size_t k = 0; k < n; ++k) {
                const double* record = &chunk_records[k * so2w::record_values];
                // A record holds three energies followed by nine dipole values. first + k is the
                // index in the whole batch: k = 4 in the second chunk is configuration 8196, whose
                // energies start at 24588.
                if (energies != nullptr) std::copy(record, record + 3, energies + 3 * (first + k));
                if (dipoles != nullptr) std::copy(record + 3, record + 12, dipoles + 9 * (first + k));
            }
        }
    });
}

// Unlike evaluate_batch, this needs all three arrays and hands the whole batch on in one call. The
// results go straight into the caller's arrays, so no record buffer and no chunks are needed, but
// a failure may leave the arrays partly written.
int cluster_energy_forces_batch(const char* function, size_t count, const double* clusters, double* energies,
                                double* forces, int threads)
{
    return guarded(function, [&] {
        const unsigned threads_asked = thread_count_argument(threads);
        if (count == 0) return;
        require(clusters, "clusters");
        require(energies, "energies");
        require(forces, "forces");
        // Bounds the size in bytes, not just the number of values, since the spans cover clusters
        // and forces in full. Dividing twice avoids a product that could itself wrap.
        if (count > SIZE_MAX / sizeof(double) / so2w::cluster_values) throw ArgumentError("count is too large");
        so2w::cluster_energy_forces_batch(std::span<const double>(clusters, count * so2w::cluster_values),
                                          std::span<double>(energies, count),
                                          std::span<double>(forces, count * so2w::cluster_values), threads_asked);
    });
}

}  // namespace

extern "C" {

// The storage belongs to the calling thread, so a message must be read on the thread whose call
// failed. A successful call does not clear it: test the status first, as the text may stem from an
// earlier failure. The next failure on the thread overwrites it.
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

// 0 passes the check and is handed on as it is; negative counts and those above max_thread_count
// are refused before set_thread_count runs, so the current setting stays.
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

// Nine coordinates are three atoms, and three atoms have 3 * 2 / 2 = 3 pairs, the length of v.
int so2w_so2_distance_variables(const double geometry[9], double v[3])
{
    // Both pointers are checked while the arguments of one call are evaluated, and C++ leaves that
    // order open: if both are NULL, the message may name either.
    return guarded("so2w_so2_distance_variables",
                   [&] { so2w::so2_distance_variables(in<9>(geometry, "geometry"), out<3>(v, "v")); });
}

// v has the length that so2w_so2_distance_variables writes and p the length that so2w_energy_so2
// reads, so a caller can run the stages one by one.
int so2w_fi_so2(const double v[3], double p[3])
{
    return guarded("so2w_fi_so2", [&] { so2w::fi_so2(in<3>(v, "v"), out<3>(p, "p")); });
}

int so2w_f(const double geometry[9], double* energy)
{
    return guarded("so2w_f", [&] {
        // Checking the pointers in separate statements fixes which NULL is named first and refuses
        // a bad call before any evaluation. The energy is assigned after f returns, so an
        // exception from f leaves the caller's value as it was.
        const auto g = in<9>(geometry, "geometry");
        double& e = out(energy, "energy");
        e = so2w::f(g);
    });
}

// Enters one stage after so2w_f, with v in place of the geometry. pes_so2 writes through the
// reference instead of returning the energy, so do not count on the old value surviving a failure.
int so2w_pes_so2(const double v[3], double* energy)
{
    return guarded("so2w_pes_so2", [&] {
        const auto x = in<3>(v, "v");
        double& e = out(energy, "energy");
        so2w::pes_so2(x, e);
    });
}

// Enters later still, from p. The three energy functions of this group thus differ in where they
// start: so2w_f from the geometry, so2w_pes_so2 from v, this one from p.
int so2w_energy_so2(const double p[3], double* energy)
{
    return guarded("so2w_energy_so2", [&] {
        const auto x = in<3>(p, "p");
        double& e = out(energy, "energy");
        so2w::energy_so2(x, e);
    });
}

// Eighteen coordinates are six atoms with 6 * 5 / 2 = 15 pairs, the length of v.
int so2w_so3h2_distance_variables(const double geometry[18], double v[15])
{
    return guarded("so2w_so3h2_distance_variables",
                   [&] { so2w::so3h2_distance_variables(in<18>(geometry, "geometry"), out<15>(v, "v")); });
}

// The bracketed lengths document the contract but C and C++ treat these parameters as plain
// pointers. The checks find NULL, not a short array, so p must really have room for 58 values.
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

// The same entry point as so2w_pes_so2 for the six-atom system: 15 values in, the energy written
// through a reference.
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

// Nine atoms have 9 * 8 / 2 = 36 pairs, the length of v.
int so2w_so4h4_distance_variables(const double geometry[27], double v[36])
{
    return guarded("so2w_so4h4_distance_variables",
                   [&] { so2w::so4h4_distance_variables(in<27>(geometry, "geometry"), out<36>(v, "v")); });
}

// The largest expansion of the three, 36 values to 727. The length here must match the one in
// so2w_energy3b_so4h4 and its gradient, which read p back, so change them together.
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

// Takes the 36 values directly, so a caller who already has them need not supply a geometry.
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

// These ten values form the input of so2w_dipole_so2. They are separate from the v and p arrays of
// the energy functions, which have three values for the same geometry.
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

// Gives two outputs, not the three components that so2w_dms_so2 writes, so the array cannot be
// used as a dipole vector.
int so2w_dipole_so2(const double input[10], double outputs[2])
{
    return guarded("so2w_dipole_so2", [&] {
        const auto x = in<10>(input, "input");
        const auto n = out<2>(outputs, "outputs");
        so2w::dipole_so2(x, n);
    });
}

// The 57 values go to so2w_dipole2b_so3h2; the length appears in both functions and must stay the
// same in both.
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

// Goes from geometry to dipole in one call, with no input array of 129 values for the caller to
// provide.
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

// The twelve values are laid out as in the batch: energies in the first three places, dipole
// values in the other nine.
int so2w_evaluate_configuration(const double cluster[27], double record[12])
{
    return guarded("so2w_evaluate_configuration", [&] {
        const auto c = in<27>(cluster, "cluster");
        const auto r = out<12>(record, "record");
        // The result is complete in a local record before the copy, so an exception leaves the
        // caller's array untouched.
        const so2w::ResultsRecord values = so2w::evaluate_configuration(c);
        std::copy(values.begin(), values.end(), r.begin());
    });
}

// Passes 0, the default thread count; so2w_evaluate_batch_threads lets the caller choose.
int so2w_evaluate_batch(size_t count, const double* clusters, double* energies, double* dipoles)
{
    return evaluate_batch("so2w_evaluate_batch", count, clusters, energies, dipoles, 0);
}

int so2w_evaluate_batch_threads(size_t count, const double* clusters, double* energies, double* dipoles,
                                int threads)
{
    return evaluate_batch("so2w_evaluate_batch_threads", count, clusters, energies, dipoles, threads);
}

// The energy is the return value while f_grad fills the gradient through the span, one value for
// each of the nine coordinates. If it throws, energy is unchanged but gradient may not be.
int so2w_f_grad(const double geometry[9], double* energy, double gradient[9])
{
    return guarded("so2w_f_grad", [&] {
        const auto g = in<9>(geometry, "geometry");
        double& e = out(energy, "energy");
        const auto d = out<9>(gradient, "gradient");
        e = so2w::f_grad(g, d);
    });
}

// Here both results are written by the callee. dv has one place for each value of v, so it is not
// a gradient over coordinates; for that, use so2w_f_grad.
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

// dp follows p, 58 places for 58 values. Keep p and dp apart unless energy2b_so3h2_grad is known
// to allow overlap: nothing here copies the input first.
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

// dp needs 727 places, as many as p, and is required even if the caller wants just the energy;
// so2w_energy3b_so4h4 does without it.
int so2w_energy3b_so4h4_grad(const double p[727], double* energy, double dp[727])
{
    return guarded("so2w_energy3b_so4h4_grad", [&] {
        const auto x = in<727>(p, "p");
        double& e = out(energy, "energy");
        const auto d = out<727>(dp, "dp");
        so2w::energy3b_so4h4_grad(x, e, d);
    });
}

// A Jacobian has a value for each pair of dipole component and coordinate: 3 * 9 = 27 here, 3 * 18
// = 54 and 3 * 27 = 81 in the two functions that follow.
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

// Gives the energy and forces of a single cluster without a thread argument. Both outputs are
// required; a caller who needs no forces uses so2w_cluster_energy.
int so2w_cluster_energy_forces(const double cluster[27], double* energy, double forces[27])
{
    return guarded("so2w_cluster_energy_forces", [&] {
        const auto c = in<27>(cluster, "cluster");
        double& e = out(energy, "energy");
        const auto f = out<27>(forces, "forces");
        e = so2w::cluster_energy_forces(c, f);
    });
}

// The thread count is 0, the default. The name is passed along so that argument errors carry this
// function's name and not the helper's.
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

// All four outputs are required. dipoles packs three vectors: one-body at 0 to 2, two-body at 3 to
// 5, three-body at 6 to 8. The Jacobians have 81 = 3 * 27 places each, over all coordinates of the
// cluster.
int so2w_cluster_dipole_jacobians(const double cluster[27], double dipoles[9], double one_body_jacobian[81],
                                  double two_body_jacobian[81], double three_body_jacobian[81])
{
    return guarded("so2w_cluster_dipole_jacobians", [&] {
        const auto c = in<27>(cluster, "cluster");
        const auto d = out<9>(dipoles, "dipoles");
        const auto j1 = out<81>(one_body_jacobian, "one_body_jacobian");
        const auto j2 = out<81>(two_body_jacobian, "two_body_jacobian");
        const auto j3 = out<81>(three_body_jacobian, "three_body_jacobian");
        // Collected in a local result first, so the caller's arrays change together after the
        // calculation has succeeded and stay as they were if it throws.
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

}  // extern "C"
