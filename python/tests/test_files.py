"""Writers and the readers of the tool's files (the engine's, and the pure oracle of
list_oracle), checked against lists made by hand and against what the real binary
loads from the same folder."""

import ctypes
import os

import numpy as np
import pytest

import list_oracle
from conftest import run_tool, sample_lines, write_complete_network, write_picking_network
from vostek import files
from vostek.files import Entry, ListError

libc = ctypes.CDLL(None)
libc.strtof.restype = ctypes.c_float
libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def random_floats(rng, n, finite=True):
    """float32 values from random bit patterns: every exponent, denormals, -0.0."""
    a = rng.integers(0, 2 ** 32, n, dtype=np.uint64).astype(np.uint32).view(np.float32)
    return a[np.isfinite(a)] if finite else a


# ---------------------------------------------------------------- numbers

@pytest.mark.parametrize("token", [
    "0.1", "-0", "1.", ".5", "+.5e3", "1e-45", "7e-46", "1.4e-45", "3.4028235e38",
    "3.40282356779733661637539395458142568448e38",   # halfway to 2^128: rounds to inf
    "3.40282356779733661637539395458142568447e38",   # just below: FLT_MAX
    "1.00000005960464477539062500000001",            # above a float midpoint, double says midpoint
    "1.000000059604644775390625",                    # the midpoint itself: ties to even
    "1.00000017881393432617187499999999",            # below the next midpoint
    "1e39", "-1e39", "1e-50", "123456789", "16777217", "0.000000059604644775390625",
])
def test_parse_float32_rounds_once_like_strtof(token):
    assert bits(files.parse_float32(token)) == bits(libc.strtof(token.encode(), None))


def test_parse_float32_agrees_with_strtof_on_random_decimals():
    rng = np.random.default_rng(1)
    for _ in range(3000):
        digits = "".join(rng.choice(list("0123456789"), rng.integers(1, 30)))
        token = "%s.%se%d" % (digits[:3], digits[3:], rng.integers(-50, 40))
        assert bits(files.parse_float32(token)) == bits(libc.strtof(token.encode(), None)), token


def test_format_float32_reads_back_exactly_and_refuses_inf_nan():
    values = random_floats(np.random.default_rng(2), 20000)
    text = [files.format_float32(v) for v in values]
    back = np.array([libc.strtof(t.encode(), None) for t in text], dtype=np.float32)
    assert np.array_equal(bits(back), bits(values))
    assert np.array_equal(bits([files.parse_float32(t) for t in text]), bits(values))
    for bad in (np.inf, -np.inf, np.nan):
        with pytest.raises(ValueError, match="inf or nan"):
            files.format_float32(bad)


# ---------------------------------------------------------------- line rules

@pytest.mark.parametrize("line, name, label", [
    ("data/a.f32", "data/a.f32", 0),
    ("data/a.f32 2", "data/a.f32", 2),
    ("two words", "two", 0),            # a name with a blank and no label loses its last word
    ("run 2", "run", 2),                # a last word that is a number is a label
    ("a 1   ", "a", 1),                 # blanks after the label
    ("word   ", "word   ", 0),          # one word and blanks: whole, label 0
    ("   ", "   ", 0),                  # only blanks
    (" 1", " 1", 0),                    # index 0 is never the separator
    ("  x 2", "  x", 2),                # leading blanks stay in the name
    ("  2", "", 2),                     # ... but blanks before a label go, to the line start
    ("a   +2x", "a", 2),                # the run of blanks goes; label read leniently
    ("a b 99999999999", "a b", 2 ** 31 - 1),
    ("a -%s" % ("9" * 5000), "a", -2 ** 31),
    ("a 0000000000002", "a", 2),
], ids=lambda v: v[:24] if isinstance(v, str) else None)
def test_split_label(line, name, label):
    assert files.split_label(line) == (name, label)


@pytest.mark.parametrize("path, header", [
    ("data/a.f32", "data/a.hea"),
    ("data/a", "data/a.hea"),
    ("dir.d/a", "dir.hea"),          # the last full stop may stand in a directory name
    (".f32", ".f32.hea"),            # a first-character full stop never counts
    ("a.b.c", "a.b.hea"),
])
def test_header_path(path, header):
    assert files.header_path(path) == header


# ---------------------------------------------------------------- writers

@pytest.mark.parametrize("name, label, problem", [
    ("two words", 0, "reads back"),
    ("run 2", 0, "reads back"),
    ("trailing ", 1, "reads back"),
    ("a\nb", 0, "line break"),
    ("a\0b", 1, "NUL"),
    ("", 0, "empty"),
    ("x" * 258, 1, "longer than 259"),
    ("a", 3, "label"),
])
def test_entry_line_refuses_what_does_not_read_back(name, label, problem):
    with pytest.raises(ValueError, match=problem):
        files.entry_line(name, label)


def test_entry_line_keeps_blanks_of_labelled_names():
    assert files.entry_line("two words", 1) == "two words 1"
    assert files.split_label("two words 1") == ("two words", 1)


def test_binary_round_trip_keeps_every_bit(tmp_path):
    vectors = random_floats(np.random.default_rng(3), 3 * 40, finite=False).reshape(3, 40)
    path = str(tmp_path / "s.f32")
    files.write_binary_sample_file(path, vectors)
    assert open(tmp_path / "s.hea").read() == "3 40\n"
    assert os.path.getsize(path) == 3 * 40 * 4
    for reader in (files, list_oracle):
        assert np.array_equal(bits(reader.read_binary_sample_file("s.f32", str(tmp_path))), bits(vectors))


def test_binary_writer_refuses_a_header_outside_the_folder(tmp_path):
    with pytest.raises(ValueError, match="needs an extension"):
        files.write_binary_sample_file(str(tmp_path / "a.d" / "x"), [1.0, 2.0])


def test_text_round_trip(tmp_path):
    vector = random_floats(np.random.default_rng(4), 500)
    files.write_text_sample_file(str(tmp_path / "t.txt"), vector)
    assert open(tmp_path / "t.txt").read().endswith("\n")
    for reader in (files, list_oracle):
        assert np.array_equal(bits(reader.read_text_sample_file("t.txt", str(tmp_path))[0]), bits(vector))


@pytest.mark.parametrize("vector, problem", [
    ([1.0], "at least 2"),
    ([1.0, np.inf], "inf or nan"),
    ([np.nan, 1.0], "inf or nan"),
])
def test_text_writer_refusals(tmp_path, vector, problem):
    with pytest.raises(ValueError, match=problem):
        files.write_text_sample_file(str(tmp_path / "t.txt"), vector)


def test_inline_round_trip(tmp_path):
    rng = np.random.default_rng(5)
    entries = [Entry("in%d" % k, k % 3, random_floats(rng, 64)[:30]) for k in range(5)]
    files.write_list(str(tmp_path / "l.lst"), entries, base=str(tmp_path))
    got = files.read_list(str(tmp_path / "l.lst"), base=str(tmp_path))
    assert [(s.name, s.label) for s in got] == [(e.name, e.label) for e in entries]
    for s, e in zip(got, entries):
        assert np.array_equal(bits(s.values), bits(e.values))


def test_write_list_refusals(tmp_path):
    base = str(tmp_path)
    files.write_binary_sample_file(str(tmp_path / "b.f32"), np.ones((2, 3)))
    files.write_binary_sample_file(str(tmp_path / "w.f32"), np.ones((1, 4)))
    files.write_binary_sample_file(str(tmp_path / "2024.f32"), np.ones((1, 3)))
    cases = [
        ([Entry("in", 0, [1, 2, 3]), Entry("2024.f32")], "begins with a number"),
        ([Entry("b.f32", 0, [1, 2, 3])], "names a sample file"),
        ([Entry("missing.f32")], "does not open"),
        ([Entry("b.f32"), Entry("w.f32")], "4 values"),
        ([Entry("in", 1, [])], "no values"),
        ([Entry("in", 1, [1.0, np.nan, 2.0])], "inf or nan"),
    ]
    for entries, problem in cases:
        with pytest.raises(ValueError, match=problem):
            files.write_list(str(tmp_path / "l.lst"), entries, base=base)
    # The same name after a file entry is fine, and ./ takes the number away after an inline one.
    files.write_list(str(tmp_path / "l.lst"),
                     [Entry("b.f32"), Entry("2024.f32"), Entry("in", 0, [1, 2, 3]), Entry("./2024.f32")],
                     base=base)
    assert [s.name for s in files.read_list(str(tmp_path / "l.lst"), base=base)] == [
        "b.f32_0", "b.f32_1", "2024.f32_0", "in", "./2024.f32_0"]


@pytest.mark.parametrize("sizes", [[3], [3, 2], [0, 1], [3, 0, 1], [2, 2, 2]])
def test_network_sizes_refusals(tmp_path, sizes):
    with pytest.raises(ValueError):
        files.write_network_sizes(str(tmp_path / "n.nn"), sizes)


def test_network_sizes_layout(tmp_path):
    files.write_network_sizes(str(tmp_path / "n.nn"), [24, 6, 1])
    assert open(tmp_path / "n.nn").read() == "3\n24 6 1 \n"


# ---------------------------------------------------------------- lists made by hand

def make_folder(root):
    """Sample files for the hand-made lists: every form and the reader's traps."""
    files.write_binary_sample_file(str(root / "three.f32"), np.arange(9).reshape(3, 3) / 4)
    (root / "words.txt").write_text("1 2\nword 3\n")           # one vector: 1, 2
    (root / "one.txt").write_text("7\n")                       # one number: no vector
    (root / "plain.txt").write_text("0.5 -1e-3\n+2.\n")        # text form
    (root / "nohead.f32").write_text("4 5 6\n")                # no header: text form
    (root / "fallback.hea").write_text("2 3\n")
    (root / "fallback.f32").write_text("1 2 3\n")              # not 2 x 3 x 4 bytes: text form
    (root / "dir.d").mkdir()
    (root / "dir.d" / "x").write_bytes(np.float32([1, 2, 3]).tobytes())
    (root / "dir.hea").write_text("1 3 trailing words\n")      # the header of dir.d/x
    (root / "bad.hea").write_text("0 3\n")
    (root / "bad.f32").write_text("8 9 10\n")                  # header count 0: text form


PLAIN = [0.5, -1e-3, 2.0]

# (id, list text, list label, expected [(name, label, values)] or the tool's error message)
HAND_LISTS = [
    ("empty", "", 0, []),
    ("no final break", "three.f32\nplain.txt", 0,
     [("three.f32_%d" % i, 0, np.arange(3 * i, 3 * i + 3) / 4) for i in range(3)]),
    ("crlf and empty lines", "\r\n\nplain.txt 2\r\n\r\n\rnohead.f32\r\n", 1,
     [("plain.txt_0", 2, PLAIN), ("nohead.f32_0", 1, [4, 5, 6])]),
    ("class 1 list label", "plain.txt 2\nplain.txt\n", 1,
     [("plain.txt_0", 2, PLAIN), ("plain.txt_0", 1, PLAIN)]),
    ("header rules", "dir.d/x 1\nbad.f32\nfallback.f32\n", 0,
     [("dir.d/x_0", 1, [1, 2, 3]), ("bad.f32_0", 0, [8, 9, 10]), ("fallback.f32_0", 0, [1, 2, 3])]),
    ("text stops at a word", "words.txt\nin 2\n1 2\n", 0,
     [("words.txt_0", 0, [1, 2]), ("in", 2, [1, 2])]),
    ("inline ends mid-line", "a\n1 2 3 plain.txt 1\nb 2\n3 4 4.5e\n7 8 9\n", 0,
     [("a", 0, [1, 2, 3]), ("plain.txt_0", 1, PLAIN), ("b", 2, [3, 4, 4.5]), ("e", 0, [7, 8, 9])]),
    ("blanks only line is a name", "   \n1 2 3\n", 0, [("   ", 0, [1, 2, 3])]),
    ("blanks before a label", "  2\n1 2 3\n", 0, [("", 2, [1, 2, 3])]),
    ("two words no label", "two words\n1 2 3\n", 0, [("two", 0, [1, 2, 3])]),
    ("nul ends a name", "plain.txt\0junk 1\n", 0, [("plain.txt_0", 1, PLAIN)]),
    ("single number file is inline", "one.txt\n", 0, "fmt2: vector one.txt has zero lenght"),
    ("missing file", "three.f32\ngone.f32\n", 0, "fmt2: vector gone.f32 has zero lenght"),
    ("length mismatch file", "plain.txt\nwords.txt\n", 0,
     "fmt1.*: vector words.txt (lenght 2) is not equal to vector_length: 3"),
    ("length mismatch inline", "plain.txt\nin\n1 2 3 4\n", 0,
     "fmt2: vector in (lenght 4) is not equal to vector_length: 3"),
]


READERS = {"engine": files.read_list, "oracle": list_oracle.read_list}


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("case_id, text, list_label, expected", HAND_LISTS,
                         ids=[c[0] for c in HAND_LISTS])
def test_hand_made_lists(tmp_path, reader, case_id, text, list_label, expected):
    make_folder(tmp_path)
    (tmp_path / "l.lst").write_bytes(text.encode())
    if isinstance(expected, str):
        with pytest.raises(ListError) as failure:
            READERS[reader](str(tmp_path / "l.lst"), list_label, base=str(tmp_path))
        assert str(failure.value) == expected
        return
    got = READERS[reader](str(tmp_path / "l.lst"), list_label, base=str(tmp_path))
    assert [(s.name, s.label) for s in got] == [(n, l) for n, l, _ in expected]
    for s, (_, _, values) in zip(got, expected):
        assert np.array_equal(bits(s.values), bits(np.float32(values)))


@pytest.mark.parametrize("case_id, text, list_label, expected", HAND_LISTS,
                         ids=[c[0] for c in HAND_LISTS])
def test_hand_made_lists_load_the_same_in_the_tool(tmp_path, vostek, case_id, text, list_label,
                                                   expected):
    """Mode r loads with list label 0: its per-sample lines give the names (their
    file part) and the +/- marks show which lines carried a label."""
    make_folder(tmp_path)
    (tmp_path / "l.lst").write_bytes(text.encode())
    try:
        got = files.read_list(str(tmp_path / "l.lst"), base=str(tmp_path))
    except ListError as e:
        status, out = run_tool(vostek, ["r", "net.nn", "l.lst"], tmp_path)
        assert status == 1 and out.splitlines()[-1] == str(e)
        return
    if not got:
        status, out = run_tool(vostek, ["r", "net.nn", "l.lst"], tmp_path)
        assert status == 1 and out.splitlines()[-1] == " no files loaded from: l.lst."
        return
    write_complete_network(str(tmp_path / "net.nn"), len(got[0].values))
    status, out = run_tool(vostek, ["r", "net.nn", "l.lst"], tmp_path)
    assert status == 0, out
    lines = sample_lines(out)
    assert [l[0] for l in lines] == [os.path.basename(s.name) for s in got]
    assert [l[3] != "" for l in lines] == [s.label != 0 for s in got]


def test_written_lists_load_in_the_tool(tmp_path, vostek):
    """Every form the writers make, in one list: the tool loads the same samples,
    and a network that passes one input through (times 2^20) shows that it reads
    every value bit for bit as the reader does."""
    v = np.float32(np.random.default_rng(6).normal(size=(7, 5)))
    b, t, i1, i2 = v[:4], v[4], v[5], v[6]
    os.mkdir(tmp_path / "data")
    files.write_binary_sample_file(str(tmp_path / "data" / "b.f32"), b)
    files.write_text_sample_file(str(tmp_path / "data" / "t.txt"), t)
    entries = [Entry("data/b.f32", 1), Entry("data/t.txt", 2), Entry("inline one", 1, i1),
               Entry("in2", 0, i2), Entry("data/b.f32")]
    files.write_list(str(tmp_path / "l.lst"), entries, base=str(tmp_path))
    got = files.read_list(str(tmp_path / "l.lst"), base=str(tmp_path))
    assert [s.name for s in got] == (["data/b.f32_%d" % i for i in range(4)] + ["data/t.txt_0"]
                                     + ["inline one", "in2"] + ["data/b.f32_%d" % i for i in range(4)])
    assert np.array_equal(bits([s.values for s in got]), bits(np.vstack([b, t, i1, i2, b])))
    for pick in range(5):
        write_picking_network(str(tmp_path / "net.nn"), 5, pick)
        status, out = run_tool(vostek, ["r", "net.nn", "l.lst"], tmp_path)
        assert status == 0, out
        assert " %d  files loaded.  size: 5 samples" % len(got) in out.splitlines()
        lines = sample_lines(out)
        assert [l[0] for l in lines] == [os.path.basename(s.name) for s in got]
        assert [l[3] != "" for l in lines] == [s.label != 0 for s in got]
        assert [l[1] for l in lines] == ["%f" % (s.values[pick] * np.float32(2 ** 20)) for s in got]


# ---------------------------------------------------------------- a base folder

def write_raw_binary(data, header, vectors):
    """A binary sample file whose header is at header, wherever that is."""
    a = np.float32(vectors)
    a.astype("<f4").tofile(str(data))
    header.write_text("%d %d\n" % a.shape)


def make_base_folder(root):
    """A run folder whose own name has a full stop, inside another such folder:
    names with and without extension, nested, with a full stop in a folder of the
    name or at its start. Above it stands the header that a name joined to the
    folder would find (the joined path's last full stop is the folder's)."""
    base = root / "top.v1" / "run.d"
    (base / "sub").mkdir(parents=True)
    (base / "sub.x").mkdir()
    files.write_binary_sample_file(str(base / "b.f32"), [[1, 2, 3]])
    write_raw_binary(base / "noext", base / "noext.hea", [[4, 5, 6], [7, 8, 9]])
    (root / "top.v1" / "run.hea").write_text("3 2\n")  # fits noext's 24 bytes as 3 x 2
    write_raw_binary(base / "sub" / "deep", base / "sub" / "deep.hea", [[10, 11, 12]])
    write_raw_binary(base / "sub.x" / "y", base / "sub.hea", [[13, 14, 15]])  # header_path("sub.x/y")
    write_raw_binary(base / ".h", base / ".h.hea", [[16, 17, 18]])
    (base / "t").write_text("19 20 21\n")
    (base / "sub" / "t.txt").write_text("22 23 24\n")
    return base


BASE_NAMES = [
    ("b.f32", [[1, 2, 3]]),
    ("noext", [[4, 5, 6], [7, 8, 9]]),
    ("./noext", [[4, 5, 6], [7, 8, 9]]),
    ("sub/deep", [[10, 11, 12]]),
    ("sub.x/y", [[13, 14, 15]]),
    (".h", [[16, 17, 18]]),
    ("t", [[19, 20, 21]]),
    ("sub/t.txt", [[22, 23, 24]]),
]


def base_as(kind, base, monkeypatch):
    """base given as an absolute str, one with a trailing slash, a path object, or a
    path relative to the working directory."""
    if kind == "relative":
        monkeypatch.chdir(base.parent.parent)
        return os.path.join(base.parent.name, base.name)
    return {"absolute": str(base), "slash": str(base) + "/", "pathlib": base}[kind]


def inside(folder, monkeypatch, call):
    """call() run from inside folder, as the tool run there sees the names."""
    before = os.getcwd()
    monkeypatch.chdir(folder)
    try:
        return call()
    finally:
        monkeypatch.chdir(before)


@pytest.mark.parametrize("kind", ["absolute", "slash", "pathlib", "relative"])
def test_sample_files_open_from_a_base_folder_as_from_inside_it(tmp_path, monkeypatch, kind):
    folder = make_base_folder(tmp_path)
    base = base_as(kind, folder, monkeypatch)
    for name, vectors in BASE_NAMES:
        got = files.open_sample_file(name, base)
        assert got is not None and np.array_equal(got, np.float32(vectors)), name
        assert np.array_equal(list_oracle.open_sample_file(name, str(base)), got), name
        for reader in (files.open_sample_file, files.read_binary_sample_file, files.read_text_sample_file):
            there = inside(folder, monkeypatch, lambda: reader(name))
            here = reader(name, base)
            assert (here is None) == (there is None) and (here is None or np.array_equal(here, there)), \
                (reader.__name__, name)
    # An absolute name is not put under base.
    assert np.array_equal(files.open_sample_file(str(folder / "t"), str(tmp_path / "elsewhere")), [[19, 20, 21]])


BASE_LIST = b"b.f32 1\nnoext\n./noext\nsub/deep\nsub.x/y 2\n.h\nt\nsub/t.txt 1\nin\n25 26 27\n"


def expected_base_samples():
    labels = {"b.f32": 1, "sub.x/y": 2, "sub/t.txt": 1}
    samples = [("%s_%d" % (name, i), labels.get(name, 0), v)
               for name, vectors in BASE_NAMES for i, v in enumerate(vectors)]
    return samples + [("in", 0, [25, 26, 27])]


@pytest.mark.parametrize("kind", ["absolute", "slash", "pathlib", "relative"])
def test_lists_load_from_a_base_folder_as_from_inside_it(tmp_path, monkeypatch, kind):
    folder = make_base_folder(tmp_path)
    (tmp_path / "l.lst").write_bytes(BASE_LIST)
    base = base_as(kind, folder, monkeypatch)
    path = str(tmp_path / "l.lst")  # the list itself is named from the working directory
    got = files.read_list(path, base=base)
    assert [(s.name, s.label) for s in got] == [(n, l) for n, l, _ in expected_base_samples()]
    assert np.array_equal([s.values for s in got], np.float32([v for _, _, v in expected_base_samples()]))
    there = inside(folder, monkeypatch, lambda: files.read_list(path))
    for samples in (files.parse_list(BASE_LIST, base=base), list_oracle.read_list(path, base=str(base)), there):
        assert [(s.name, s.label) for s in samples] == [(s.name, s.label) for s in got]
        assert np.array_equal([s.values for s in samples], [s.values for s in got])
    # The message names the entry as listed, not the path opened under base.
    with pytest.raises(ListError, match=r"^fmt2: vector gone has zero lenght$"):
        files.parse_list(b"t\ngone\n", base=base)


def test_lists_from_a_base_folder_load_as_the_tool_run_there(tmp_path, vostek):
    folder = make_base_folder(tmp_path)
    (tmp_path / "l.lst").write_bytes(BASE_LIST)
    got = files.read_list(str(tmp_path / "l.lst"), base=str(folder))
    for pick in range(3):
        write_picking_network(str(tmp_path / "net.nn"), 3, pick)
        status, out = run_tool(vostek, ["r", str(tmp_path / "net.nn"), str(tmp_path / "l.lst")], folder)
        assert status == 0, out
        lines = sample_lines(out)
        assert [l[0] for l in lines] == [os.path.basename(s.name) for s in got]
        assert [l[3] != "" for l in lines] == [s.label != 0 for s in got]
        assert [l[1] for l in lines] == ["%f" % (s.values[pick] * np.float32(2 ** 20)) for s in got]
