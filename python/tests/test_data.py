"""load_list and save_list: arrays to lists of each sample form and back, through
the engine's loader and the pure-Python oracle alike, and the tool's own lists."""

import os
import shutil

import numpy as np
import pytest

import vostek
from conftest import REPO
import list_oracle
from test_files import HAND_LISTS, make_folder
from vostek import data, files


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def oracle_load_list(path, list_label=0):
    """load_list through the pure reader of the tests (no normalization)."""
    samples = list_oracle.read_list(path, list_label)
    length = len(samples[0].values) if samples else 0
    X = np.array([s.values for s in samples], dtype=np.float32).reshape(len(samples), length)
    return X, np.array([s.label for s in samples], dtype=np.int32), [s.name for s in samples]


@pytest.fixture(params=["engine", "pure"])
def loader(request):
    """load_list through the engine's loader, or the pure reader that checks it."""
    return data.load_list if request.param == "engine" else oracle_load_list


def random_rows(seed, rows=9, length=4, finite=True):
    rng = np.random.default_rng(seed)
    X = rng.integers(0, 2 ** 32, (rows, length), dtype=np.uint64).astype(np.uint32).view(np.float32)
    if finite:
        X = np.where(np.isfinite(X), X, np.float32(1.5))
    return X


@pytest.mark.parametrize("form", vostek.data.FORMS)
@pytest.mark.parametrize("labels", ["none", "mixed"])
def test_round_trip_of_each_form(tmp_path, monkeypatch, loader, form, labels):
    X = random_rows(7, finite=form != "binary")  # binary files keep inf and nan too
    y = None if labels == "none" else np.array([1, 1, 2, 0, 2, 2, 1, 0, 0])
    monkeypatch.chdir(tmp_path)
    os.mkdir("out")
    names = vostek.save_list("out/my.lst", X, y, form)
    got, labels_back, names_back = loader("out/my.lst")
    assert got.dtype == np.float32 and np.array_equal(bits(got), bits(X))
    assert list(labels_back) == ([0] * len(X) if y is None else list(y))
    assert names_back == names
    if form == "binary":
        # A file and its header per run of one label: 1 1 | 2 | 0 | 2 2 | 1 | 0 0.
        assert len(os.listdir("out/my.lst_samples")) == (2 if y is None else 12)
        assert names[2] == ("out/my.lst_samples/my_run0.f32_2" if y is None else "out/my.lst_samples/my_run1.f32_0")
    if form == "text":
        assert names[0] == "out/my.lst_samples/my_0.txt_0"
    if form == "inline":
        assert names[0] == "my_0" and not os.path.exists("out/my.lst_samples")
    # The list label fills the lines without one.
    _, filled, _ = loader("out/my.lst", list_label=2)
    assert list(filled) == [2 if y is None or l == 0 else l for l in (y if y is not None else [0] * 9)]


def test_names_lead_from_the_working_folder_given(tmp_path, monkeypatch, loader):
    X = random_rows(2)
    (tmp_path / "run").mkdir()
    os.mkdir(tmp_path / "lists")
    names = vostek.save_list(tmp_path / "lists" / "a.lst", X, [1] * 9, base=tmp_path / "run")
    assert names[0] == "../lists/a.lst_samples/a_run0.f32_0"
    monkeypatch.chdir(tmp_path / "run")
    assert np.array_equal(bits(loader("../lists/a.lst")[0]), bits(X))


@pytest.mark.parametrize("form", vostek.data.FORMS)
def test_a_name_that_is_not_utf8_keeps_its_bytes(tmp_path, monkeypatch, loader, form):
    """A name read from the file system (its undecodable bytes as surrogate escapes)
    is written as those bytes, in the list and as the sample files' names."""
    monkeypatch.chdir(tmp_path)
    X = random_rows(3)
    names = vostek.save_list(os.fsdecode(b"\xff.lst"), X, [1] * 4 + [2] * 5, form)
    assert b"\xff.lst" in os.listdir(b".")
    got, y, names_back = loader(os.fsdecode(b"\xff.lst"))
    assert np.array_equal(bits(got), bits(X)) and names_back == names and list(y) == [1] * 4 + [2] * 5
    if form != "inline":
        assert open(b"\xff.lst", "rb").read().startswith(b"\xff.lst_samples/\xff_")


@pytest.mark.parametrize("X, y, form, message", [
    (np.zeros((2, 3)), [1, 3], "binary", "labels are 1"),
    (np.zeros((2, 3)), [1], "binary", "one label per row"),
    (np.zeros(3), None, "binary", "2-D"),
    (np.zeros((2, 1)), None, "text", "at least 2 values"),
    (np.float32([[1, np.inf]]), None, "inline", "inf or nan"),
    (np.zeros((2, 3)), None, "csv", "form is one of"),
])
def test_save_refusals(tmp_path, X, y, form, message):
    with pytest.raises(ValueError, match=message):
        vostek.save_list(tmp_path / "x.lst", X, y, form, base=tmp_path)


@pytest.mark.parametrize("form", ["binary", "text"])
def test_lists_of_one_stem_keep_their_own_sample_files(tmp_path, monkeypatch, loader, form):
    monkeypatch.chdir(tmp_path)
    X = random_rows(3)
    vostek.save_list("q.lst", X, [1] * 9, form)
    vostek.save_list("q.csv", 10 * X, [1] * 9, form)
    assert np.array_equal(bits(loader("q.lst")[0]), bits(X))
    assert np.array_equal(bits(loader("q.csv")[0]), bits(10 * X))


SAVES_THAT_WRITE_NOTHING = [
    # (id, arguments past the path, list name, message)
    ("nan in text", dict(X=np.float32([[1, np.nan], [2, 3]]), form="text"), "t.lst", "no inf or nan"),
    ("one column of text", dict(X=np.zeros((3, 1)), form="text"), "t.lst", "at least 2 values"),
    ("unencodable name", dict(X=np.zeros((3, 2))), "bad\ud800.lst", "cannot be encoded"),
    ("name too long", dict(X=np.zeros((3, 2))), "n" * 240 + ".lst", "longer than 259"),
    ("text name too long", dict(X=np.zeros((3, 2)), form="text"), "n" * 240 + ".lst", "longer than 259"),
]


@pytest.mark.parametrize("case_id, arguments, name, message", SAVES_THAT_WRITE_NOTHING,
                         ids=[c[0] for c in SAVES_THAT_WRITE_NOTHING])
def test_a_refused_save_writes_nothing(tmp_path, case_id, arguments, name, message):
    (tmp_path / "lists").mkdir()
    with pytest.raises(ValueError, match=message):
        vostek.save_list(str(tmp_path / "lists" / name), base=tmp_path, **arguments)
    assert os.listdir(tmp_path / "lists") == []


def test_a_save_that_fails_while_writing_removes_what_it_wrote(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    calls = []
    real = files.write_binary_sample_file

    def write_then_fail(path, vectors):
        calls.append(path)
        if len(calls) == 2:
            raise OSError(28, "No space left on device")
        real(path, vectors)

    monkeypatch.setattr(files, "write_binary_sample_file", write_then_fail)
    with pytest.raises(OSError, match="No space left"):
        vostek.save_list("q.lst", random_rows(4), [1, 1, 2, 2, 1, 1, 2, 2, 1])
    assert len(calls) == 2 and os.listdir(tmp_path) == []


@pytest.mark.parametrize("case_id, text, list_label, expected", HAND_LISTS,
                         ids=[c[0] for c in HAND_LISTS])
def test_hand_made_lists_load_alike(tmp_path, monkeypatch, core, case_id, text, list_label, expected):
    """The engine's loader and the pure reader agree on every trap of the list format."""
    make_folder(tmp_path)
    (tmp_path / "l.lst").write_bytes(text.encode())
    monkeypatch.chdir(tmp_path)
    if isinstance(expected, str):
        with pytest.raises(files.ListError) as failure:
            vostek.load_list("l.lst", list_label)
        assert str(failure.value) == expected
        return
    X, y, names = vostek.load_list("l.lst", list_label)
    assert list(zip(names, y)) == [(n, l) for n, l, _ in expected]
    width = len(expected[0][2]) if expected else 0
    assert X.shape == (len(expected), width)
    for row, (_, _, values) in zip(X, expected):
        assert np.array_equal(bits(row), bits(np.float32(values)))


def test_missing_list_is_an_os_error(tmp_path, loader):
    with pytest.raises(OSError):
        loader(str(tmp_path / "none.lst"))


def test_the_example_folder_opens(tmp_path, monkeypatch, core):
    shutil.copytree(os.path.join(REPO, "examples"), tmp_path / "ex")
    monkeypatch.chdir(tmp_path / "ex")
    X, y, names = vostek.load_list("test.txt")
    pure = list_oracle.read_list("test.txt")
    assert X.shape == (84, 24) and set(y) == {1, 2}
    assert names == [s.name for s in pure]
    assert np.array_equal(bits(X), bits(np.array([s.values for s in pure])))


@pytest.mark.parametrize("normalization", [4, 5])
def test_per_vector_normalization_while_loading(tmp_path, monkeypatch, core, normalization):
    X = np.float32([[3, 4, 0], [2, 4, 6], [0, 0, 0]])
    monkeypatch.chdir(tmp_path)
    vostek.save_list("v.lst", X, form="inline")
    got, _, _ = vostek.load_list("v.lst", normalization=normalization)
    expected = {4: [[0.6, 0.8, 0], [2 / 56 ** 0.5, 4 / 56 ** 0.5, 6 / 56 ** 0.5], [0, 0, 0]],
                5: [[0.1 + 0.8 * 3 / 4, 0.9, 0.1], [0.1, 0.5, 0.9], [0.1, 0.1, 0.1]]}[normalization]
    assert np.allclose(got, expected, atol=1e-6)
