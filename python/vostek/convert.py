"""vostek-convert: turns a CSV or TSV table into a folder the tool trains on.

    python3 -m vostek.convert TABLE.csv --label COLUMN OUTDIR

writes, inside OUTDIR:
  data/train1.f32 ... data/test2.f32   one binary sample file per class and part
                                       (with its ".hea" header)
  class1.lst class2.lst                the training lists
  validation.lst test.lst              the held-out lists, every line labelled
  net.nn                               layer sizes only: features, --hidden, 1

List names are relative to OUTDIR, because the tool opens them from its working
directory: train inside OUTDIR.

One file per class and part rather than one per row: the tool maps each binary
file once and takes all its vectors from that mapping, while a file per row costs
a header read, an open and a mapping (at least a page of memory) per row. Loading
20,000 rows of 30 values in mode r took under 0.01 s and 7 MB from one file, and
0.27 s and 89 MB from a file per row.
"""

import argparse
import csv
import os
import sys

import numpy as np

from . import files

__all__ = ["ConvertError", "read_table", "parse_split", "class_values", "feature_matrix",
           "split_rows", "convert", "main"]

PARTS = ("train", "validation", "test")
MISSING = {"", "na", "n/a", "nan", "null", "none", "?"}


class ConvertError(ValueError):
    """A table or option the converter cannot turn into the tool's files."""


def read_table(path):
    """Returns (header, rows) of a CSV or TSV file: tab-separated when the header
    line holds more tabs than commas. Blank lines are skipped; every row must have
    as many fields as the header."""
    with open(path, newline="", encoding="utf-8-sig") as f:
        first = f.readline()
        f.seek(0)
        delimiter = "\t" if first.count("\t") > first.count(",") else ","
        reader = csv.reader(f, delimiter=delimiter)
        header = [h.strip() for h in next(reader, [])]
        if not any(header):
            raise ConvertError("%s has no header line" % path)
        rows = []
        for row in reader:
            if not any(cell.strip() for cell in row):
                continue
            if len(row) != len(header):
                raise ConvertError("%s line %d has %d fields, the header %d"
                                   % (path, reader.line_num, len(row), len(header)))
            rows.append([cell.strip() for cell in row])
    return header, rows


def parse_split(text):
    """Returns the (train, validation, test) percentages of "60/20/20": three numbers
    of 0 or more that add up to 100, with a training share above 0."""
    try:
        parts = [float(p) for p in text.split("/")]
    except ValueError:
        parts = []
    if len(parts) != 3 or min(parts) < 0 or not np.all(np.isfinite(parts)):
        raise ConvertError("split %r is not TRAIN/VALIDATION/TEST, such as 60/20/20" % text)
    if abs(sum(parts) - 100.0) > 1e-9:
        raise ConvertError("split %r adds up to %g, not 100" % (text, sum(parts)))
    if parts[0] == 0:
        raise ConvertError("split %r leaves nothing to train on" % text)
    return tuple(parts)


def _number(text):
    try:
        return float(text)
    except ValueError:
        return None


def class_values(values, positive=None):
    """Returns (class 1 value, class 2 value) of a label column holding exactly two
    distinct values: positive when given, else the second in sorted order (numeric
    order when both are numbers, so 0/1 gives class 1 = 1)."""
    distinct = sorted(set(values))
    if len(distinct) != 2:
        shown = ", ".join(repr(v) for v in distinct[:6]) + (", ..." if len(distinct) > 6 else "")
        raise ConvertError("label column has %d distinct values (%s); it needs exactly 2"
                           % (len(distinct), shown))
    if all(_number(v) is not None for v in distinct):
        distinct.sort(key=_number)
    if positive is None:
        return distinct[1], distinct[0]
    if positive not in distinct:
        raise ConvertError("--positive %r is not a value of the label column (%r, %r)"
                           % (positive, distinct[0], distinct[1]))
    return positive, distinct[0] if positive == distinct[1] else distinct[1]


def feature_matrix(header, rows, label):
    """Returns (feature names, float32 rows x features, label texts): every column but
    label is a feature, each cell a decimal number as the tool reads one (rounded
    once to float32). Raises ConvertError for an unknown or repeated label column,
    a missing value, a cell that is no number or one beyond the float32 range."""
    if label not in header:
        raise ConvertError("unknown column %r (columns: %s)" % (label, ", ".join(header)))
    if header.count(label) > 1:
        raise ConvertError("column %r appears %d times" % (label, header.count(label)))
    if not rows:
        raise ConvertError("the table has no rows")
    li = header.index(label)
    names = [h for i, h in enumerate(header) if i != li]
    if not names:
        raise ConvertError("the table has no feature column besides %r" % label)
    values = np.empty((len(rows), len(names)), dtype=np.float32)
    labels = []
    for r, row in enumerate(rows, start=2):  # line 1 is the header
        if row[li].lower() in MISSING:
            raise ConvertError("missing value in column %r, row %d" % (label, r))
        labels.append(row[li])
        cells = row[:li] + row[li + 1:]
        for c, (name, cell) in enumerate(zip(names, cells)):
            if cell.lower() in MISSING:
                raise ConvertError("missing value in column %r, row %d" % (name, r))
            v = files.read_float32(cell)
            if v is None:
                raise ConvertError("non-numeric value %r in column %r, row %d" % (cell, name, r))
            if not np.isfinite(v):
                raise ConvertError("value %r in column %r, row %d is beyond the float32 range"
                                   % (cell, name, r))
            values[r - 2, c] = v
    return names, values, labels


def split_rows(classes, split, seed):
    """Returns {part: [class 1 rows, class 2 rows]} of row indices (ascending) for the
    parts train, validation and test. classes holds 1 or 2 per row; each class is
    shuffled on its own with numpy's default Generator seeded with seed, then cut
    by the percentages (validation and test rounded, the rest trains)."""
    rng = np.random.default_rng(seed)
    parts = {p: [] for p in PARTS}
    for cls in (1, 2):
        rows = rng.permutation(np.flatnonzero(np.asarray(classes) == cls))
        n = len(rows)
        n_val = int(np.floor(n * split[1] / 100 + 0.5))
        n_test = int(np.floor(n * split[2] / 100 + 0.5))
        if n - n_val - n_test < 1:
            raise ConvertError("class %d has %d rows: too few for the split %g/%g/%g"
                               % ((cls, n) + tuple(split)))
        cuts = [n - n_val - n_test, n - n_test]
        for part, chunk in zip(PARTS, np.split(rows, cuts)):
            parts[part].append(np.sort(chunk))
    return parts


def convert(table, label, outdir, positive=None, split=(60, 20, 20), seed=0, hidden=20):
    """Writes the training folder of a table (see the module text) and returns a
    summary: class values, feature names, the row counts of each part and class."""
    if hidden < 1:
        raise ConvertError("--hidden must be 1 or more, got %d" % hidden)
    header, rows = read_table(table)
    names, values, labels = feature_matrix(header, rows, label)
    class1, class2 = class_values(labels, positive)
    classes = np.array([1 if v == class1 else 2 for v in labels])
    parts = split_rows(classes, split, seed)

    os.makedirs(os.path.join(outdir, "data"), exist_ok=True)
    lists = {"train": ([], []), "validation": [], "test": []}
    counts = {}
    for part in PARTS:
        counts[part] = [len(r) for r in parts[part]]
        for cls, chosen in zip((1, 2), parts[part]):
            if len(chosen) == 0:
                continue
            name = "data/%s%d.f32" % (part, cls)
            files.write_binary_sample_file(os.path.join(outdir, name), values[chosen])
            entry = files.Entry(name, cls)
            if part == "train":
                lists["train"][cls - 1].append(entry)
            else:
                lists[part].append(entry)
    for file_name, entries in (("class1.lst", lists["train"][0]), ("class2.lst", lists["train"][1]),
                               ("validation.lst", lists["validation"]), ("test.lst", lists["test"])):
        files.write_list(os.path.join(outdir, file_name), entries, base=outdir)
    files.write_network_sizes(os.path.join(outdir, "net.nn"), [len(names), hidden, 1])
    return {"class1": class1, "class2": class2, "features": names, "counts": counts}


def _parser():
    p = argparse.ArgumentParser(
        prog="vostek-convert",
        description="Turn a CSV or TSV table (header line first; tab-separated when the "
                    "header holds more tabs than commas) into the files vostek trains on: "
                    "one binary sample file per class and part under OUTDIR/data, the lists "
                    "class1.lst, class2.lst, validation.lst and test.lst (every line labelled) "
                    "and net.nn (layer sizes only: features, --hidden, 1). Names in the lists "
                    "are relative to OUTDIR: run vostek inside OUTDIR.",
        epilog="Every column but --label is a feature and must hold decimal numbers; missing "
               "values (empty, NA, NaN, null, ?) are refused. One file per class and part, "
               "not one per row: the tool maps each binary file once and takes all its "
               "vectors from that one mapping, so a file per row would cost a header read, "
               "an open and a mapping per row.")
    p.add_argument("table", metavar="TABLE.csv")
    p.add_argument("outdir", metavar="OUTDIR")
    p.add_argument("--label", required=True, metavar="COLUMN",
                   help="column holding the class; it must have exactly two values")
    p.add_argument("--positive", metavar="VALUE",
                   help="label value of class 1 (the positive class, target 0.9); default: "
                        "the second value in sorted order, numeric when both are numbers "
                        "(0/1: class 1 is 1; B/M: class 1 is M)")
    p.add_argument("--split", default="60/20/20", metavar="T/V/T",
                   help="percentages of train/validation/test, adding up to 100, drawn "
                        "within each class (default 60/20/20); a validation or test share "
                        "of 0 leaves that list empty and the tool carves one instead")
    p.add_argument("--seed", type=int, default=0,
                   help="seed of the shuffle (numpy default_rng); the same seed gives the "
                        "same split (default 0)")
    p.add_argument("--hidden", type=int, default=20,
                   help="neurons of the one hidden layer of net.nn (default 20)")
    return p


def main(argv=None):
    """Runs vostek-convert; exit status 0, or 2 with a message for a bad table or option."""
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        split = parse_split(args.split)
        summary = convert(args.table, args.label, args.outdir, args.positive, split,
                          args.seed, args.hidden)
    except (ConvertError, OSError, UnicodeDecodeError, csv.Error) as e:
        parser.error(str(e))
    c = summary["counts"]
    print("class 1: %s = %s (%d rows), class 2: %s = %s (%d rows)"
          % (args.label, summary["class1"], sum(n[0] for n in c.values()),
             args.label, summary["class2"], sum(n[1] for n in c.values())))
    print("%d features; class 1 + class 2 rows: train %d + %d, validation %d + %d, test %d + %d"
          % ((len(summary["features"]),) + tuple(c["train"] + c["validation"] + c["test"])))
    print("wrote %s: class1.lst class2.lst validation.lst test.lst net.nn (%d %d 1) data/"
          % (args.outdir, len(summary["features"]), args.hidden))
    return 0


if __name__ == "__main__":
    sys.exit(main())
