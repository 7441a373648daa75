#!/usr/bin/env python3
"""VPT2 on the demo cluster with the example water term: the harmonic and
anharmonic fundamentals side by side with their flags, the zero-point energy,
the resonances and the cost.

    /usr/bin/python3 tools/cluster_vpt2_table.py build/release

after `cmake --build build/release --target run_demo_infrared` (the demo's
networks; units 1 angstrom, 100 eV, 1 e angstrom) at demo/cluster_start.xyz
with examples/flexible_water.py:FlexibleWater.
"""

import sys
import time
from pathlib import Path

SOURCES = Path(__file__).resolve().parents[1]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    sys.path.insert(0, str(build / "python"))
    import ase.io

    import so2w
    from so2w import vibrations
    from so2w.infrared import load_extra_term

    so2w.set_parameter_root(str(build / "demo" / "infrared" / "weights"))
    water_term = load_extra_term(f"{SOURCES / 'examples' / 'flexible_water.py'}:FlexibleWater")
    atoms = ase.io.read(SOURCES / "demo" / "cluster_start.xyz")
    start = time.perf_counter()
    result = vibrations.anharmonic(atoms, extra=water_term, length_unit=1, energy_unit=100,
                                   dipole_unit=1)
    seconds = time.perf_counter() - start
    print(f"{result.evaluations} gradient evaluations, {seconds:.1f} s")
    print("| mode | harmonic (cm^-1) | VPT2 (cm^-1) | VPT2 - harmonic | resonant | unreliable |")
    print("|---:|---:|---:|---:|:---:|:---:|")
    for k, (w, v) in enumerate(zip(result.harmonic, result.fundamentals)):
        print(f"| {k + 1} | {w:.1f} | {v:.1f} | {v - w:+.1f} | {'yes' if result.resonant[k] else ''} "
              f"| {'yes' if result.unreliable[k] else ''} |")
    print(f"zero-point energy {result.zero_point:.1f} cm^-1 (G0 {result.zero_point_constant:.1f}); "
          f"resonances: {result.resonances}")


if __name__ == "__main__":
    main()
