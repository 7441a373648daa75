#!/usr/bin/env python3
"""How the harmonic wavenumbers of the demo's monomer depend on the step and
the stencil of the Hessian's differences: for each stencil and step, the
largest |difference| of the three wavenumbers from the converged ones
(cm^-1), printed as a Markdown table; and how the dipole and the largest
element of its Jacobian grow as the SO2 is bent towards linear.

Run by hand on a build tree (default build/release) after
`cmake --build build/release --target run_demo_infrared`, with the
interpreter the build's module was made for:

    /usr/bin/python3 bench/harmonic_steps.py build/release

The networks are the demo's (build/release/demo/infrared/weights), the
geometry its optimised monomer (monomer.json, positions_angstrom), the units
1 angstrom, 100 eV and 1 e angstrom. The converged wavenumbers are the
four-point ones at 1e-4 angstrom, where four-point and two-point at 1e-5 and
1e-6 angstrom agree to rounding.
"""

import argparse
import json
import sys
from pathlib import Path

import numpy as np

UNITS = np.array([1e-10, 100 * 1.602176634e-19, 1.602176634e-29])
STEPS = (1e-2, 3e-3, 1e-3, 3e-4, 2e-4, 1e-4, 3e-5, 1e-5, 1e-6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release", type=Path)
    build = parser.parse_args().build
    sys.path.insert(0, str(build / "python"))
    import so2w  # noqa: E402  (from the build tree)

    demo = build / "demo" / "infrared"
    so2w.set_parameter_root(demo / "weights")
    positions = np.array(json.loads((demo / "monomer.json").read_text())["positions_angstrom"])

    def wavenumbers(step, stencil):
        return so2w._so2w.harmonic(positions, UNITS, None, step, stencil)["wavenumbers"]

    converged = wavenumbers(1e-4, 4)
    print("converged:", ", ".join(f"{w:.4f}" for w in converged), "cm^-1")
    print("| step (Å) | two-point | four-point |")
    print("|---:|---:|---:|")
    for step in STEPS:
        off = [np.abs(wavenumbers(step, stencil) - converged).max() for stencil in (2, 4)]
        print(f"| {step:g} | {off[0]:.2g} | {off[1]:.2g} |")

    # O1 along z, O2 at 180 - deviation degrees, both at the minimum's S-O1 length.
    r = np.linalg.norm(positions[1] - positions[0])
    print()
    print("| O-S-O from 180° | abs(dipole) (e Å) | largest abs(Jacobian) (e) |")
    print("|---:|---:|---:|")
    for deviation in (10.0, 1.0, 0.3, 0.1, 0.01, 1e-3, 1e-6, 0.0):
        bend = np.radians(deviation)
        geometry = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, r], [r * np.sin(bend), 0.0, -r * np.cos(bend)]])
        dipole, jacobian = so2w.dms_so2_jacobian(geometry)
        print(f"| {deviation:g}° | {np.linalg.norm(dipole):.4g} | {np.abs(jacobian).max():.3g} |")


if __name__ == "__main__":
    main()
