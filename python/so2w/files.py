"""The results file reader and the configuration file writer.

The configuration file reader, read_configurations, is part of the compiled
module, so that it reads exactly as the program does.
"""

import os
import re

import numpy as np

from ._so2w import InputOutputError
from .atom_order import CLUSTER_SYMBOLS

# A number field whose decimal exponent has three digits is written without
# the letter: "-1.5000000000000000-100".
_THREE_DIGIT_EXPONENT = re.compile(r"([+-]?[0-9]\.[0-9]+)([+-][0-9]{3})")



def _number(text):
    try:
        return float(text)  # also "Infinity", "-Infinity" and "NaN"
    except ValueError:
        match = _THREE_DIGIT_EXPONENT.fullmatch(text)
        if match is None:
            raise
        return float(match.group(1) + "E" + match.group(2))


def read_results(path):
    """Every results record of a results file, as energies (N, 3) and dipoles (N, 3, 3).

    A record is two lines of six numbers: the one-, two- and three-body
    energies, then x, y, z of the one-, two- and three-body dipoles.
    """
    path = os.fspath(path)
    with open(path, encoding="ascii") as file:
        lines = file.read().splitlines()
    if len(lines) % 2 != 0:
        raise InputOutputError(f"{path}: {len(lines)} lines do not make whole results records of two lines")
    values = np.empty((len(lines), 6))
    for number, line in enumerate(lines):
        fields = line.split()
        if len(fields) != 6:
            raise InputOutputError(f"{path}, line {number + 1}: {len(fields)} numbers where a results line has 6")
        try:
            values[number] = [_number(field) for field in fields]
        except ValueError:
            raise InputOutputError(f"{path}, line {number + 1}: cannot read {line.strip()!r} as numbers") from None
    records = values.reshape(-1, 12)
    return records[:, :3].copy(), records[:, 3:].reshape(-1, 3, 3)


def write_configurations(path, clusters, symbols=CLUSTER_SYMBOLS):
    """Writes cluster geometries (N, 9, 3) as a configuration file.

    Each block is a count record of 9 and one record per atom: its symbol
    and x, y, z in the shortest form that reads back to the same double.
    """
    clusters = np.asarray(clusters, dtype=np.float64)
    if clusters.ndim != 3 or clusters.shape[1:] != (9, 3):
        raise ValueError(f"clusters must have shape (N, 9, 3), not {clusters.shape}")
    if len(symbols) != 9:
        raise ValueError(f"symbols must name the 9 atoms, not {len(symbols)}")
    lines = []
    for cluster in clusters.tolist():
        lines.append("9")
        for symbol, (x, y, z) in zip(symbols, cluster):
            lines.append(f"{symbol} {x!r} {y!r} {z!r}")
    with open(os.fspath(path), "w", encoding="ascii") as file:
        file.write("".join(line + "\n" for line in lines))
