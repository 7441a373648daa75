"""Variational vibrational levels (J = 0) of the SO2 monomer at its minimum,
beside the harmonic ones and, where so2w.vibrations has it, VPT2's.

    /usr/bin/python3 tools/monomer_variational_levels.py [PARAMETER_ROOT] [--monomer-json FILE]
                     [--points N (17)] [--units 1e2,1e4,1e6,1e8] [--states K]

PARAMETER_ROOT and the minimum default to the demo's spectrum
(build/release/demo/infrared/weights and monomer.json "positions_angstrom",
written by the target run_demo_infrared). Lengths are 1 Å; the same
networks' energies are stated in each energy unit in turn (eV): a larger
unit deepens the well and raises the harmonic wavenumbers as its square
root, while the anharmonic constants x_ij in cm^-1 stay the same, so VPT2's
error relative to the exact levels falls with the unit.

The Hamiltonian is Watson's for J = 0 in the three rectilinear mass-weighted
normal coordinates Q of the harmonic analysis:
    H = -1/2 sum_k d^2/dQ_k^2 + 1/2 sum_a mu_aa pi_a^2 - 1/8 sum_a mu_aa + V(Q)   (hbar = 1)
with the inverse inertia tensor mu taken at the minimum (its dependence on Q
is left out: it enters the levels beyond VPT2's order), pi_a = sum_kl zeta^a_kl
Q_k P_l the vibrational angular momentum (Coriolis), and the constant Watson
term. --no-rotation leaves out both (the pure vibrational Hamiltonian).
A direct-product Gauss-Hermite DVR of N points per mode in the dimensionless
normal coordinates q_k = Q_k sqrt(omega_k) is diagonalised with
scipy.sparse.linalg.eigsh (shift-invert about the harmonic zero-point energy).

VPT2 (so2w.vibrations.anharmonic) is run with the four-point stencil of its
Hessians and its default step.

A mode whose potential along its normal coordinate, from the minimum outward
in either direction, reaches a maximum below its harmonic zero-point energy
omega/2 has no bound states: the DVR's numbers for it are those of a box made
by the grid, and the unit is reported as such.
"""

import argparse
import json
import math
import sys
from pathlib import Path

import numpy as np
import scipy.linalg
import scipy.sparse
import scipy.sparse.linalg

ROOT = Path(__file__).resolve().parents[1]
try:
    import so2w
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "release" / "python"))
    import so2w
from so2w import vibrations

PLANCK = 6.62607015e-34
HBAR = PLANCK / (2.0 * math.pi)
LIGHT = 299792458.0
AMU = 1.66053906660e-27
EV = 1.602176634e-19
EV_CM = EV / (PLANCK * LIGHT * 100.0)                   # cm^-1 per eV
# hbar^2 / (2 u angstrom^2) in cm^-1: the kinetic constant of Q in angstrom sqrt(u).
KINETIC_CM = HBAR ** 2 / (2.0 * AMU * 1e-20) / (PLANCK * LIGHT * 100.0)


def hermite_dvr(points):
    """Gauss-Hermite DVR in a dimensionless coordinate: the grid, and the
    matrices of d/dq and -d^2/dq^2 (transformed from the oscillator basis,
    where they are exact)."""
    n = np.arange(1, points)
    position = np.diag(np.sqrt(n / 2.0), 1) + np.diag(np.sqrt(n / 2.0), -1)
    grid, vectors = scipy.linalg.eigh(position)
    derivative = np.diag(np.sqrt(n / 2.0), 1) - np.diag(np.sqrt(n / 2.0), -1)
    # p^2 = -d^2/dq^2 in the oscillator basis, exact within it: (2 n + 1) / 2 on the diagonal.
    momentum_squared = -derivative @ derivative
    momentum_squared[-1, -1] = (2 * (points - 1) + 1) / 2.0
    # Row n of `vectors` is the oscillator function n in the DVR basis.
    return grid, vectors.T @ derivative @ vectors, vectors.T @ momentum_squared @ vectors, vectors


def monomer_minimum(positions):
    """Polishes the minimum by a few Newton steps on the analytic gradient
    (the harmonic analysis' Hessian), so that the levels are about a
    stationary point."""
    for _ in range(5):
        _, gradient = so2w.f_grad(positions)
        if np.abs(gradient).max() < 1e-11:
            break
        analysis = vibrations.harmonic(positions, length_unit=1, energy_unit=1, dipole_unit=1)
        masses = np.repeat(analysis.masses, 3)
        # Step within the vibrations only: x = sum_k l_k (l_k . g_w) / lambda_k / sqrt(m).
        weighted = gradient.ravel() / np.sqrt(masses)
        lam = analysis.projected_eigenvalues[-3:]
        modes = analysis.modes.reshape(3, 9)
        step = sum(mode * (mode @ weighted) / value for mode, value in zip(modes, lam))
        positions = positions - (step / np.sqrt(masses)).reshape(3, 3)
    return positions


def inertia_frame(positions, masses):
    centre = (masses[:, None] * positions).sum(0) / masses.sum()
    r = positions - centre
    tensor = sum(m * (r_i @ r_i * np.eye(3) - np.outer(r_i, r_i)) for m, r_i in zip(masses, r))
    moments, axes = np.linalg.eigh(tensor)
    return moments, axes


def barrier_heights(energy_cm, omegas, scales):
    """Per mode: the lowest maximum of the potential (cm^-1 above the
    minimum) along the mode's normal coordinate out to q = +-10 in either
    direction, or inf where it rises all the way."""
    lowest = []
    steps = np.linspace(0.0, 10.0, 201)[1:]
    for k in range(len(omegas)):
        best = math.inf
        for sign in (1.0, -1.0):
            q = np.zeros(len(omegas))
            values = []
            for s in steps:
                q[k] = sign * s
                values.append(energy_cm(q))
            values = np.array(values)
            rising = np.diff(values) > 0
            if not rising[0]:
                best = min(best, 0.0)
                continue
            falls = np.nonzero(~rising)[0]
            if len(falls):
                best = min(best, float(values[falls[0]]))
        lowest.append(best)
    return np.array(lowest)


def levels(positions, masses, energy_unit_ev, points, states, rotation):
    """The DVR levels (cm^-1, above the minimum) and the harmonic analysis at one unit."""
    analysis = vibrations.harmonic(positions, length_unit=1, energy_unit=energy_unit_ev, dipole_unit=1,
                                   masses=masses)
    omegas = analysis.wavenumbers
    if omegas.min() <= 0:
        raise SystemExit("the geometry is not a minimum: a wavenumber is not positive")
    modes = analysis.modes.reshape(len(omegas), 3, 3)
    sqrt_mass = np.sqrt(analysis.masses)[:, None]
    # Q_k = sigma_k q_k with sigma_k^2 = 2 C / omega_k (angstrom^2 u): the dimensionless coordinates.
    sigmas = np.sqrt(2.0 * KINETIC_CM / omegas)
    reference = so2w.f(positions)

    def energy_cm(q):
        displaced = positions + sum(s * x * mode for s, x, mode in zip(sigmas, q, modes)) / sqrt_mass
        return (so2w.f(displaced) - reference) * energy_unit_ev * EV_CM

    barriers = barrier_heights(energy_cm, omegas, sigmas)
    grid, derivative, momentum_squared, oscillator = hermite_dvr(points)
    m = len(omegas)
    identity = scipy.sparse.identity(points, format="csr")

    def along(matrix, k):
        factors = [identity] * m
        factors[k] = scipy.sparse.csr_matrix(matrix)
        product = factors[0]
        for factor in factors[1:]:
            product = scipy.sparse.kron(product, factor, format="csr")
        return product

    potential = np.empty(points ** m)
    for index, q in enumerate(np.array(np.meshgrid(*[grid] * m, indexing="ij")).reshape(m, -1).T):
        potential[index] = energy_cm(q)
    hamiltonian = scipy.sparse.diags(potential)
    for k in range(m):
        hamiltonian = hamiltonian + along(momentum_squared, k) * (omegas[k] / 2.0)
    constant = 0.0
    if rotation:
        moments, axes = inertia_frame(positions, analysis.masses)
        rotational = np.where(moments > 1e-12 * moments.max(), KINETIC_CM / np.maximum(moments, 1e-300), 0.0)
        # zeta^a_kl = sum_i (l_ik x l_il) . e_a in the principal axes.
        zeta = np.einsum("kia,lib,abc,cd->dkl", modes, modes, levi_civita(), axes)
        q_diag = scipy.sparse.diags(grid)
        for a in range(3):
            if rotational[a] == 0.0:
                continue
            # pi_a / (-i) = sum_kl zeta^a_kl Q_k d/dQ_l = sum_kl zeta^a_kl (sigma_k / sigma_l) q_k d/dq_l
            operator = None
            for k in range(m):
                for l in range(m):
                    if k == l or zeta[a, k, l] == 0.0:
                        continue
                    term = (along(q_diag, k) @ along(derivative, l)) * (zeta[a, k, l] * sigmas[k] / sigmas[l])
                    operator = term if operator is None else operator + term
            if operator is not None:
                # B_a pi_a^2 = B_a D^T D for the real antisymmetric D.
                hamiltonian = hamiltonian + (operator.T @ operator) * rotational[a]
        constant = -rotational.sum() / 4.0
    # The lowest states from below the harmonic zero-point energy: enough of
    # them to hold each fundamental (omega_3 is some seven bend quanta up).
    shift = 0.5 * omegas.sum() - 0.5 * omegas.min()
    values, vectors = scipy.sparse.linalg.eigsh(hamiltonian.tocsc(), k=states, sigma=shift, which="LM", tol=0.0)
    order = np.argsort(values)
    values, vectors = values[order], vectors[:, order]

    def harmonic_state(quanta):
        state = np.ones(1)
        for n in quanta:
            state = np.kron(state, oscillator[n])
        return state

    # The ground state and each fundamental: the level of largest overlap
    # with the harmonic state of the same quanta.
    chosen = []
    for quanta in ((0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)):
        overlaps = (harmonic_state(quanta) @ vectors) ** 2
        best = int(np.argmax(overlaps))
        chosen.append((values[best] + constant, overlaps[best]))
    return chosen, analysis, barriers


def levi_civita():
    eps = np.zeros((3, 3, 3))
    for (i, j, k), sign in (((0, 1, 2), 1), ((1, 2, 0), 1), ((2, 0, 1), 1), ((0, 2, 1), -1), ((2, 1, 0), -1),
                            ((1, 0, 2), -1)):
        eps[i, j, k] = sign
    return eps


def vpt2(positions, energy_unit_ev):
    """VPT2's ZPE (with its constant) and fundamentals, or None where the
    package has no anharmonic analysis."""
    if not hasattr(vibrations, "anharmonic"):
        return None
    try:
        # Four-point Hessians: at 1e8 eV a vibration's amplitude is some 2e-3 Å,
        # where the two-point error of the 1e-4 Å step shows in the levels.
        result = vibrations.anharmonic(positions, length_unit=1, energy_unit=energy_unit_ev, dipole_unit=1,
                                       stencil=4)
    except so2w.Error as error:
        return str(error)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("parameter_root", nargs="?",
                        default=str(ROOT / "build" / "release" / "demo" / "infrared" / "weights"))
    parser.add_argument("--monomer-json",
                        default=str(ROOT / "build" / "release" / "demo" / "infrared" / "monomer.json"))
    parser.add_argument("--points", type=int, default=17)
    parser.add_argument("--states", type=int, default=40)
    parser.add_argument("--units", default="1e2,1e4,1e6,1e8")
    parser.add_argument("--no-rotation", action="store_true", help="leave out the Coriolis and Watson terms")
    args = parser.parse_args()
    so2w.set_parameter_root(args.parameter_root)
    with open(args.monomer_json) as stream:
        positions = np.array(json.load(stream)["positions_angstrom"], dtype=float)
    positions = monomer_minimum(positions)
    _, gradient = so2w.f_grad(positions)
    print(f"minimum: largest gradient {np.abs(gradient).max():.2e} (networks' energy / Å); "
          f"{args.points} points per mode, {'pure vibrational' if args.no_rotation else 'Watson J = 0'} Hamiltonian")
    print("| energy unit (eV) | quantity | harmonic | variational | VPT2 | VPT2 − variational |")
    print("| --- | --- | --- | --- | --- | --- |")
    for unit in (float(u) for u in args.units.split(",")):
        chosen, analysis, barriers = levels(positions, None, unit, args.points, args.states, not args.no_rotation)
        omegas = analysis.wavenumbers
        unbound = [k for k in range(3) if barriers[k] < omegas[k] / 2.0]
        ground = chosen[0][0]
        fundamentals = [level - ground for level, _ in chosen[1:]]
        weakest = min(overlap for _, overlap in chosen)
        perturbative = vpt2(positions, unit)
        rows = [("ZPE", 0.5 * omegas.sum(), ground,
                 None if perturbative is None or isinstance(perturbative, str)
                 else perturbative.zero_point)]
        for k in range(3):
            rows.append((f"ν{k + 1}", omegas[k], fundamentals[k],
                         None if perturbative is None or isinstance(perturbative, str)
                         else perturbative.fundamentals[k]))
        for name, harmonic_value, exact, approximate in rows:
            vpt2_text = "—" if approximate is None else f"{approximate:.6f}"
            difference = "—" if approximate is None else f"{approximate - exact:+.3e}"
            print(f"| {unit:.0e} | {name} | {harmonic_value:.6f} | {exact:.6f} | {vpt2_text} | {difference} |")
        print(f"| {unit:.0e} | wells | along ν1, ν2, ν3: {', '.join(f'{b:.0f}' for b in barriers)} cm^-1 deep "
              f"(harmonic ZPEs {', '.join(f'{w / 2:.0f}' for w in omegas)}); "
              f"smallest overlap of an assigned level with its harmonic state {weakest:.2f} | | | |")
        if isinstance(perturbative, str):
            print(f"| {unit:.0e} | VPT2 | refused: {perturbative} | | | |")
        elif perturbative is not None:
            flagged = [f"ν{k + 1}" for k in range(3) if perturbative.unreliable[k]]
            resonant = [f"ν{k + 1}" for k in range(3) if perturbative.resonant[k]]
            print(f"| {unit:.0e} | VPT2 flags | unreliable: {', '.join(flagged) or 'none'}; "
                  f"resonant: {', '.join(resonant) or 'none'} | | | |")
            missed = [f"ν{k + 1}" for k in unbound if not perturbative.unreliable[k]]
            if missed:
                print(f"| {unit:.0e} | VPT2 flags | NOT flagged though unbound: {', '.join(missed)} | | | |")
        for k in unbound:
            print(f"| {unit:.0e} | no bound states | ν{k + 1}: the well along its normal coordinate is "
                  f"{max(barriers[k], 0.0):.1f} cm^-1 deep, below its harmonic ZPE {omegas[k] / 2:.1f} cm^-1; "
                  f"the variational ν{k + 1} is a grid artefact | | | |")


if __name__ == "__main__":
    main()
