"""The named commands read a CSV table through the same engine reader that
vostek-convert uses: training on the table gives what mode t gives on the
converter's folder of it, and classifying it gives mode r's figures."""

import shutil
import subprocess

import numpy as np

from vostek import convert
from conftest import run_tool


def write_table(path):
    rng = np.random.default_rng(8)
    with open(path, "w") as f:
        f.write("id,x1,x2,kind\n")
        for i in range(40):
            kind = "M" if i % 3 else "B"
            x = rng.normal(1.0 if kind == "M" else 0.0, 1.0, 2)
            f.write("%d,%.5f,%s,%s\n" % (i, x[0], "NA" if i == 7 else "%.5f" % x[1], kind))


def test_training_on_a_table_is_training_on_its_conversion(tmp_path, vostek):
    write_table(tmp_path / "t.csv")
    converted = tmp_path / "converted"
    convert.convert(str(tmp_path / "t.csv"), "kind", str(converted), split=(100, 0, 0), drop=["id"],
                    missing="mean", hidden=3)
    direct = tmp_path / "direct"
    direct.mkdir()
    shutil.copy(converted / "net.nn", direct / "net.nn")
    shutil.copy(tmp_path / "t.csv", direct / "t.csv")
    status, listed = run_tool(vostek, ["t", "net.nn", "class1.lst", "class2.lst", 30, 8, 2, 3], converted, frozen=True)
    assert status == 0, listed
    status, tabled = run_tool(vostek, ["train", "--network", "net.nn", "--csv", "t.csv", "--label", "kind",
                                       "--drop", "id", "--missing", "mean", "--epochs", 30, "--population", 8,
                                       "--mutation", 3, "--quiet"], direct, frozen=True)
    assert status == 0, tabled
    assert (direct / "net.nn").read_bytes() == (converted / "net.nn").read_bytes()
    reports = listed[listed.index("\nclassification results"):]
    assert tabled.endswith(reports) and "train set: 26 14" in reports

    # Classified row by row with its labels, as mode r classifies the converted list.
    status, rows = run_tool(vostek, ["classify", "--network", "net.nn", "--csv", "t.csv", "--label", "kind",
                                     "--drop", "id", "--missing", "mean"], direct)
    assert status == 0, rows
    assert rows.count("\n  row ") == 40
    status, listed = run_tool(vostek, ["r", "net.nn", "class1.lst"], converted)
    assert status == 0, listed
    # The class 1 rows (kind M), in table order, are the converted class 1 list's samples.
    class1_rows = [line.split()[2] for line in rows.splitlines() if line.startswith("  row ") and line.endswith(
        ("+", "-")) and (line.split()[4] == "1") == line.endswith("+")]
    listed_outputs = [line.split()[1] for line in listed.splitlines() if line.startswith("  train1.f32_")]
    assert class1_rows == listed_outputs and len(listed_outputs) == 26


def test_a_bad_table_says_where(tmp_path, vostek):
    (tmp_path / "t.csv").write_text("kind,x\na,1\nb,1,5\n")
    (tmp_path / "net.nn").write_text("3\n1 2 1\n")

    def run(*args):
        done = subprocess.run([vostek] + list(args), cwd=str(tmp_path), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    assert run("train", "--network", "net.nn", "--csv", "t.csv", "--label", "kind") == (
        1, "", "vostek train: t.csv line 3 has 3 fields, the header 2\n")
    status, _, err = run("train", "--network", "net.nn", "--csv", "t.csv")
    assert status == 2 and "--label is required" in err
