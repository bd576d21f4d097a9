"""vostek-convert: the folder it writes, its refusals, and the tool training on it."""

import csv
import os
import subprocess
import sys

import numpy as np
import pytest

from conftest import FROZEN_CLOCK, PACKAGE_DIR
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


def test_missing_table_exits_2(tmp_path):
    status, _, stderr = run_convert([tmp_path / "none.csv", "--label", "y", tmp_path / "o"])
    assert status == 2 and "No such file" in stderr


def train_in(vostek, outdir):
    """Trains 3 epochs inside outdir under a frozen clock; returns the finished process."""
    return subprocess.run(
        FROZEN_CLOCK + [vostek, "t", "net.nn", "class1.lst", "class2.lst", "3", "6", "2", "1000", "validation.lst",
                        "test.lst", "0.5", "0", "2"],
        cwd=str(outdir), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def test_tool_trains_on_small_table(tmp_path, vostek, faketime):
    small_table(tmp_path / "t.csv")
    convert.convert(str(tmp_path / "t.csv"), "kind", str(tmp_path / "out"), hidden=4)
    done = train_in(vostek, tmp_path / "out")
    assert done.returncode == 0, done.stdout
    lines = done.stdout.splitlines()
    assert " validation size: 4 files, TH = 0.50" in lines
    assert " cls1: 4  cls2: 8  files loaded.  size: 3 samples" in lines
    assert " test set: 2 2" in lines
    trained = open(tmp_path / "out" / "net.nn").read().split()
    assert trained[:5] == ["3", "3", "4", "1", "0"] and len(trained) == 5 + 1 + 2 * 3 + 4 * 4 + 5


def test_tool_trains_on_breast_cancer_data(tmp_path, vostek, faketime):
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
    done = train_in(vostek, tmp_path / "out")
    assert done.returncode == 0, done.stdout
    lines = done.stdout.splitlines()
    assert " cls1: %d  cls2: %d  files loaded.  size: 30 samples" % (
        len(lists["class1.lst"]), len(lists["class2.lst"])) in lines
    assert "normalizing zscore..." in lines
