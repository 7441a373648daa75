"""The derivatives in the module: the values of the C++ library bit for bit,
and the shapes and axes they are documented with."""

import numpy as np

import so2w
from conftest import cpp_derivatives

A = list(so2w.DIMER_A_ATOMS)
B = list(so2w.DIMER_B_ATOMS)


def columns(jacobian):
    """A Jacobian (3, atoms, 3), [a, atom, axis], in the layout of the C and
    C++ interfaces: element a + 3 (3 atom + axis)."""
    return np.transpose(jacobian, (1, 2, 0)).ravel()


def with_energy(energy, gradient):
    return np.concatenate([[energy], np.ravel(gradient)])


def with_dipole(dipole, jacobian):
    return np.concatenate([dipole, columns(jacobian)])


def module_derivatives(cluster):
    """The module's derivatives of a cluster, named and laid out as
    conftest.cpp_derivatives gives the C++ ones."""
    monomer, dimer = cluster[:3], cluster[A]
    v1 = so2w.so2_distance_variables(monomer)
    v2 = so2w.so3h2_distance_variables(dimer)
    v3 = so2w.so4h4_distance_variables(cluster)
    dipoles, jacobians = so2w.cluster_dipole_jacobians(cluster)
    return {
        "f_grad": with_energy(*so2w.f_grad(monomer)),
        "f2b_grad": with_energy(*so2w.f2b_grad(dimer)),
        "f3b_grad": with_energy(*so2w.f3b_grad(cluster)),
        "pes_so2_grad": with_energy(*so2w.pes_so2_grad(v1)),
        "energy_so2_grad": with_energy(*so2w.energy_so2_grad(so2w.fi_so2(v1))),
        "pes2b_so3h2_grad": with_energy(*so2w.pes2b_so3h2_grad(v2)),
        "energy2b_so3h2_grad": with_energy(*so2w.energy2b_so3h2_grad(so2w.fi_so3h2(v2))),
        "pes3b_so4h4_grad": with_energy(*so2w.pes3b_so4h4_grad(v3)),
        "energy3b_so4h4_grad": with_energy(*so2w.energy3b_so4h4_grad(so2w.fi_so4h4(v3))),
        "dms_so2_jacobian": with_dipole(*so2w.dms_so2_jacobian(monomer)),
        "dms2b_so3h2_jacobian": with_dipole(*so2w.dms2b_so3h2_jacobian(dimer)),
        "dms3b_so4h4_jacobian": with_dipole(*so2w.dms3b_so4h4_jacobian(cluster)),
        "cluster_energy": np.array([so2w.cluster_energy(cluster)]),
        "cluster_energy_forces": with_energy(*so2w.cluster_energy_forces(cluster)),
        "cluster_dipole_jacobians": np.concatenate([dipoles.ravel(), *map(columns, jacobians)]),
    }


def test_derivatives_are_those_of_the_cpp_library_bit_for_bit(weights, program_run, tmp_path):
    clusters = program_run[0]
    for k, expected in enumerate(cpp_derivatives(weights, clusters, tmp_path)):
        actual = module_derivatives(clusters[k])
        assert actual.keys() == expected.keys()
        for name, values in expected.items():
            assert actual[name].shape == values.shape, name
            np.testing.assert_array_equal(actual[name].view(np.uint64), values.view(np.uint64),
                                          err_msg=f"{name}, cluster {k}")


def central_difference(function, cluster, atom, axis, h=1e-4):
    """d function / d cluster[atom, axis] to fourth order in h."""
    def at(step):
        moved = cluster.copy()
        moved[atom, axis] += step
        return np.asarray(function(moved))
    return (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h)


def test_gradients_and_jacobians_are_indexed_by_atom_and_axis(weights, cluster):
    # Each checked on a coordinate whose atom and axis differ, so that a
    # transposed layout shows.
    energy, gradient = so2w.f3b_grad(cluster)
    assert gradient.shape == (9, 3) and energy == so2w.f3b(cluster)
    np.testing.assert_allclose(gradient[4, 1], central_difference(so2w.f3b, cluster, 4, 1), rtol=1e-6)

    dipole, jacobian = so2w.dms3b_so4h4_jacobian(cluster)
    assert jacobian.shape == (3, 9, 3)
    np.testing.assert_array_equal(dipole, so2w.dms3b_so4h4(cluster))
    np.testing.assert_allclose(jacobian[:, 7, 0], central_difference(so2w.dms3b_so4h4, cluster, 7, 0), rtol=1e-6)

    energy, forces = so2w.cluster_energy_forces(cluster)
    assert forces.shape == (9, 3) and energy == so2w.cluster_energy(cluster)
    np.testing.assert_allclose(-forces[6, 2], central_difference(so2w.cluster_energy, cluster, 6, 2), rtol=1e-6)

    dipoles, jacobians = so2w.cluster_dipole_jacobians(cluster)
    assert dipoles.shape == (3, 3) and jacobians.shape == (3, 3, 9, 3)
    np.testing.assert_allclose(jacobians[1][:, 8, 1],
                               central_difference(lambda c: so2w.dms2b_so3h2(c[B]), cluster, 8, 1), rtol=1e-6)
    # The one-body dipole moves with the SO2 atoms alone.
    assert np.all(jacobians[0][:, 3:] == 0) and np.all(jacobians[0][:, :3] != 0)
    np.testing.assert_array_equal(dipoles[1], so2w.dms2b_so3h2(cluster[A]) + so2w.dms2b_so3h2(cluster[B]))


def test_batch_forces_agree_with_the_cluster_entry_point(weights, cluster):
    rng = np.random.default_rng(3)
    clusters = cluster + rng.normal(scale=0.05, size=(10, 9, 3))
    clusters[7] = clusters[2]
    energies, forces = so2w.cluster_energy_forces_batch(clusters)
    assert energies.shape == (10,) and forces.shape == (10, 9, 3)
    for k in range(10):
        energy, expected = so2w.cluster_energy_forces(clusters[k])
        assert energies[k] == energy, k
        np.testing.assert_array_equal(forces[k], expected)
    np.testing.assert_array_equal(forces[7], forces[2])
