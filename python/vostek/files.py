"""The tool's own files: class lists, binary and text sample files, inline entries,
sizes-only network files.

Writers take numpy arrays and write files the tool reads back value for value.
The readers are the engine's (vostek._core): a list and its sample files are read
exactly as the tool reads them; they apply no normalization (vostek.load_list
takes the load-time methods 4 and 5). What stays here beside the writers is what
they check with: the label split of an entry line (entry_line), the ".hea" header
path and the float32 text form of numbers.

Names in a list are opened relative to the working directory of the tool, not to
the list's folder; readers and writers here take that folder as `base`.
"""

import os
import re
from collections import namedtuple
from decimal import Decimal
from fractions import Fraction

import numpy as np

from . import _core

__all__ = [
    "Entry", "Sample", "ListError",
    "header_path", "split_label", "parse_float32", "read_float32", "format_float32",
    "write_binary_sample_file", "write_text_sample_file", "write_list",
    "write_network_sizes", "entry_line",
    "read_binary_sample_file", "read_text_sample_file", "open_sample_file",
    "read_list", "parse_list",
]

# One line of a class list: a sample file name, or (with values) an inline entry.
# label 0 writes no label: the entry takes the class of the list it is in.
Entry = namedtuple("Entry", "name label values", defaults=(0, None))

# One loaded vector: its name as the tool prints it, its label, its float32 values.
Sample = namedtuple("Sample", "name label values")


class ListError(ValueError):
    """A list the tool would stop on; the message is the tool's own."""


# Longest entry line (and name) the list format holds.
NAME_LIMIT = 259

_SPACE = b" \t\n\v\f\r"
_SPACES = re.compile(rb"[ \t\n\v\f\r]*")
# The tool's number scanner: digits with an optional fraction, or a point and
# digits; an exponent counts only when digits follow it. No inf, nan or hex.
_REAL = re.compile(rb"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_INT = re.compile(rb"[+-]?[0-9]+")
_INT32_MIN, _INT32_MAX = -(2 ** 31), 2 ** 31 - 1


# ---------------------------------------------------------------- numbers

def parse_float32(token):
    """Returns the float32 the tool's "%f" read gives for a decimal token (str or
    bytes), rounded once from the exact decimal as strtof does."""
    text = token.decode("ascii") if isinstance(token, bytes) else token
    d = float(text)
    with np.errstate(over="ignore"):
        f = np.float32(d)
    if not np.isfinite(d) or float(f) == d:
        return f
    # Rounding through double is wrong only when the double is exactly halfway
    # between two floats; the exact decimal then decides.
    with np.errstate(over="ignore"):
        if float(f) < d:
            lo, hi = f, np.nextafter(f, np.float32(np.inf))
        else:
            lo, hi = np.nextafter(f, np.float32(-np.inf)), f
    lo_d = float(lo) if np.isfinite(lo) else -2.0 ** 128
    hi_d = float(hi) if np.isfinite(hi) else 2.0 ** 128
    mid = lo_d / 2 + hi_d / 2
    if d != mid:
        return f
    exact = Fraction(Decimal(text))
    if exact > Fraction(mid):
        return hi
    if exact < Fraction(mid):
        return lo
    return f  # a true tie: numpy rounded it to even, as strtof does


def read_float32(text):
    """Returns the float32 of text that is one whole decimal number as the tool reads
    numbers (sign, digits, fraction, exponent; no inf or nan), else None."""
    m = _REAL.fullmatch(text.encode("utf-8", "replace") if isinstance(text, str) else text)
    return None if m is None else parse_float32(m.group())


def format_float32(value):
    """Returns the shortest decimal text that the tool reads back as exactly this
    float32; refuses inf and nan, which no text form of the tool can hold."""
    f = np.float32(value)
    if not np.isfinite(f):
        raise ValueError("%r cannot be written as text: the tool reads no inf or nan" % (value,))
    return str(f)


def _scan(pattern, data, pos):
    """Skips white space from pos and matches pattern; returns (match or None, new pos).
    A failed read consumes only the white space, as the tool's scanner does."""
    pos = _SPACES.match(data, pos).end()
    m = pattern.match(data, pos)
    return (m, m.end()) if m else (None, pos)


def _scan_int(data, pos=0):
    """Returns (int or None, pos): a decimal integer, saturated to the 32-bit range."""
    m, pos = _scan(_INT, data, pos)
    if m is None:
        return None, pos
    text = m.group()
    digits = text.lstrip(b"+-").lstrip(b"0")
    if len(digits) > 10:  # beyond 32 bits whatever follows (and beyond int()'s digit limit)
        return (_INT32_MIN if text.startswith(b"-") else _INT32_MAX), pos
    return max(_INT32_MIN, min(_INT32_MAX, int(text))), pos


# ---------------------------------------------------------------- paths and lines

def header_path(path):
    """Returns the header path the tool looks for beside a binary sample file: the
    path cut at its last full stop (the first character never counts), plus ".hea".
    The full stop may stand in a directory name."""
    cut = path.rfind(".", 1)
    return (path if cut < 1 else path[:cut]) + ".hea"


def split_label(line):
    """Returns (name, label) the way the tool splits an entry line: the label is the
    integer after the last run of blanks (0 when that word is no number), the name
    what stands before that run. Only the space is a blank; a line whose only
    blanks are at its start, or that is one word, has label 0 and stays whole."""
    raw = line.encode("utf-8", "surrogateescape") if isinstance(line, str) else line
    name, label = _split_label(raw)
    return (os.fsdecode(name) if isinstance(line, str) else name), label


def _split_label(line):
    i = len(line) - 1
    if i < 0:
        return line, 0
    while i > 0 and line[i] == 0x20:
        i -= 1
    if i == 0:
        return line, 0
    while i > 0 and line[i] != 0x20:
        i -= 1
    if i == 0:
        return line, 0
    label, _ = _scan_int(line[i + 1:])
    cut = i
    while cut > 0 and line[cut - 1] == 0x20:
        cut -= 1
    return line[:cut], label or 0


# ---------------------------------------------------------------- writers

def _as_vectors(vectors):
    a = np.asarray(vectors, dtype=np.float32)
    if a.ndim == 1:
        a = a.reshape(1, -1)
    if a.ndim != 2 or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError("sample vectors must be a non-empty 1-D or 2-D array, got shape %s"
                         % (np.shape(vectors),))
    return a


def write_binary_sample_file(path, vectors):
    """Writes vectors (one vector, or count x length) as a binary sample file:
    little-endian float32 values vector after vector, and the header "count length"
    at header_path(path). Values are cast to float32; their bits go to the file
    as they are (inf and nan included). The path's last full stop must be in its
    file name, so that the header lands beside the file."""
    a = _as_vectors(vectors)
    head = header_path(path)
    if os.path.dirname(head) != os.path.dirname(path):
        raise ValueError("binary sample file %r needs an extension: its header would be %r"
                         % (path, head))
    # Through a Python file, not ndarray.tofile: that one lets a short write (a full
    # disk, a file size limit) pass silently, leaving a cut file.
    with open(path, "wb") as f:
        f.write(np.ascontiguousarray(a, dtype="<f4").data)
    with open(head, "w") as f:
        f.write("%d %d\n" % a.shape)


def write_text_sample_file(path, vector):
    """Writes one vector (at least 2 values, none inf or nan) as a text sample file:
    each float32 in its shortest exact decimal form, eight to a line."""
    a = _as_vectors(vector)
    if a.shape[0] != 1:
        raise ValueError("a text sample file holds one vector, got %d" % a.shape[0])
    if a.shape[1] < 2:
        raise ValueError("a text sample file needs at least 2 values: the tool reads a single "
                         "number as no vector")
    with open(path, "w") as f:
        f.write(_values_text(a[0], 8))


def _values_text(values, per_line=None):
    words = [format_float32(v) for v in values]
    if per_line is None:
        return " ".join(words) + "\n"
    return "".join(" ".join(words[i:i + per_line]) + "\n" for i in range(0, len(words), per_line))


def entry_line(name, label=0):
    """Returns the entry line (without its line break) that the tool reads back as
    exactly this name and label; raises ValueError for a name the line format
    cannot carry: a line break or NUL in it, more than 259 characters, a blank
    in a name without label (the tool would cut its last word off as the label),
    a last word that reads as a number, a blank at the end of a labelled name."""
    if label not in (0, 1, 2):
        raise ValueError("label of %r must be 0 (none), 1 or 2, got %r" % (name, label))
    if not name:
        raise ValueError("an entry name cannot be empty")
    if any(c in name for c in "\r\n\0"):
        raise ValueError("entry name %r holds a line break or NUL" % (name,))
    line = name if label == 0 else "%s %d" % (name, label)
    if len(os.fsencode(line)) > NAME_LIMIT:
        raise ValueError("entry line %r is longer than %d characters" % (line, NAME_LIMIT))
    back = split_label(line)
    if back != (name, label):
        raise ValueError("entry name %r with label %d reads back as %r with label %d: "
                         "avoid blanks in names (or give a label and no trailing blank)"
                         % (name, label, back[0], back[1]))
    return line


def write_list(path, entries, base=None, check=True):
    """Writes a class list file, one entry line per entry, each ending in a line
    break; an entry with values is an inline entry (its values on the next line).

    entries: Entry records or (name[, label[, values]]) tuples or plain names.
    With check, the list is read as the tool would from folder base (default:
    the working directory): every file entry must open as a sample file, no
    inline name may open as one, all vectors must have one length, and a line
    after an inline entry must not begin with a number (it would be read as one
    more value). Raises ValueError naming the entry otherwise."""
    base = os.getcwd() if base is None else base
    parts = []
    length = None
    after_inline = False
    for e in entries:
        e = Entry(e) if isinstance(e, str) else Entry(*e)
        line = entry_line(e.name, e.label)
        if after_inline and _scan(_REAL, os.fsencode(line), 0)[0] is not None:
            raise ValueError("entry %r follows an inline entry and begins with a number: the "
                             "tool would read it as one more value (write it as ./%s or "
                             "move it)" % (e.name, e.name))
        if e.values is not None:
            values = np.asarray(e.values, dtype=np.float32).ravel()
            if values.size == 0:
                raise ValueError("inline entry %r has no values" % (e.name,))
            if check and open_sample_file(e.name, base) is not None:
                raise ValueError("inline entry %r names a sample file that exists: the tool would "
                                 "load the file instead" % (e.name,))
            parts.append(line + "\n" + _values_text(values))
            n = values.size
            after_inline = True
        else:
            if check:
                vectors = open_sample_file(e.name, base)
                if vectors is None:
                    raise ValueError("entry %r does not open as a sample file from %r"
                                     % (e.name, base))
                n = vectors.shape[1]
            parts.append(line + "\n")
            after_inline = False
        if check:
            if length is not None and n != length:
                raise ValueError("entry %r has vectors of %d values, earlier entries %d"
                                 % (e.name, n, length))
            length = n
    # The file system's bytes of every name, surrogate escapes included (a name read
    # back from the file system keeps its bytes), made whole before the file is opened:
    # a line that cannot be encoded raises without leaving a file behind.
    data = b"".join(os.fsencode(part) for part in parts)
    with open(path, "wb") as f:
        f.write(data)


def write_network_sizes(path, sizes):
    """Writes a network file of layer sizes only ("L\\ns0 s1 ... \\n", input layer
    first, one output neuron). The tool then takes input activation identity,
    the logistic sigmoid everywhere else, shift 0 and scale 1 for every input,
    and draws the weights at random: training accepts such a file, run mode
    refuses it."""
    sizes = [int(s) for s in sizes]
    if len(sizes) < 2 or min(sizes) < 1 or sizes[-1] != 1:
        raise ValueError("layer sizes need at least 2 layers of 1 or more neurons and "
                         "1 output neuron, got %r" % (sizes,))
    with open(path, "w") as f:
        f.write("%d\n%s\n" % (len(sizes), "".join("%d " % s for s in sizes)))


# ---------------------------------------------------------------- readers

def _base(base):
    """The folder the engine opens a list's names from: "" (the working directory) for None."""
    return "" if base is None else os.fspath(base)


def read_binary_sample_file(name, base="."):
    """Returns the count x length float32 vectors of a binary sample file as the
    engine opens it from folder base, or None when it would not take it as one: no
    header at base/header_path(name), a header without two integers above 0, a data
    file whose size is not count x length x 4 bytes."""
    return _core.open_sample_file(name, "binary", _base(base))


def read_text_sample_file(name, base="."):
    """Returns a 1 x n float32 array of the leading numbers of a text sample file as
    the engine reads it from folder base, or None when the file is missing, not
    regular, or starts with fewer than 2."""
    return _core.open_sample_file(name, "text", _base(base))


def open_sample_file(name, base="."):
    """Returns the vectors a list entry name gives as a sample file (binary form
    first, then text form), as the engine opens it for the tool run in folder base,
    or None: the entry is then an inline entry. A relative name is opened as
    base/name, and its header is base/header_path(name): a full stop in base never
    moves the header."""
    return _core.open_sample_file(name, "any", _base(base))


def _samples(loaded):
    X, y, names = loaded
    return [Sample(name, int(label), values) for name, label, values in zip(names, y, X)]


def read_list(path, list_label=0, base=None, vector_length=0):
    """Reads a class list file through the engine's reader as the tool loads it from
    working folder base (default: the working directory) and returns its Samples in
    load order. path itself is opened as given, not under base.

    A file entry gives one Sample per vector, named "name_i"; an inline entry one
    Sample with the bare name. A label of 0 on a line becomes list_label.
    vector_length 0 lets the first vector fix the length; raises ListError with
    the tool's message where the tool would stop, OSError when the list cannot be
    read."""
    try:
        return _samples(_core.load_list(path, int(list_label), 0, int(vector_length), _base(base)))
    except ValueError as e:
        raise ListError(str(e)) from None


def parse_list(data, list_label=0, base=None, vector_length=0):
    """Returns the Samples of the list text data (bytes); see read_list."""
    try:
        return _samples(_core.parse_list(bytes(data), int(list_label), 0, int(vector_length), _base(base)))
    except ValueError as e:
        raise ListError(str(e)) from None
