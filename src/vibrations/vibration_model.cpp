/*
 * Gives the monomer and the cluster one interface for energies, gradients, dipoles and dipole
 * Jacobians, choosing the underlying surface by model.system. Results are gradients throughout, so
 * the cluster's forces change sign before anything else is added. An optional model.extra then
 * contributes its own terms on top, and if it supplies no Jacobian, one is built from differences
 * of its dipole. The fixed-size views rely on geometries of the right length, which
 * check_model_inputs verifies for a single geometry.
 */
#include "vibration_model.hpp"

#include <string>

#include "batch_gradients.hpp"
#include "cluster.hpp"
#include "cluster_derivatives.hpp"
#include "dipole_jacobians.hpp"
#include "dipole_terms.hpp"
#include "energy_gradients.hpp"
#include "error.hpp"

namespace so2w {

namespace {

constexpr std::size_t monomer_coordinates = 9;
constexpr std::size_t cluster_coordinates = 27;

// A view of the first 9 coordinates, without a copy. The span must hold at least that many, since
// first() does not report a shorter one.
std::span<const double, 9> as_monomer(std::span<const double> geometry)
{
    return geometry.first<monomer_coordinates>();
}

std::span<const double, 27> as_cluster(std::span<const double> geometry)
{
    return geometry.first<cluster_coordinates>();
}

// Adds to energy and gradient, so both must already hold the base model's values, with the
// gradient's sign settled. The callback writes into zeroed buffers of its own and so cannot
// disturb those values. gradient must be no longer than geometry.
void add_extra_energy_gradient(const VibrationModel& model, std::span<const double> geometry, double& energy,
                               std::span<double> gradient)
{
    if (!model.extra) return;
    std::vector<double> extra_gradient(geometry.size(), 0.0);
    double extra_energy = 0.0;
    std::array<double, 3> extra_dipole{};
    model.extra(geometry, extra_energy, extra_gradient, extra_dipole, {});
    energy += extra_energy;
    for (std::size_t j = 0; j < gradient.size(); ++j) gradient[j] += extra_gradient[j];
}

// Calls model.extra without testing it, so callers check first that it is set. The energy and
// gradient are scratch and are dropped; an empty jacobian span is passed where only the dipole is
// wanted.
std::array<double, 3> extra_dipole(const VibrationModel& model, std::span<const double> geometry,
                                   std::span<double> jacobian)
{
    std::vector<double> gradient(geometry.size(), 0.0);
    double energy = 0.0;
    std::array<double, 3> dipole{};
    model.extra(geometry, energy, gradient, dipole, jacobian);
    return dipole;
}

// The cluster's dipole: the one-body dipole of the SO2 atoms, the two-body
// dipoles of both waters, the three-body dipole.
std::array<double, 3> cluster_dipole(std::span<const double, 27> cluster)
{
    std::array<double, 3> one_body{};
    std::array<double, 3> two_body_a{};
    std::array<double, 3> two_body_b{};
    std::array<double, 3> three_body{};
    dms_so2(cluster.first<9>(), one_body);
    dms2b_so3h2(dimer_geometry(cluster, dimer_a_atoms), two_body_a);
    dms2b_so3h2(dimer_geometry(cluster, dimer_b_atoms), two_body_b);
    dms3b_so4h4(cluster, three_body);
    std::array<double, 3> total{};
    // Adding the two water terms to each other first makes the sum round identically if their
    // values are exchanged.
    for (int a = 0; a < 3; ++a) total[a] = one_body[a] + (two_body_a[a] + two_body_b[a]) + three_body[a];
    return total;
}

}  // namespace

std::size_t atom_count(System system)
{
    return system == System::monomer ? 3 : 9;
}

// The order must match the atom order of the geometry: S and its two O first, then for the cluster
// the two water oxygens and the four hydrogens.
std::vector<double> default_masses(System system)
{
    using namespace masses;
    if (system == System::monomer) return {sulfur, oxygen, oxygen};
    return {sulfur, oxygen, oxygen, oxygen, oxygen, hydrogen, hydrogen, hydrogen, hydrogen};
}

// An empty masses span passes, which lets a caller fall back on default_masses or check a
// calculation that needs none. caller only prefixes the messages. The negated comparisons reject
// NaN as well as zero and negative values.
void check_model_inputs(const char* caller, const VibrationModel& model, std::span<const double> geometry,
                        std::span<const double> masses)
{
    const std::size_t atoms = atom_count(model.system);
    if (geometry.size() != 3 * atoms)
        throw Error(std::string(caller) + ": " + std::to_string(geometry.size()) + " coordinates for " +
                    std::to_string(atoms) + " atoms");
    if (!masses.empty() && masses.size() != atoms)
        throw Error(std::string(caller) + ": " + std::to_string(masses.size()) + " masses for " +
                    std::to_string(atoms) + " atoms");
    for (const double mass : masses)
        if (!(mass > 0.0)) throw Error(std::string(caller) + ": a mass is not positive");
    if (!(model.units.length_m > 0.0 && model.units.energy_j > 0.0 && model.units.dipole_cm > 0.0))
        throw Error(std::string(caller) + ": the units are not stated (each must be positive)");
}

// gradient is overwritten, not accumulated, and must be as long as geometry: 9 values for the
// monomer, 27 for the cluster.
double model_energy_gradient(const VibrationModel& model, std::span<const double> geometry,
                             std::span<double> gradient)
{
    double energy = 0.0;
    if (model.system == System::monomer) {
        energy = f_grad(as_monomer(geometry), gradient.first<monomer_coordinates>());
    } else {
        std::array<double, 27> forces{};
        energy = cluster_energy_forces(as_cluster(geometry), forces);
        for (std::size_t j = 0; j < cluster_coordinates; ++j) gradient[j] = -forces[j];
    }
    add_extra_energy_gradient(model, geometry, energy, gradient);
    return energy;
}

// The number of geometries is taken from energies, and the other two spans must agree with it: 2
// cluster geometries need 54 coordinates and 54 gradient entries.
void model_energies_gradients(const VibrationModel& model, std::span<const double> geometries,
                              std::span<double> energies, std::span<double> gradients)
{
    const std::size_t coordinates = 3 * atom_count(model.system);
    const std::size_t count = energies.size();
    if (geometries.size() != count * coordinates || gradients.size() != count * coordinates)
        throw Error("model_energies_gradients: " + std::to_string(geometries.size()) + " coordinates, " +
                    std::to_string(count) + " energies and " + std::to_string(gradients.size()) +
                    " gradient entries do not agree");
    // The batch call leaves forces in gradients, and they are negated in place. This has to come
    // before the extra terms are added below, or those would change sign too.
    if (model.system == System::cluster) {
        cluster_energy_forces_batch(geometries, energies, gradients);
        for (double& g : gradients) g = -g;
    } else {
        for (std::size_t k = 0; k < count; ++k)
            energies[k] = f_grad(geometries.subspan(k * coordinates).first<monomer_coordinates>(),
                                 gradients.subspan(k * coordinates).first<monomer_coordinates>());
    }
    for (std::size_t k = 0; k < count; ++k)
        add_extra_energy_gradient(model, geometries.subspan(k * coordinates, coordinates), energies[k],
                                  gradients.subspan(k * coordinates, coordinates));
}

std::array<double, 3> model_dipole(const VibrationModel& model, std::span<const double> geometry)
{
    std::array<double, 3> dipole{};
    if (model.system == System::monomer)
        dms_so2(as_monomer(geometry), dipole);
    else
        dipole = cluster_dipole(as_cluster(geometry));
    if (model.extra) {
        const std::array<double, 3> extra = extra_dipole(model, geometry, {});
        for (int a = 0; a < 3; ++a) dipole[a] += extra[a];
    }
    return dipole;
}

// Returns the dipole at the undisplaced geometry and fills jacobian with the derivative of
// component a by coordinate j at a + 3 j. jacobian must hold exactly 27 values for the monomer or
// 81 for the cluster, as its size also fixes the extra buffer. step and stencil matter only when
// model.extra gives no Jacobian itself; step must then be nonzero, because it divides.
std::array<double, 3> model_dipole_jacobian(const VibrationModel& model, std::span<const double> geometry,
                                            std::span<double> jacobian, double step,
                                            Stencil stencil)
{
    std::array<double, 3> dipole{};
    if (model.system == System::monomer) {
        dms_so2_jacobian(as_monomer(geometry), dipole, jacobian.first<27>());
    } else {
        ClusterDipoleJacobians terms;
        cluster_dipole_jacobians(as_cluster(geometry), terms);
        for (int a = 0; a < 3; ++a)
            dipole[a] = terms.one_body[a] + terms.two_body[a] + terms.three_body[a];
        for (std::size_t i = 0; i < 81; ++i)
            jacobian[i] = terms.one_body_jacobian[i] + terms.two_body_jacobian[i] + terms.three_body_jacobian[i];
    }
    if (!model.extra) return dipole;

    std::vector<double> extra_jacobian(jacobian.size(), 0.0);
    const std::vector<double> point(geometry.begin(), geometry.end());
    std::vector<double> gradient(geometry.size(), 0.0);
    double energy = 0.0;
    std::array<double, 3> extra{};
    // The return value tells whether extra_jacobian was filled. The dipole of this call is used in
    // both cases.
    const bool given = model.extra(point, energy, gradient, extra, extra_jacobian);
    if (!given) {
        std::vector<double> displaced = point;
        // Moves one coordinate, evaluates, and restores it from point. Subtracting the offset
        // instead could leave rounding errors that build up over the coordinates.
        const auto dipole_at = [&](std::size_t j, double offset) {
            displaced[j] = point[j] + offset;
            const std::array<double, 3> value = extra_dipole(model, displaced, {});
            displaced[j] = point[j];
            return value;
        };
        // Two extra evaluations per coordinate, or four with the wider stencil: 54 or 108 for the
        // cluster.
        for (std::size_t j = 0; j < point.size(); ++j) {
            const std::array<double, 3> plus = dipole_at(j, step);
            const std::array<double, 3> minus = dipole_at(j, -step);
            // Combining both distances cancels the cubic error term. For a dipole x^3 at x = 0
            // with step 1, the differences are 2 and 16, giving (8 * 2 - 16) / 12 = 0, the exact
            // slope, where the two-point formula gives 2 / 2 = 1.
            if (stencil == Stencil::four_point) {
                const std::array<double, 3> plus2 = dipole_at(j, 2.0 * step);
                const std::array<double, 3> minus2 = dipole_at(j, -2.0 * step);
                for (std::size_t a = 0; a < 3; ++a)
                    extra_jacobian[a + 3 * j] =
                        (8.0 * (plus[a] - minus[a]) - (plus2[a] - minus2[a])) / (12.0 * step);
            } else {
                for (std::size_t a = 0; a < 3; ++a) extra_jacobian[a + 3 * j] = (plus[a] - minus[a]) / (2.0 * step);
            }
        }
    }
    for (int a = 0; a < 3; ++a) dipole[a] += extra[a];
    for (std::size_t i = 0; i < jacobian.size(); ++i) jacobian[i] += extra_jacobian[i];
    return dipole;
}

}  // namespace so2w
