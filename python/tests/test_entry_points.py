"""The C header, the Fortran module and the Python package offer the same
entry points: a function added to one interface and forgotten in another
fails here."""

import pathlib
import re

import so2w

SOURCES = pathlib.Path(__file__).resolve().parents[2]

# Python names that differ from the C name without its prefix; the thread
# count of a batch call is the keyword threads= there, the sampling of the
# dynamics sampling= and the correction of the spectrum quantum_correction=,
# and harmonic() gives the full analysis and the reason its intensities are
# left out.
PYTHON_NAME = {
    "so2w_harmonic_analysis": "harmonic",
    "so2w_intensities_omitted": "harmonic",
    "so2w_evaluate_batch": "evaluate",
    "so2w_evaluate_batch_threads": "evaluate",
    "so2w_cluster_energy_forces_batch_threads": "cluster_energy_forces_batch",
    "so2w_sampled_dynamics": "dynamics",
    "so2w_corrected_ir_spectrum": "ir_spectrum",
}
# C functions that Python has no use for: failures are exceptions there, and
# the version is so2w.__version__ (test_module checks it).
NOT_IN_PYTHON = {"so2w_last_error", "so2w_version"}


def c_functions():
    text = (SOURCES / "include" / "so2w.h").read_text()
    return set(re.findall(r"^\s*(?:int|double|void|const\s+char\s*\*)\s*(so2w_\w+)\s*\(", text, re.M))


def fortran_public_names():
    # Continuation lines joined, comments dropped.
    text = re.sub(r"&[ \t]*\n[ \t]*&?", "", (SOURCES / "fortran" / "so2w.f90").read_text())
    names = set()
    for names_on_line in re.findall(r"^\s*public\s*::\s*([^!\n]*)", text, re.M):
        names |= {name.strip() for name in names_on_line.split(",") if name.strip().startswith("so2w_")}
    return names


def test_the_header_declares_the_entry_points():
    functions = c_functions()
    # A few that every interface builds on, so that a parse that finds
    # nothing cannot pass.
    assert {"so2w_f", "so2w_dms3b_so4h4_jacobian", "so2w_evaluate_batch", "so2w_last_error"} <= functions
    assert len(functions) > 40


def test_the_fortran_module_binds_every_c_function_and_no_other():
    assert fortran_public_names() == c_functions()


def test_the_python_package_offers_every_c_function():
    expected = {PYTHON_NAME.get(name, name.removeprefix("so2w_")) for name in c_functions() - NOT_IN_PYTHON}
    missing = expected - set(so2w.__all__)
    assert not missing, f"in so2w.h but not in so2w.__all__: {sorted(missing)}"


def test_every_name_the_python_package_exports_exists():
    absent = [name for name in so2w.__all__ if not hasattr(so2w, name)]
    assert not absent
    assert len(set(so2w.__all__)) == len(so2w.__all__)
