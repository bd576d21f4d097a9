"""Class lists as arrays: `load_list` opens a list (and the sample files it names)
as (X, y, names), `save_list` turns arrays into a list and sample files the tool
reads back value for value.

Names in a list are opened from the working directory, as the tool opens them:
load a list from the folder the tool would run in.
"""

import os

import numpy as np

from . import _core, files

__all__ = ["load_list", "save_list", "FORMS"]

# The three forms a Sample can take in a list.
FORMS = ("binary", "text", "inline")


def load_list(path, list_label=0, normalization=0):
    """Returns (X, y, names) of the class list at path, loaded as the tool loads it:
    X the float32 vectors (one row per Sample, in load order), y the int32 labels
    (a line's own label; without one list_label, 0 for none), names as the tool
    names Samples ("file_i" for the vectors of a sample file, the bare name of an
    inline entry).

    normalization 4 (energy) and 5 (each vector to 0.1-0.9) change each vector as
    the tool does while it loads; the other codes load the values as they are.
    Through the engine's own loader. Raises OSError when the list cannot be read and
    vostek.files.ListError with the tool's message where the tool would stop.
    """
    try:
        X, y, names = _core.load_list(path, int(list_label), int(normalization))
    except ValueError as e:
        raise files.ListError(str(e)) from None
    return X, y, names


def _runs(y):
    """Returns (start, stop) of each run of equal labels."""
    starts = np.r_[0, np.flatnonzero(y[1:] != y[:-1]) + 1]
    return list(zip(starts, np.r_[starts[1:], len(y)]))


def save_list(path, X, y=None, form="binary", base=None):
    """Writes the rows of X as a class list at path, with sample files the tool and
    load_list read back as exactly these float32 values, in this order, with the
    labels y (1 class 1, 2 class 2, 0 or y None: no label, the list's class).

    form "binary": a binary sample file (with its ".hea" header) for each run of rows
        with one label; every value keeps its bits, inf and nan included.
    form "text": a text sample file per row (at least 2 values, none inf or nan).
    form "inline": the values inside the list itself, after each entry line.
    Sample files go to the folder named like the list file plus "_samples" ("q.lst"
    writes "q.lst_samples/"), so that lists of one stem ("q.lst", "q.csv") never
    share a sample file; the list names them relative to base, the folder the tool
    will run in (default: the current working directory). Returns the names the tool
    gives the Samples, in order.

    Everything is checked before the first file is written: a save that raises
    ValueError (a form, label, value or name the list cannot hold, such as a name
    that cannot be encoded or a line longer than the format's) writes nothing, and
    one that fails while writing (OSError) removes what it wrote.
    """
    if form not in FORMS:
        raise ValueError("form is one of %s, got %r" % (", ".join(FORMS), form))
    X = np.asarray(X, dtype=np.float32)
    if X.ndim != 2 or X.shape[0] < 1 or X.shape[1] < 1:
        raise ValueError("X must be a non-empty 2-D array, one vector per row, got shape %s"
                         % (X.shape,))
    y = np.zeros(len(X), dtype=np.int64) if y is None else np.asarray(y)
    if y.shape != (len(X),):
        raise ValueError("y needs one label per row of X")
    if not np.all(np.isin(y, (0, 1, 2))):
        raise ValueError("labels are 1 (class 1), 2 (class 2) or 0 (none)")
    if form == "text" and X.shape[1] < 2:
        raise ValueError("a text sample file needs at least 2 values: the tool reads a single "
                         "number as no vector")
    if form != "binary" and not np.all(np.isfinite(X)):
        raise ValueError("the %s form holds no inf or nan (the tool reads none from text): "
                         "use form \"binary\"" % form)
    base = os.getcwd() if base is None else base
    path = os.fspath(path)
    _encodable(path)
    stem = os.path.splitext(os.path.basename(path))[0]
    folder = path + "_samples"

    def name_of(file):
        return os.path.relpath(os.path.abspath(file), os.path.abspath(base))

    # The plan: each sample file with its rows, each entry, each Sample's name.
    planned = []
    entries = []
    names = []
    if form == "inline":
        # An entry line after an inline entry must not begin with a number.
        prefix = stem if stem[:1].isalpha() or stem[:1] == "_" else "v" + stem
        for i, row in enumerate(X):
            name = "%s_%d" % (prefix, i)
            entries.append(files.Entry(name, int(y[i]), row))
            names.append(name)
    elif form == "binary":
        for k, (start, stop) in enumerate(_runs(y)):
            file = os.path.join(folder, "%s_run%d.f32" % (stem, k))
            planned.append((file, X[start:stop]))
            entries.append(files.Entry(name_of(file), int(y[start])))
            names.extend("%s_%d" % (name_of(file), i) for i in range(stop - start))
    else:
        for i, row in enumerate(X):
            file = os.path.join(folder, "%s_%d.txt" % (stem, i))
            planned.append((file, row))
            entries.append(files.Entry(name_of(file), int(y[i])))
            names.append(name_of(file) + "_0")
    for file, _ in planned:
        _encodable(file)
    for entry in entries:
        files.entry_line(entry.name, entry.label)  # ValueError for a name the list cannot carry

    written = []
    made_folder = False
    try:
        if planned and not os.path.isdir(folder):
            os.makedirs(folder)
            made_folder = True
        for file, rows in planned:
            written.append(file)
            if form == "binary":
                written.append(files.header_path(file))
                files.write_binary_sample_file(file, rows)
            else:
                files.write_text_sample_file(file, rows)
        files.write_list(path, entries, base=base)
    except BaseException:
        for file in written:
            if os.path.exists(file):
                os.remove(file)
        if made_folder:
            os.rmdir(folder)
        raise
    return names


def _encodable(path):
    """Raises ValueError for a path the file system cannot take (a NUL, a character
    its encoding cannot write)."""
    if "\0" in path:
        raise ValueError("path %r holds a NUL" % (path,))
    try:
        os.fsencode(path)
    except UnicodeEncodeError as e:
        raise ValueError("path %r cannot be encoded for the file system: %s" % (path, e)) from None
