// The derivatives of the C++ library for the Python tests to compare with:
//
//   so2w_derivative_reference WEIGHTS_DIRECTORY CONFIGURATION_FILE
//
// For every configuration it prints one line per entry point, the name and
// then its outputs in the order and layout of the C++ interface, each value
// as a hexadecimal floating-point number so that it reads back exactly. It
// computes in the mode the program and the C interface use (flush-to-zero,
// denormals-are-zero).

#include <array>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <span>

#include "cluster_derivatives.hpp"
#include "configuration.hpp"
#include "dipole_jacobians.hpp"
#include "energy_gradients.hpp"
#include "energy_terms.hpp"
#include "fi_SO2.hpp"
#include "fi_SO3H2.hpp"
#include "fi_SO4H4.hpp"
#include "floating_point_mode.hpp"
#include "parameter_root.hpp"

namespace {

// Parts are flattened into one line with no mark between them, so a reader has to split the values
// by the known sizes: the f_grad line holds 1 + 9 = 10 numbers. The spans only view the caller's
// arrays, which must outlive the call.
void print(const char* name, std::initializer_list<std::span<const double>> parts)
{
    std::printf("%s", name);
    for (const std::span<const double> part : parts)
        for (const double value : part) std::printf(" %a", value);
    std::printf("\n");
}

// Lets a scalar stand beside arrays in a parts list. The span points at the caller's variable, so
// it must not be kept beyond that variable's life.
std::span<const double> one(const double& value) { return std::span<const double>(&value, 1); }

void print_configuration(std::span<const double, 27> cluster, std::span<const double, 18> dimer_a)
{
    const std::span<const double, 9> monomer = cluster.first<9>();
    // Reused by the calls below, which either return the energy or write it through the argument;
    // each value must be printed before the next call replaces it.
    double e = 0.0;

    std::array<double, 9> g1{};
    e = so2w::f_grad(monomer, g1);
    print("f_grad", {one(e), g1});
    std::array<double, 18> g2{};
    e = so2w::f2b_grad(dimer_a, g2);
    print("f2b_grad", {one(e), g2});
    std::array<double, 27> g3{};
    e = so2w::f3b_grad(cluster, g3);
    print("f3b_grad", {one(e), g3});

    // The order matters: v1 is computed from the coordinates and p1 from v1, then each gradient
    // routine is fed its own kind of input. The two larger blocks below follow the same chain.
    std::array<double, 3> v1{}, p1{}, dv1{}, dp1{};
    so2w::so2_distance_variables(monomer, v1);
    so2w::fi_so2(v1, p1);
    so2w::pes_so2_grad(v1, e, dv1);
    print("pes_so2_grad", {one(e), dv1});
    so2w::energy_so2_grad(p1, e, dp1);
    print("energy_so2_grad", {one(e), dp1});

    // 18 coordinates are 6 atoms, which form 6 * 5 / 2 = 15 pairs; likewise 27 coordinates give 9
    // atoms and 36 pairs.
    std::array<double, 15> v2{}, dv2{};
    std::array<double, 58> p2{}, dp2{};
    so2w::so3h2_distance_variables(dimer_a, v2);
    so2w::fi_so3h2(v2, p2);
    so2w::pes2b_so3h2_grad(v2, e, dv2);
    print("pes2b_so3h2_grad", {one(e), dv2});
    so2w::energy2b_so3h2_grad(p2, e, dp2);
    print("energy2b_so3h2_grad", {one(e), dp2});

    std::array<double, 36> v3{}, dv3{};
    std::array<double, 727> p3{}, dp3{};
    so2w::so4h4_distance_variables(cluster, v3);
    so2w::fi_so4h4(v3, p3);
    so2w::pes3b_so4h4_grad(v3, e, dv3);
    print("pes3b_so4h4_grad", {one(e), dv3});
    so2w::energy3b_so4h4_grad(p3, e, dp3);
    print("energy3b_so4h4_grad", {one(e), dp3});

    // Overwritten by each of the three calls. A Jacobian has 3 dipole components times the number
    // of coordinates: 27, 54 and 81 entries.
    std::array<double, 3> dipole{};
    std::array<double, 27> j1{};
    so2w::dms_so2_jacobian(monomer, dipole, j1);
    print("dms_so2_jacobian", {dipole, j1});
    std::array<double, 54> j2{};
    so2w::dms2b_so3h2_jacobian(dimer_a, dipole, j2);
    print("dms2b_so3h2_jacobian", {dipole, j2});
    std::array<double, 81> j3{};
    so2w::dms3b_so4h4_jacobian(cluster, dipole, j3);
    print("dms3b_so4h4_jacobian", {dipole, j3});

    e = so2w::cluster_energy(cluster);
    print("cluster_energy", {one(e)});
    std::array<double, 27> forces{};
    e = so2w::cluster_energy_forces(cluster, forces);
    print("cluster_energy_forces", {one(e), forces});
    // The three dipole parts are printed before the three Jacobians, unlike the lines above, where
    // each dipole is followed by its own Jacobian.
    so2w::ClusterDipoleJacobians jacobians;
    so2w::cluster_dipole_jacobians(cluster, jacobians);
    print("cluster_dipole_jacobians", {jacobians.one_body, jacobians.two_body, jacobians.three_body,
                                       jacobians.one_body_jacobian, jacobians.two_body_jacobian,
                                       jacobians.three_body_jacobian});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: so2w_derivative_reference WEIGHTS_DIRECTORY CONFIGURATION_FILE\n");
        return 2;
    }
    try {
        // Mode and weights directory are both set before the first evaluation, since they apply to
        // the whole run.
        so2w::set_flush_to_zero_mode();
        so2w::set_parameter_root(argv[1]);
        const so2w::ConfigurationStore store = so2w::read_configurations(argv[2]);
        for (std::size_t k = 0; k < store.size(); ++k) print_configuration(store.cluster(k), store.dimer_a(k));
    } catch (const std::exception& error) {
        // Lines printed before the exception remain on standard output, so a caller must check the
        // exit status: 1 here, 2 for wrong usage.
        std::fprintf(stderr, "so2w_derivative_reference: %s\n", error.what());
        return 1;
    }
    return 0;
}
