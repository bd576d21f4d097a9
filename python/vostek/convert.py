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
import os
import shutil
import sys
import tempfile

import numpy as np

from . import _core, files

__all__ = ["ConvertError", "read_columns", "parse_split", "class_values", "split_rows", "convert",
           "main", "MISSING_RULES", "WRITTEN"]

PARTS = ("train", "validation", "test")
# What a cell that is missing does: ends the conversion, drops its row, or takes the
# mean of its column over the training rows.
MISSING_RULES = ("refuse", "drop-row", "mean")
# Every file a conversion writes in OUTDIR, and maxacur.nn, which training on it
# leaves: what --force replaces.
WRITTEN = tuple(["data/%s%d.%s" % (part, cls, kind) for part in PARTS for cls in (1, 2)
                 for kind in ("f32", "hea")] +
                ["class1.lst", "class2.lst", "validation.lst", "test.lst", "net.nn", "maxacur.nn"])
# Rows the engine checks at a time: a cell beyond the float32 range is said after the
# other faults of its chunk (data/table_file.h).
CHUNK_ROWS = 8192
class ConvertError(ValueError):
    """A table or option the converter cannot turn into the tool's files."""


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


def class_values(values, positive=None):
    """Returns (class 1 value, class 2 value) of a label column holding exactly two
    distinct values (texts of one number count as one value, shown as first seen):
    positive when given, else the second in sorted order (numeric order when both
    are numbers, so 0/1 gives class 1 = 1). The engine's rule, which the named
    commands use too."""
    class1, class2, _ = _classes(list(values), positive)
    return class1, class2


def _engine_bytes(text):
    """text as the engine matches it against a table's bytes: its UTF-8 bytes, the
    bytes of a command line that are no UTF-8 (surrogate escapes in sys.argv) as
    they were given."""
    return text if isinstance(text, bytes) else str(text).encode("utf-8", "surrogateescape")


def _classes(labels, positive):
    """(class 1 text, class 2 text, 1 or 2 per label) by the engine's rule."""
    try:
        return _core.table_classes([str(v) for v in labels],
                                   None if positive is None else _engine_bytes(positive))
    except ValueError as e:
        raise ConvertError(str(e)) from None


def read_columns(path, label, drop=(), missing="refuse"):
    """Reads the table at path by the engine's table rules (data/table_file.h, the
    ones `vostek train --csv` reads by) and returns (feature names, float32 rows x
    features, label texts by class: {class key: first text}, the label of each row,
    missing mask or None, rows dropped). Every column but label and those in drop is
    a feature, each cell a decimal number as the tool reads one (rounded once to
    float32). Raises ConvertError for an unknown or repeated column, a cell that is
    no number or one beyond the float32 range, and a missing value (empty, NA, NaN,
    null, ?) under missing "refuse"; "drop-row" drops a row with a missing cell
    (label included), "mean" keeps its features as nan in the mask (a row without
    label is dropped)."""
    if missing not in MISSING_RULES:
        raise ConvertError("--missing is one of %s, got %r" % (", ".join(MISSING_RULES), missing))
    try:
        names, values, labels, mask, dropped = _core.read_table(
            os.fspath(path), _engine_bytes(label), [_engine_bytes(d) for d in drop],
            MISSING_RULES.index(missing), CHUNK_ROWS)
    except ValueError as e:
        raise ConvertError(str(e)) from None
    shown = {}
    for text in labels:
        shown.setdefault(text, text)
    return names, values, shown, np.array(labels, dtype=object), mask, dropped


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


def _fill_means(values, mask, rows, names):
    """Puts into each missing cell the mean of its column over rows (the training
    rows), as float32; raises ConvertError for a column with no value there."""
    if mask is None:
        return 0
    present = ~mask[rows]
    counts = present.sum(axis=0)
    if np.any(counts == 0):
        raise ConvertError("column %r has no value in the training rows to take a mean of"
                           % names[int(np.flatnonzero(counts == 0)[0])])
    sums = np.where(present, values[rows].astype(np.float64), 0.0).sum(axis=0)
    means = (sums / counts).astype(np.float32)
    r, c = np.nonzero(mask)
    values[r, c] = means[c]
    return len(r)


def convert(table, label, outdir, positive=None, split=(60, 20, 20), seed=0, hidden=20,
            drop=(), missing="refuse", force=False):
    """Writes the training folder of a table (see the module text) and returns a
    summary: class values, feature names, the row counts of each part and class,
    the rows dropped and the cells filled for missing values, the files replaced.

    The table is read (and every fault in it found) before anything is written. An
    OUTDIR that holds anything is refused unless force; with force the files of an
    earlier conversion (WRITTEN, maxacur.nn included) are replaced and nothing else
    is touched: the new conversion is written whole beside them first, then swapped
    in, so that after any failure OUTDIR holds the earlier conversion as it was."""
    if hidden < 1:
        raise ConvertError("--hidden must be 1 or more, got %d" % hidden)
    old = _earlier_conversion(outdir, force)
    names, values, _, labels, mask, dropped = read_columns(table, label, drop, missing)
    class1, class2, classes = _classes(list(labels), positive)
    parts = split_rows(classes, split, seed)
    filled = _fill_means(values, mask, np.concatenate(parts["train"]), names)
    counts = _replace_conversion(outdir, old, lambda folder: _write_conversion(
        folder, values, parts, len(names), hidden))
    return {"class1": class1, "class2": class2, "features": names, "counts": counts,
            "dropped": dropped, "filled": filled, "replaced": old}


def _write_conversion(folder, values, parts, features, hidden):
    """Writes a conversion into folder (which holds nothing of it yet): the sample
    files of each part and class, the lists and net.nn. Returns (names written,
    relative to folder, the data files first; row counts of each part and class)."""
    os.mkdir(os.path.join(folder, "data"))
    written = []
    lists = {"train": ([], []), "validation": [], "test": []}
    counts = {}
    for part in PARTS:
        counts[part] = [len(r) for r in parts[part]]
        for cls, chosen in zip((1, 2), parts[part]):
            if len(chosen) == 0:
                continue
            name = "data/%s%d.f32" % (part, cls)
            files.write_binary_sample_file(os.path.join(folder, name), values[chosen])
            written += [name, files.header_path(name)]
            entry = files.Entry(name, cls)
            if part == "train":
                lists["train"][cls - 1].append(entry)
            else:
                lists[part].append(entry)
    for file_name, entries in (("class1.lst", lists["train"][0]), ("class2.lst", lists["train"][1]),
                               ("validation.lst", lists["validation"]), ("test.lst", lists["test"])):
        files.write_list(os.path.join(folder, file_name), entries, base=folder)
        written.append(file_name)
    files.write_network_sizes(os.path.join(folder, "net.nn"), [features, hidden, 1])
    written.append("net.nn")
    return written, counts


# ---------------------------------------------------------------- replacing a conversion
#
# What --force does, apart from reading the table. A conversion is built whole in a
# folder of its own inside OUTDIR (".vostek-convert-*"), then swapped in by renames
# within one file system, which need no room on the disk: the earlier conversion's
# files go into that folder, the new ones out of it. A failure at any step moves
# every file back. Only names of WRITTEN that are plain files (and data/ as a real
# folder) count as an earlier conversion's; a link is none of them, and is refused
# rather than followed or removed.

_BESIDE = ".vostek-convert-"


def _earlier_conversion(outdir, force):
    """Refuses an OUTDIR that holds anything unless force, and with force one where
    a name of WRITTEN is a link or no plain file; returns the names of WRITTEN that
    are there (the earlier conversion and its maxacur.nn)."""
    if os.path.lexists(outdir) and not os.path.isdir(outdir):
        raise ConvertError("OUTDIR %s is not a folder" % outdir)
    if not os.path.isdir(outdir) or not os.listdir(outdir):
        return []
    if not force:
        raise ConvertError("OUTDIR %s is not empty: give --force to replace an earlier conversion "
                           "there (its lists, data/, net.nn and maxacur.nn; nothing else is touched)"
                           % outdir)
    data = os.path.join(outdir, "data")
    for name, path, kind in [("data", data, os.path.isdir)] + \
            [(name, os.path.join(outdir, name), os.path.isfile) for name in WRITTEN]:
        if os.path.islink(path):
            raise ConvertError("%s is a symbolic link, which no conversion writes: --force neither "
                               "follows nor removes it (remove it, or convert into another folder)"
                               % path)
        if os.path.lexists(path) and not kind(path):
            raise ConvertError("%s is not a %s, as a conversion writes it: --force leaves it alone"
                               % (path, "folder" if name == "data" else "file"))
    return [name for name in WRITTEN if os.path.lexists(os.path.join(outdir, name))]


def _replace_conversion(outdir, old, write):
    """Builds a conversion with write(folder) beside the earlier one's files old in
    OUTDIR (made when missing), then swaps it in; returns what write returned past
    the names it wrote. On any failure OUTDIR is left as it was, and raises."""
    made_outdir = not os.path.isdir(outdir)
    if made_outdir:
        os.makedirs(outdir)
    beside = None
    made_data = False
    try:
        beside = tempfile.mkdtemp(prefix=_BESIDE, dir=outdir)
        os.mkdir(os.path.join(beside, "new"))
        written, result = write(os.path.join(beside, "new"))
        os.makedirs(os.path.join(beside, "old", "data"))
        if not os.path.isdir(os.path.join(outdir, "data")):
            os.mkdir(os.path.join(outdir, "data"))
            made_data = True
        _swap(outdir, beside, old, written)
    except BaseException:
        if made_data:
            os.rmdir(os.path.join(outdir, "data"))
        if beside is not None:
            shutil.rmtree(beside, ignore_errors=True)
        if made_outdir and not os.listdir(outdir):
            os.rmdir(outdir)
        raise
    # The earlier conversion's files now lie in the folder beside; the new one is whole.
    shutil.rmtree(beside, ignore_errors=True)
    return result


def _swap(outdir, beside, old, new):
    """Moves the files old out of OUTDIR into beside/old and the files new from
    beside/new into OUTDIR; when a move fails, moves back those done, and raises."""
    moves = [(os.path.join(outdir, name), os.path.join(beside, "old", name)) for name in old] + \
            [(os.path.join(beside, "new", name), os.path.join(outdir, name)) for name in new]
    done = []
    try:
        for source, target in moves:
            os.replace(source, target)
            done.append((source, target))
    except BaseException:
        for source, target in reversed(done):
            os.replace(target, source)
        raise


def _parser():
    p = argparse.ArgumentParser(
        prog="vostek-convert",
        description="Turn a CSV or TSV table (header line first; tab-separated when the "
                    "header holds more tabs than commas) into the files vostek trains on: "
                    "one binary sample file per class and part under OUTDIR/data, the lists "
                    "class1.lst, class2.lst, validation.lst and test.lst (every line labelled) "
                    "and net.nn (layer sizes only: features, --hidden, 1). Names in the lists "
                    "are relative to OUTDIR: run vostek inside OUTDIR.",
        epilog="Every column but --label and those given to --drop is a feature and must hold "
               "decimal numbers; missing values (empty, NA, NaN, null, ?) are refused unless "
               "--missing says otherwise. Labels that read as one number (1, 1.0) are one "
               "class. The table is streamed and checked whole before anything is written. "
               "One file per class and part, not one per row: the tool maps each binary file "
               "once and takes all its vectors from that one mapping, so a file per row would "
               "cost a header read, an open and a mapping per row. Exit status 0, or 2 with a "
               "message.")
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
    p.add_argument("--drop", action="append", default=[], metavar="COLUMN",
                   help="a column that is no feature (an id, a name); repeatable")
    p.add_argument("--missing", choices=MISSING_RULES, default="refuse",
                   help="a missing value: refuse ends the conversion (default); drop-row "
                        "leaves its row out; mean puts the mean of its column over the "
                        "training rows in its place (a row without a label is left out)")
    p.add_argument("--force", action="store_true",
                   help="convert into an OUTDIR that is not empty: the files of an earlier "
                        "conversion there (the four lists, data/*.f32 and .hea, net.nn) and "
                        "maxacur.nn are replaced once the new conversion is written whole "
                        "beside them, nothing else; a symbolic link among them is refused, "
                        "never followed")
    return p


def main(argv=None):
    """Runs vostek-convert; exit status 0, or 2 with a message for a bad table or
    option and for any other failure (a file that cannot be read or written, memory)."""
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        split = parse_split(args.split)
        summary = convert(args.table, args.label, args.outdir, args.positive, split,
                          args.seed, args.hidden, args.drop, args.missing, args.force)
    except ValueError as e:  # ConvertError and the writers' refusals
        parser.error(str(e))
    except OSError as e:
        parser.error(str(e))
    except MemoryError:
        print("vostek-convert: error: out of memory converting %s" % args.table, file=sys.stderr)
        return 2
    c = summary["counts"]
    print("class 1: %s = %s (%d rows), class 2: %s = %s (%d rows)"
          % (args.label, summary["class1"], sum(n[0] for n in c.values()),
             args.label, summary["class2"], sum(n[1] for n in c.values())))
    print("%d features; class 1 + class 2 rows: train %d + %d, validation %d + %d, test %d + %d"
          % ((len(summary["features"]),) + tuple(c["train"] + c["validation"] + c["test"])))
    if summary["dropped"]:
        print("dropped %d rows with a missing value" % summary["dropped"])
    if summary["filled"]:
        print("filled %d missing values with the mean of their column over the training rows"
              % summary["filled"])
    if summary["replaced"]:
        print("removed the earlier conversion's %s" % " ".join(summary["replaced"]))
    print("wrote %s: class1.lst class2.lst validation.lst test.lst net.nn (%d %d 1) data/"
          % (args.outdir, len(summary["features"]), args.hidden))
    return 0


if __name__ == "__main__":
    sys.exit(main())
