"""vostek-convert: the folder it writes, its refusals, and the tool training on it."""

import csv
import errno
import itertools
import os
import subprocess
import sys

import numpy as np
import pytest

import table_oracle
from conftest import PACKAGE_DIR
from vostek import convert, files


def write_table(path, header, rows, delimiter=","):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, delimiter=delimiter)
        w.writerow(header)
        w.writerows(rows)


def small_table(path, delimiter=","):
    """20 rows: 8 of kind 'yes', 12 of 'no'; features are the row number and its square."""
    rows = [[i, "yes" if i % 5 < 2 else "no", "%g" % (i * i / 7), "-1.5e-3"] for i in range(20)]
    write_table(path, ["id", "kind", "sq", "c"], rows, delimiter)
    return rows


def run_convert(args):
    """Runs python3 -m vostek.convert; returns (exit status, stdout, stderr)."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    done = subprocess.run([sys.executable, "-m", "vostek.convert"] + [str(a) for a in args],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stdout, done.stderr


def load_folder(outdir):
    """Returns {list file: Samples} of a converted folder, read as the tool would."""
    return {name: files.read_list(os.path.join(outdir, name), label, base=str(outdir))
            for name, label in (("class1.lst", 1), ("class2.lst", 2),
                                ("validation.lst", 0), ("test.lst", 0))}


@pytest.mark.parametrize("delimiter", [",", "\t"])
def test_small_table_folder(tmp_path, delimiter):
    rows = small_table(tmp_path / "t.csv", delimiter)
    out = tmp_path / "out"
    status, stdout, stderr = run_convert([tmp_path / "t.csv", "--label", "kind", out])
    assert status == 0, stderr
    # "no" < "yes": class 1 is yes.
    assert stdout.splitlines()[0] == "class 1: kind = yes (8 rows), class 2: kind = no (12 rows)"
    assert open(out / "net.nn").read() == "3\n3 20 1 \n"
    lists = load_folder(out)
    by_id = {}
    for name, samples in lists.items():
        for s in samples:
            by_id[int(s.values[0])] = (name, s)
    assert sorted(by_id) == list(range(20))  # every row once
    for i, (name, s) in by_id.items():
        expected = 1 if rows[i][1] == "yes" else 2
        assert s.label == expected
        assert name != "class%d.lst" % (3 - expected)
        assert np.array_equal(s.values, np.float32([i, files.parse_float32(rows[i][2]), -1.5e-3]))
    # 60/20/20 within each class: yes 8 -> 4/2/2 (rounded), no 12 -> 8/2/2 (2.4 rounds to 2)
    assert [len(lists[n]) for n in ("class1.lst", "class2.lst", "validation.lst", "test.lst")] == \
        [4, 8, 4, 4]
    assert open(out / "validation.lst").read() == "data/validation1.f32 1\ndata/validation2.f32 2\n"


def test_same_seed_same_split_other_seed_other_split(tmp_path):
    small_table(tmp_path / "t.csv")
    names = {}
    for run, seed in (("a", 5), ("b", 5), ("c", 6)):
        convert.convert(str(tmp_path / "t.csv"), "kind", str(tmp_path / run), seed=seed)
        names[run] = [s.values[0] for s in files.read_list(str(tmp_path / run / "test.lst"),
                                                           base=str(tmp_path / run))]
    assert names["a"] == names["b"]
    assert names["a"] != names["c"]


@pytest.mark.parametrize("positive, class1", [(None, "1"), ("0", "0")])
def test_which_value_is_class_1(tmp_path, positive, class1):
    # Numeric order: "10" would sort before "9" as text.
    write_table(tmp_path / "t.csv", ["y", "x"], [[v, i] for i, v in enumerate("0101011")])
    summary = convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "o"), positive)
    assert summary["class1"] == class1
    write_table(tmp_path / "n.csv", ["y", "x"], [[v, i] for i, v in enumerate(["9", "10"] * 3)])
    assert convert.convert(str(tmp_path / "n.csv"), "y", str(tmp_path / "p"))["class1"] == "10"


ERROR_CASES = [
    # (id, header, rows, extra arguments, message part)
    ("three label values", ["y", "x"], [["a", 1], ["b", 2], ["c", 3]], [], "3 distinct values"),
    ("one label value", ["y", "x"], [["a", 1], ["a", 2]], [], "1 distinct values"),
    ("non-numeric feature", ["y", "x"], [["a", 1], ["b", "1,5"]], [], "non-numeric value '1,5'"),
    ("inf is no number", ["y", "x"], [["a", 1], ["b", "inf"]], [], "non-numeric value 'inf'"),
    ("missing feature", ["y", "x"], [["a", ""], ["b", 1]], [], "missing value in column 'x', row 2"),
    ("missing NA", ["y", "x"], [["a", 1], ["b", "NA"]], [], "missing value in column 'x', row 3"),
    ("missing label", ["y", "x"], [["", 1], ["b", 1]], [], "missing value in column 'y'"),
    ("beyond float32", ["y", "x"], [["a", "1e39"], ["b", 1]], [], "beyond the float32 range"),
    ("unknown column", ["y", "x"], [["a", 1], ["b", 1]], ["--label", "z"], "unknown column 'z'"),
    ("no features", ["y"], [["a"], ["b"]], [], "no feature column"),
    ("short row", ["y", "x"], [["a", 1], ["b"]], [], "has 1 fields, the header 2"),
    ("split over 100", ["y", "x"], [["a", 1], ["b", 2]], ["--split", "60/30/20"], "adds up to 110"),
    ("split of two", ["y", "x"], [["a", 1], ["b", 2]], ["--split", "80/20"], "is not TRAIN"),
    ("split without training", ["y", "x"], [["a", 1], ["b", 2]], ["--split", "0/50/50"],
     "nothing to train"),
    ("too few rows", ["y", "x"], [["a", 1], ["a", 2], ["b", 1], ["b", 2]],
     ["--split", "10/45/45"], "class 1 has 2 rows: too few for the split 10/45/45"),
    ("unknown positive", ["y", "x"], [["a", 1], ["b", 2]], ["--positive", "c"], "--positive 'c'"),
    ("no hidden neuron", ["y", "x"], [["a", 1], ["b", 2]], ["--hidden", "0"], "--hidden"),
]


@pytest.mark.parametrize("case_id, header, rows, extra, message", ERROR_CASES,
                         ids=[c[0] for c in ERROR_CASES])
def test_refusals_exit_2_with_a_message(tmp_path, case_id, header, rows, extra, message):
    write_table(tmp_path / "t.csv", header, rows)
    args = [tmp_path / "t.csv", tmp_path / "out"] + (extra if "--label" in extra
                                                     else ["--label", "y"] + extra)
    status, stdout, stderr = run_convert(args)
    assert status == 2
    assert stderr.startswith("usage: vostek-convert")
    assert "vostek-convert: error: " in stderr and message in stderr, stderr
    assert not os.path.exists(tmp_path / "out" / "class1.lst")


# What sys.argv holds for a command line's bytes that are no UTF-8: surrogate escapes.
NOT_UTF8 = os.fsdecode(b"\xff")
BYTE_CASES = [
    # (table name, its bytes, arguments, message)
    (b"t.csv", b"kind,x\nyes,1\nno,2\n", ["--label", NOT_UTF8], "unknown column '\\xff' (columns: kind, x)"),
    (b"t.csv", b"kind,x\nyes,1\nno,2\n", ["--label", "kind", "--drop", NOT_UTF8], "unknown column '\\xff'"),
    (b"t.csv", b"kind,x\nyes,1\nno,2\n", ["--label", "kind", "--positive", NOT_UTF8],
     "--positive '\\xff' is not a value of the label column ('no', 'yes')"),
    (b"l\xff.csv", b"kind,x\n\xe9,1\n", ["--label", "kind"], "l\\xff.csv is not UTF-8 text"),
]


@pytest.mark.parametrize("name, text, extra, message", BYTE_CASES, ids=["label", "drop", "positive", "table"])
def test_bytes_that_are_no_utf8_are_refused_by_what_they_are(tmp_path, capsys, name, text, extra, message):
    # The engine matches the bytes given against the table's, which are UTF-8: none matches.
    table = os.path.join(os.fsencode(tmp_path), name)
    with open(table, "wb") as f:
        f.write(text)
    with pytest.raises(SystemExit) as ended:
        convert.main([os.fsdecode(table), str(tmp_path / "out")] + extra)
    err = capsys.readouterr().err
    assert ended.value.code == 2 and "vostek-convert: error: " in err and message in err, err


def test_names_and_values_beyond_ascii_are_found(tmp_path):
    write_table(tmp_path / "u.csv", ["kl\xe4sse", "x"], [["\xe9", i] if i % 2 else ["\xfc", i] for i in range(6)])
    summary = convert.convert(str(tmp_path / "u.csv"), "kl\xe4sse", str(tmp_path / "u"), "\xfc",
                              split=(100, 0, 0))
    assert (summary["class1"], summary["class2"]) == ("\xfc", "\xe9")


def test_missing_table_exits_2(tmp_path):
    status, _, stderr = run_convert([tmp_path / "none.csv", "--label", "y", tmp_path / "o"])
    assert status == 2 and "No such file" in stderr


def train_in(vostek, outdir, frozen_env):
    """Trains 3 epochs inside outdir under a frozen clock; returns the finished process."""
    return subprocess.run(
        [vostek, "t", "net.nn", "class1.lst", "class2.lst", "3", "6", "2", "1000", "validation.lst",
         "test.lst", "0.5", "0", "2"],
        cwd=str(outdir), env=frozen_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_tool_trains_on_small_table(tmp_path, vostek, frozen_clock):
    small_table(tmp_path / "t.csv")
    convert.convert(str(tmp_path / "t.csv"), "kind", str(tmp_path / "out"), hidden=4)
    done = train_in(vostek, tmp_path / "out", frozen_clock)
    assert done.returncode == 0, done.stdout
    lines = done.stdout.splitlines()
    assert " validation size: 4 files, TH = 0.50" in lines
    assert " cls1: 4  cls2: 8  files loaded.  size: 3 samples" in lines
    assert " test set: 2 2" in lines
    trained = open(tmp_path / "out" / "net.nn").read().split()
    assert trained[:5] == ["3", "3", "4", "1", "0"] and len(trained) == 5 + 1 + 2 * 3 + 4 * 4 + 5


def test_tool_trains_on_breast_cancer_data(tmp_path, vostek, frozen_clock):
    from sklearn.datasets import load_breast_cancer
    data = load_breast_cancer()
    rows = [list(map(repr, x)) + [data.target_names[y]] for x, y in zip(data.data, data.target)]
    write_table(tmp_path / "bc.csv", list(data.feature_names) + ["diagnosis"], rows)
    summary = convert.convert(str(tmp_path / "bc.csv"), "diagnosis", str(tmp_path / "out"), seed=3)
    assert summary["class1"] == "malignant"  # "benign" < "malignant"
    lists = load_folder(tmp_path / "out")
    n1, n2 = (np.sum(data.target == 0), np.sum(data.target == 1))
    assert sum(len(s) for s in lists.values()) == len(rows)
    # Stratified: each part holds the classes in the table's proportion, within rounding.
    for name in ("validation.lst", "test.lst"):
        labels = [s.label for s in lists[name]]
        assert abs(labels.count(1) - 0.2 * n1) <= 0.5 and abs(labels.count(2) - 0.2 * n2) <= 0.5
    done = train_in(vostek, tmp_path / "out", frozen_clock)
    assert done.returncode == 0, done.stdout
    lines = done.stdout.splitlines()
    assert " cls1: %d  cls2: %d  files loaded.  size: 30 samples" % (
        len(lists["class1.lst"]), len(lists["class2.lst"])) in lines
    assert "normalizing zscore..." in lines


def test_labels_of_one_number_are_one_class(tmp_path):
    write_table(tmp_path / "t.csv", ["y", "x"], [[v, i] for i, v in enumerate(["1", "1.0", "0", "1e0", "0.0", "0"])])
    summary = convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "o"), split=(100, 0, 0))
    assert (summary["class1"], summary["class2"]) == ("1", "0")
    assert summary["counts"]["train"] == [3, 3]
    assert convert.class_values(["2", "2.00", "10"], positive="2.0") == ("2", "10")


def test_the_engines_table_equals_the_oracles(tmp_path, monkeypatch):
    """Chunks of 7 rows: every cell as the tool reads it, also a decimal that lies just
    above a float32 halfway point once read as a double; quoted cells (a delimiter and
    a line break inside), blank lines and blanks around cells."""
    rng = np.random.default_rng(4)
    rows = [[("a" if i % 3 else "b,c"), "%.9g" % rng.normal(0, 1e3), "%de%d" % (i, i % 7 - 3),
             "16777217.0000000001" if i == 11 else " -.5\n" if i == 5 else "-.5"] for i in range(40)]
    write_table(tmp_path / "t.csv", ["y", " u ", "v", "w"], rows)
    with open(tmp_path / "t.csv", "a") as f:
        f.write('\n  \n"b,c",1,"2",3\n')
    monkeypatch.setattr(convert, "CHUNK_ROWS", 7)
    names, values, shown, keys, mask, dropped = convert.read_columns(str(tmp_path / "t.csv"), "y")
    whole_names, whole, labels = table_oracle.feature_matrix(*table_oracle.read_table(str(tmp_path / "t.csv")), "y")
    assert names == whole_names == ["u", "v", "w"] and mask is None and dropped == 0 and len(labels) == 41
    assert np.array_equal(values.view(np.uint32), whole.view(np.uint32))
    assert values[11, 2] == np.float32(16777218) and list(keys) == labels
    with open(tmp_path / "t.csv", "a") as f:
        f.write("a,1,2,x3\n")
    with pytest.raises(convert.ConvertError, match="non-numeric value 'x3' in column 'w', row 43"):
        convert.read_columns(str(tmp_path / "t.csv"), "y")


def missing_table(path):
    write_table(path, ["id", "y", "x", "z"],
                [[i, "a" if i < 6 else "b", "" if i in (1, 7) else i, "NA" if i == 2 else 10 * i]
                 for i in range(12)] + [[12, "?", 1, 1]])


def test_drop_and_missing_rules(tmp_path):
    missing_table(tmp_path / "t.csv")
    with pytest.raises(convert.ConvertError, match="missing value in column 'x', row 3"):
        convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "r"), drop=["id"])
    with pytest.raises(convert.ConvertError, match="unknown column 'ID'"):
        convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "r"), drop=["ID"])
    with pytest.raises(convert.ConvertError, match="is the label column"):
        convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "r"), drop=["y"])

    dropped = convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "d"), split=(100, 0, 0),
                              drop=["id"], missing="drop-row")
    assert dropped["features"] == ["x", "z"] and dropped["dropped"] == 4 and dropped["filled"] == 0
    kept = [s.values for s in files.read_list(str(tmp_path / "d" / "class2.lst"), base=str(tmp_path / "d"))]
    kept += [s.values for s in files.read_list(str(tmp_path / "d" / "class1.lst"), base=str(tmp_path / "d"))]
    assert sorted(int(v[0]) for v in kept) == [0, 3, 4, 5, 6, 8, 9, 10, 11]

    filled = convert.convert(str(tmp_path / "t.csv"), "y", str(tmp_path / "m"), split=(100, 0, 0),
                             drop=["id"], missing="mean")
    assert filled["dropped"] == 1 and filled["filled"] == 3  # the row without a label is left out
    by_z = {int(s.values[1]) if s.values[1] == int(s.values[1]) else s.values[1]: s.values
            for name in ("class1.lst", "class2.lst")
            for s in files.read_list(str(tmp_path / "m" / name), base=str(tmp_path / "m"))}
    x_mean = np.float32(np.mean([i for i in range(12) if i not in (1, 7)]))
    assert by_z[10][0] == x_mean and by_z[70][0] == x_mean
    z_mean = np.float32(np.mean([10 * i for i in range(12) if i != 2]))
    assert by_z[z_mean][0] == 2


def test_a_folder_with_files_is_refused_and_force_replaces_only_a_conversion(tmp_path):
    small_table(tmp_path / "t.csv")
    out = tmp_path / "out"
    out.mkdir()
    (out / "notes.txt").write_text("mine")
    status, _, stderr = run_convert([tmp_path / "t.csv", "--label", "kind", out])
    assert status == 2 and "is not empty: give --force" in stderr and os.listdir(out) == ["notes.txt"]
    status, _, stderr = run_convert([tmp_path / "t.csv", "--label", "kind", out, "--force"])
    assert status == 0, stderr
    # Training left its files; the next conversion has a validation share of 0.
    (out / "maxacur.nn").write_text("trained on the old lists")
    (out / "macurtrace.txt").write_text("0.5\n")
    (out / "net.nn").write_text("trained")
    (out / "data" / "mine.f32").write_text("mine")
    status, stdout, stderr = run_convert([tmp_path / "t.csv", "--label", "kind", out, "--force",
                                          "--split", "70/0/30", "--hidden", "5"])
    assert status == 0, stderr
    assert "maxacur.nn" in stdout.splitlines()[2] and "validation1.f32" in stdout.splitlines()[2]
    assert sorted(os.listdir(out)) == ["class1.lst", "class2.lst", "data", "macurtrace.txt", "net.nn",
                                       "notes.txt", "test.lst", "validation.lst"]
    assert sorted(os.listdir(out / "data")) == ["mine.f32", "test1.f32", "test1.hea", "test2.f32", "test2.hea",
                                                "train1.f32", "train1.hea", "train2.f32", "train2.hea"]
    assert (out / "net.nn").read_text() == "3\n3 5 1 \n" and (out / "validation.lst").read_text() == ""
    # A table that fails leaves the folder as it was, --force or not.
    before = sorted(os.listdir(out))
    write_table(tmp_path / "bad.csv", ["kind", "x"], [["a", 1], ["b", "x"]])
    status, _, stderr = run_convert([tmp_path / "bad.csv", "--label", "kind", out, "--force"])
    assert status == 2 and sorted(os.listdir(out)) == before


def snapshot(folder):
    """{path under folder: its bytes, "folder" or ("link", target)}, links not followed."""
    found = {}
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = (
                ("link", os.readlink(path)) if os.path.islink(path) else
                "folder" if os.path.isdir(path) else open(path, "rb").read())
    return found


def linked_data(tmp_path, out):
    """OUTDIR/data moved to a store folder and linked to from there."""
    os.rename(out / "data", tmp_path / "store")
    os.symlink(tmp_path / "store", out / "data")


def linked_file(name):
    def make(tmp_path, out):
        os.rename(out / name, tmp_path / "elsewhere")
        os.symlink(tmp_path / "elsewhere", out / name)
    return make


def dangling_list(tmp_path, out):
    os.remove(out / "class1.lst")
    os.symlink(tmp_path / "nowhere.lst", out / "class1.lst")


@pytest.mark.parametrize("link", [linked_data, linked_file("net.nn"), linked_file("data/train1.f32"),
                                  dangling_list],
                         ids=["data", "net.nn", "data/train1.f32", "dangling class1.lst"])
def test_force_follows_no_link_and_removes_none(tmp_path, link):
    small_table(tmp_path / "t.csv")
    out = tmp_path / "out"
    convert.convert(str(tmp_path / "t.csv"), "kind", str(out))
    link(tmp_path, out)
    before = snapshot(tmp_path)
    status, _, stderr = run_convert([tmp_path / "t.csv", "--label", "kind", out, "--force",
                                     "--split", "70/0/30"])
    assert status == 2 and "is a symbolic link, which no conversion writes" in stderr
    assert snapshot(tmp_path) == before


def test_a_force_that_fails_at_any_step_leaves_the_earlier_conversion_whole(tmp_path, monkeypatch):
    """A full disk at each write, folder made and rename of a --force run in turn: the
    earlier conversion stays as it was until the new one is swapped in whole."""
    small_table(tmp_path / "t.csv")
    out = tmp_path / "out"
    convert.convert(str(tmp_path / "t.csv"), "kind", str(out))
    (out / "maxacur.nn").write_text("trained on the old lists")
    (out / "notes.txt").write_text("mine")
    (out / "data" / "mine.f32").write_text("mine")
    before = snapshot(out)
    steps, fail_at = itertools.count(), [0]

    def failing(step):
        def at_step(*args, **kwargs):
            if next(steps) == fail_at[0]:
                raise OSError(errno.ENOSPC, "No space left on device")
            return step(*args, **kwargs)
        return at_step

    for name in ("write_binary_sample_file", "write_list", "write_network_sizes"):
        monkeypatch.setattr(files, name, failing(getattr(files, name)))
    for name in ("mkdir", "replace"):
        monkeypatch.setattr(os, name, failing(getattr(os, name)))
    while True:
        steps = itertools.count()
        try:
            summary = convert.convert(str(tmp_path / "t.csv"), "kind", str(out), split=(70, 0, 30),
                                      hidden=5, force=True)
            break
        except OSError as e:
            assert e.errno == errno.ENOSPC
            assert snapshot(out) == before, "failed at step %d" % fail_at[0]
        fail_at[0] += 1
    monkeypatch.undo()
    assert fail_at[0] > 25  # every write, folder and rename of the run failed once
    assert "validation1.f32" in " ".join(summary["replaced"])
    assert sorted(os.listdir(out)) == ["class1.lst", "class2.lst", "data", "net.nn", "notes.txt",
                                       "test.lst", "validation.lst"]
    assert "mine.f32" in os.listdir(out / "data") and "validation1.f32" not in os.listdir(out / "data")
    assert (out / "net.nn").read_text() == "3\n3 5 1 \n" and (out / "notes.txt").read_text() == "mine"


def test_a_file_too_large_for_the_disk_leaves_the_folder_as_it_was(tmp_path):
    """A real write failure: the file size limit of the process (which needs no mount
    rights) stops the new conversion's first sample file half written."""
    small_table(tmp_path / "t.csv")
    write_table(tmp_path / "big.csv", ["kind"] + ["x%d" % i for i in range(10)],
                [["ab"[i % 2]] + [i] * 10 for i in range(400)])
    out = tmp_path / "out"
    convert.convert(str(tmp_path / "t.csv"), "kind", str(out))
    before = snapshot(out)
    limited = ("import resource, sys; resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)); "
               "from vostek.convert import main; sys.exit(main(sys.argv[1:]))")
    for folder, force in ((out, ["--force"]), (tmp_path / "new", [])):
        done = subprocess.run([sys.executable, "-c", limited, str(tmp_path / "big.csv"), "--label",
                               "kind", str(folder)] + force, env=dict(os.environ, PYTHONPATH=PACKAGE_DIR),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert done.returncode == 2 and "File too large" in done.stderr, done.stderr
    assert snapshot(out) == before and not os.path.exists(tmp_path / "new")


def test_every_failure_ends_with_a_message_and_status_2(tmp_path, monkeypatch, capsys):
    small_table(tmp_path / "t.csv")

    def no_memory(*args):
        raise MemoryError()

    monkeypatch.setattr(convert, "read_columns", no_memory)
    assert convert.main([str(tmp_path / "t.csv"), "--label", "kind", str(tmp_path / "o")]) == 2
    assert "vostek-convert: error: out of memory converting" in capsys.readouterr().err
    (tmp_path / "latin.csv").write_bytes(b"kind,x\n\xe9,1\n")
    status, _, stderr = run_convert([tmp_path / "latin.csv", "--label", "kind", tmp_path / "p"])
    assert status == 2 and "is not UTF-8 text" in stderr
    status, _, stderr = run_convert([tmp_path / "t.csv", "--label", "kind", tmp_path / "t.csv"])
    assert status == 2 and "is not a folder" in stderr
