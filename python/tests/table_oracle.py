"""The pure-Python table reader: the engine's table rules (data/table_file.h)
rewritten with Python's csv module, for small tables whose every cell is there,
kept as the oracle the engine's reader (vostek.convert.read_columns,
vostek._core.parse_table) is checked against."""

import csv
import re

import numpy as np

from vostek.files import parse_float32

# The tool's number grammar, whole: no inf, no nan, no blanks inside.
_NUMBER = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")
_MISSING = {"", "na", "n/a", "nan", "null", "none", "?"}


def read_table(path):
    """Returns (header, rows) of a CSV or TSV file, each cell stripped: tab-separated
    when the first line holds more tabs than commas, a byte-order mark skipped, blank
    lines skipped. Raises ValueError for no header and for a row of another width
    than the header, with the engine's words."""
    with open(path, newline="", encoding="utf-8-sig") as f:
        first = f.readline()
        f.seek(0)
        delimiter = "\t" if first.count("\t") > first.count(",") else ","
        reader = csv.reader(f, delimiter=delimiter)
        header = [h.strip() for h in next(reader, [])]
        if not any(header):
            raise ValueError("%s has no header line" % path)
        rows = []
        for row in reader:
            if not "".join(row).strip():
                continue
            if len(row) != len(header):
                raise ValueError("%s line %d has %d fields, the header %d"
                                 % (path, reader.line_num, len(row), len(header)))
            rows.append([cell.strip() for cell in row])
    return header, rows


def feature_matrix(header, rows, label):
    """Returns (feature names, float32 rows x features, labels) of a table read
    whole, every column but label a feature. Raises ValueError, with the engine's
    words, for a missing cell and a cell that is no number or beyond float32."""
    column = header.index(label)
    names = [h for i, h in enumerate(header) if i != column]
    values = np.zeros((len(rows), len(names)), dtype=np.float32)
    for r, row in enumerate(rows):
        cells = [c for i, c in enumerate(row) if i != column]
        for c, (name, cell) in enumerate([(label, row[column])] + list(zip(names, cells))):
            if cell.lower() in _MISSING:
                raise ValueError("missing value in column '%s', row %d" % (name, r + 2))
            if c == 0:
                continue
            if not _NUMBER.match(cell):
                raise ValueError("non-numeric value '%s' in column '%s', row %d" % (cell, name, r + 2))
            values[r, c - 1] = parse_float32(cell)
            if not np.isfinite(values[r, c - 1]):
                raise ValueError("value in column '%s', row %d is beyond the float32 range" % (name, r + 2))
    return names, values, [row[column] for row in rows]
