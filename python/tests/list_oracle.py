"""The pure-Python list reader: the tool's loader rewritten rule for rule (line
breaks, the label split off the end of a line, the ".hea" header path, the number
scanner, "name_i" names of file entries), kept as the oracle the engine's reader
(vostek.files, vostek.load_list) is checked against. It applies no normalization
and opens names from a folder base of its own."""

import os
import re

import numpy as np

from vostek.files import ListError, Sample, _REAL, _scan, _scan_int, _split_label, header_path, parse_float32

_LINE = re.compile(rb"[\r\n]*([^\r\n]+)[\r\n]")


def _scan_floats(data, pos=0):
    """Returns (float32 values, pos): numbers read one after another until one fails."""
    values = []
    while True:
        m, pos = _scan(_REAL, data, pos)
        if m is None:
            return values, pos
        values.append(parse_float32(m.group()))


def _read_list_line(data, pos):
    """Returns (line, pos after its line break), or (None, len) at the end: empty
    lines are skipped, and text after the last line break is no line."""
    m = _LINE.match(data, pos)
    if m is None:
        return None, len(data)
    return m.group(1), m.end()


def _read_regular(path):
    """Returns the bytes of a regular file, or None (missing, unreadable, not regular)."""
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def read_binary_sample_file(name, base="."):
    """Returns the count x length float32 vectors of a binary sample file, or None
    when the tool would not take it as one: no header at header_path(name), a
    header without two integers above 0, a data file whose size is not
    count x length x 4 bytes."""
    head = _read_regular(os.path.join(base, header_path(name)))
    if head is None:
        return None
    count, pos = _scan_int(head)
    length, _ = _scan_int(head, pos)
    if count is None or length is None or count <= 0 or length <= 0:
        return None
    path = os.path.join(base, name)
    if not os.path.isfile(path) or os.path.getsize(path) != count * length * 4:
        return None
    try:
        return np.fromfile(path, dtype="<f4").astype(np.float32).reshape(count, length)
    except OSError:
        return None


def read_text_sample_file(name, base="."):
    """Returns a 1 x n float32 array of the leading numbers of a text sample file,
    or None when the file is missing, not regular, or starts with fewer than 2."""
    text = _read_regular(os.path.join(base, name))
    if text is None:
        return None
    values, _ = _scan_floats(text)
    if len(values) < 2:
        return None
    return np.array(values, dtype=np.float32).reshape(1, -1)


def open_sample_file(name, base="."):
    """Returns the vectors a list entry name gives as a sample file (binary form
    first, then text form), or None: the entry is then an inline entry."""
    vectors = read_binary_sample_file(name, base)
    return vectors if vectors is not None else read_text_sample_file(name, base)


def read_list(path, list_label=0, base=None, vector_length=0):
    """Reads a class list file as the tool loads it from working folder base
    (default: the working directory) and returns its Samples in load order.

    A file entry gives one Sample per vector, named "name_i"; an inline entry one
    Sample with the bare name. A label of 0 on a line becomes list_label.
    vector_length 0 lets the first vector fix the length; raises ListError with
    the tool's message where the tool would stop."""
    with open(path, "rb") as f:
        data = f.read()
    return parse_list(data, list_label, base, vector_length)


def parse_list(data, list_label=0, base=None, vector_length=0):
    """Returns the Samples of the list text data (bytes); see read_list."""
    base = os.getcwd() if base is None else base
    samples = []
    pos = 0
    while True:
        line, pos = _read_list_line(data, pos)
        if line is None:
            return samples
        raw, label = _split_label(line)
        raw = raw.split(b"\0", 1)[0]  # a name ends at a NUL, as a terminated string does
        name = os.fsdecode(raw)
        if label == 0 and list_label != 0:
            label = list_label
        vectors = open_sample_file(name, base) if raw else None
        if vectors is not None:
            if vector_length == 0:
                vector_length = vectors.shape[1]
            elif vectors.shape[1] != vector_length:
                raise ListError("fmt1.*: vector %s (lenght %d) is not equal to vector_length: %d"
                                % (name, vectors.shape[1], vector_length))
            samples.extend(Sample("%s_%d" % (name, i), label, v) for i, v in enumerate(vectors))
        else:
            values, pos = _scan_floats(data, pos)
            if not values:
                raise ListError("fmt2: vector %s has zero lenght" % name)
            if vector_length == 0:
                vector_length = len(values)
            elif len(values) != vector_length:
                raise ListError("fmt2: vector %s (lenght %d) is not equal to vector_length: %d"
                                % (name, len(values), vector_length))
            samples.append(Sample(name, label, np.array(values, dtype=np.float32)))
