#!/usr/bin/env python3
"""How the harmonic wavenumbers of the demo's monomer depend on the step and
the stencil of the Hessian's differences: for each stencil and step, the
largest |difference| of the three wavenumbers from the converged ones
(cm^-1), printed as a Markdown table.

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


if __name__ == "__main__":
    main()
