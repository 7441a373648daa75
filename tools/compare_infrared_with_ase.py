"""The cluster's harmonic frequencies and infrared intensities by
so2w.vibrations.harmonic and by ASE's Infrared, side by side, with the SPC/Fw
waters of examples/flexible_water.py as the extra term.

    /usr/bin/python3 tools/compare_infrared_with_ase.py PARAMETER_ROOT GEOMETRY.xyz [STEP]

GEOMETRY.xyz holds the 9 atoms in the cluster or the molecule order (Å);
STEP is the displacement of both sides' central differences, Å (default
1e-4). The units are the demo's unless given: --length-unit 1 (Å),
--energy-unit 100 (eV), --dipole-unit 1 (e·Å) per network unit. Both sides
use the same masses (the most-abundant isotopes) and the same step: ASE
differentiates the summed calculator's forces and dipole at +-STEP
(nfree=2), so2w differentiates the analytic gradient and takes the surface's
exact dipole Jacobian. ASE projects out nothing and reports 3N modes, the
near-zero translations and rotations among them, so its 3N-6 highest are
compared with so2w's vibrations. Prints both tables, the largest wavenumber
difference (cm^-1) and the largest relative intensity difference over the
modes above 1% of the strongest.

so2w is imported from PYTHONPATH, else from build/release/python of this
tree.
"""

import argparse
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
try:
    import so2w
except ImportError:
    sys.path.insert(0, str(ROOT / "build" / "release" / "python"))
    import so2w
from ase.calculators.mixing import SumCalculator
from ase.io import read
from ase.vibrations import Infrared

from so2w import vibrations
from so2w.calculator import SO2WaterCalculator

MASSES = {"S": 31.97207, "O": 15.99491, "H": 1.00783}


def flexible_water():
    sys.path.insert(0, str(ROOT / "examples"))
    import flexible_water as module
    return module.FlexibleWater


def ase_infrared(atoms, step):
    """Wavenumbers (cm^-1, negative for imaginary ones) and intensities
    (km/mol) of all 3N modes, ascending."""
    with tempfile.TemporaryDirectory() as directory:
        infrared = Infrared(atoms, name=str(Path(directory) / "ir"), delta=step, nfree=2)
        infrared.run()
        frequencies = infrared.get_frequencies()
        intensities = infrared.intensities * infrared.intensity_prefactor("km/mol")[0]
    wavenumbers = np.where(np.abs(frequencies.imag) > 0, -np.abs(frequencies.imag), frequencies.real)
    order = np.argsort(wavenumbers)
    return wavenumbers[order], intensities[order]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("parameter_root")
    parser.add_argument("geometry")
    parser.add_argument("step", nargs="?", type=float, default=1e-4, help="Å (default 1e-4)")
    parser.add_argument("--length-unit", type=float, default=1.0)
    parser.add_argument("--energy-unit", type=float, default=100.0)
    parser.add_argument("--dipole-unit", type=float, default=1.0)
    arguments = parser.parse_args()
    units = dict(length_unit=arguments.length_unit, energy_unit=arguments.energy_unit,
                 dipole_unit=arguments.dipole_unit)
    FlexibleWater = flexible_water()

    atoms = read(arguments.geometry)
    atoms.set_masses([MASSES[symbol] for symbol in atoms.get_chemical_symbols()])
    surface = SO2WaterCalculator(parameter_root=arguments.parameter_root, **units)
    ours = vibrations.harmonic(atoms, masses=atoms.get_masses(), extra=FlexibleWater(),
                               step=arguments.step / arguments.length_unit, **units)
    atoms.calc = SumCalculator([surface, FlexibleWater()])
    forces = np.abs(atoms.get_forces()).max()
    wavenumbers, intensities = ase_infrared(atoms, arguments.step)
    vibration_count = len(ours.wavenumbers)
    wavenumbers, intensities = wavenumbers[-vibration_count:], intensities[-vibration_count:]

    print(f"{arguments.geometry}: {len(atoms)} atoms, largest force {forces:.2e} eV/Å, step {arguments.step:g} Å")
    print(f"{'mode':>4} {'so2w cm^-1':>14} {'ASE cm^-1':>14} {'so2w km/mol':>14} {'ASE km/mol':>14}")
    for k in range(vibration_count):
        print(f"{k + 1:4d} {ours.wavenumbers[k]:14.4f} {wavenumbers[k]:14.4f} {ours.intensities[k]:14.4f} "
              f"{intensities[k]:14.4f}")
    frequency_difference = np.abs(ours.wavenumbers - wavenumbers).max()
    strong = ours.intensities > 0.01 * ours.intensities.max()
    relative = np.abs(ours.intensities[strong] - intensities[strong]) / ours.intensities[strong]
    print(f"largest wavenumber difference: {frequency_difference:.2e} cm^-1 (of {vibration_count} modes)")
    print(f"largest relative intensity difference: {100 * relative.max():.3f} % "
          f"(of the {strong.sum()} modes above 1 % of the strongest)")


if __name__ == "__main__":
    main()
