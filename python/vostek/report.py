"""vostek-report: how well a trained network separates the two classes of a list.

    python3 -m vostek.report NET LIST [--th T] [--measure youden] [--choose-on LIST2]
                             [--plot roc.png] [--json] [--html report.html [--log run.log]
                             [--trace macurtrace.txt]]

Class 1 is the positive class; a sample is decided class 1 when its output is
strictly greater than TH, as the tool decides. The counts and percentages are
computed as the tool computes them (float32, guards on the numerators), so the
statistics lines equal those of `vostek r NET LIST T`.

The decisions, the counts and the five percentages are the engine's
(vostek._core); the ROC and precision-recall figures, MCC, balanced accuracy and
the chosen TH are computed here on top of them. The classification itself is a
function classify(network_path, list_path, normalization) -> (names, outputs,
labels), handed to main(); by default the engine's, or classify_with_binary, which
runs mode r of a given binary (--binary).
"""

import argparse
import functools
import json
import os
import re
import subprocess
import sys

import numpy as np

from . import _core, files, report_html

__all__ = ["ConfusionCounts", "ClassStatistics", "MEASURES", "decide_class", "confusion_counts",
           "class_statistics", "statistics_lines", "roc_curve", "roc_auc", "best_threshold",
           "precision_recall_curve", "average_precision", "mcc", "balanced_accuracy",
           "classify_with_binary", "report_text", "report_record", "plot_report", "main"]

# The engine's records: the four tallies and the five percentages (float32), with
# named fields, index access and _asdict as named tuples have them.
ConfusionCounts = _core.ConfusionCounts
ClassStatistics = _core.ClassStatistics


def decide_class(outputs, th):
    """Returns 1 where output > th (float32, strictly), else 2: an output equal to th,
    and nan, give class 2 (the engine's decideClass)."""
    return _core.decide_class(np.asarray(outputs, dtype=np.float32), float(np.float32(th)))


def confusion_counts(outputs, labels, th):
    """Returns the engine's ConfusionCounts of the labelled samples at th; labels
    other than 1 and 2 (0: no label) count nowhere."""
    labels = np.asarray(labels)
    labels = np.where((labels == 1) | (labels == 2), labels, 0).astype(np.int32)  # no label wraps into 1 or 2
    outputs = np.asarray(outputs, dtype=np.float32)
    if outputs.shape != labels.shape or outputs.ndim != 1:
        raise ValueError("outputs and labels are 1-D and of one length, got shapes %s and %s"
                         % (outputs.shape, labels.shape))
    return _core.confusion_counts(outputs, labels, float(np.float32(th)))


def class_statistics(c):
    """Returns the engine's ClassStatistics of counts: each ratio a float32 division of
    the tallies, then times 100 in float32; sensitivity and +predictive only when
    TP != 0, specificity and -predictive only when TN != 0, accuracy when any tally
    != 0, else 0."""
    return _core.class_statistics(c if isinstance(c, ConfusionCounts) else ConfusionCounts(*c))


def statistics_lines(c):
    """Returns the statistics lines mode r prints for counts, each only when its
    guard holds ("" when every tally is 0)."""
    s = class_statistics(c)
    rows = [(c.TP, "   sensitivity", s.sensitivity), (c.TN, "   specificity", s.specificity),
            (c.TP, "   +predictive", s.positivePredictive),
            (c.TN, "   -predictive", s.negativePredictive), (any(c), "      accuracy", s.accuracy)]
    return "".join("%s: %.2f\n" % (word, value) for guard, word, value in rows if guard)


def _scored(outputs, labels):
    """Returns (scores, positives) of the samples labelled 1 or 2; nan scores -inf,
    since it is class 2 at every threshold."""
    outputs = np.asarray(outputs, dtype=np.float32)
    labels = np.asarray(labels)
    keep = (labels == 1) | (labels == 2)
    scores = np.where(np.isnan(outputs[keep]), -np.inf, outputs[keep]).astype(np.float64)
    return scores, labels[keep] == 1


def _sweep(scores, positives):
    """Returns (distinct scores descending, TP and FP of "score >= each")."""
    order = np.argsort(-scores, kind="stable")
    s, p = scores[order], positives[order]
    last = np.r_[np.flatnonzero(s[1:] != s[:-1]), len(s) - 1]  # end of each run of ties
    return s[last], np.cumsum(p)[last], np.cumsum(~p)[last]


def roc_curve(outputs, labels):
    """Returns (fpr, tpr, thresholds) over the samples labelled 1 or 2: point i
    counts outputs >= thresholds[i]; the first point is (0, 0) at +inf. Tied
    outputs move the curve together (a diagonal step)."""
    scores, positives = _scored(outputs, labels)
    P, N = int(positives.sum()), int((~positives).sum())
    if P == 0 or N == 0:
        raise ValueError("a ROC curve needs samples of both classes (class 1: %d, class 2: %d)"
                         % (P, N))
    u, tp, fp = _sweep(scores, positives)
    return np.r_[0.0, fp / N], np.r_[0.0, tp / P], np.r_[np.inf, u]


def roc_auc(outputs, labels):
    """Returns the area under the ROC curve: the chance that a class 1 sample has a
    greater output than a class 2 sample, ties counting one half."""
    scores, positives = _scored(outputs, labels)
    P, N = int(positives.sum()), int((~positives).sum())
    if P == 0 or N == 0:
        raise ValueError("ROC AUC needs samples of both classes (class 1: %d, class 2: %d)"
                         % (P, N))
    _, inverse, counts = np.unique(scores, return_inverse=True, return_counts=True)
    mean_rank = np.cumsum(counts) - (counts - 1) / 2.0  # ranks from 1, ties averaged
    rank_sum = mean_rank[inverse][positives].sum()
    return float((rank_sum - P * (P + 1) / 2.0) / (P * N))


def precision_recall_curve(outputs, labels):
    """Returns (precision, recall, thresholds) over the samples labelled 1 or 2:
    point i counts outputs >= thresholds[i], thresholds descending; the first point
    is (1, 0) at +inf, as no sample is decided class 1 there."""
    scores, positives = _scored(outputs, labels)
    P = int(positives.sum())
    if P == 0:
        raise ValueError("a precision-recall curve needs samples of class 1")
    u, tp, fp = _sweep(scores, positives)
    return np.r_[1.0, tp / (tp + fp)], np.r_[0.0, tp / P], np.r_[np.inf, u]


def average_precision(outputs, labels):
    """Returns the average precision: the precision at each threshold weighted by the
    recall it adds, sum (R_k - R_k-1) P_k (no interpolation, as scikit-learn's)."""
    precision, recall, _ = precision_recall_curve(outputs, labels)
    return float(np.sum(np.diff(recall) * precision[1:]))


def mcc(c):
    """Returns Matthews' correlation coefficient of ConfusionCounts (0 where a
    margin is empty)."""
    tp, tn, fn, fp = (float(v) for v in (c.TP, c.TN, c.FN, c.FP))
    denominator = (tp + fp) * (tp + fn) * (tn + fp) * (tn + fn)
    return (tp * tn - fp * fn) / denominator ** 0.5 if denominator > 0 else 0.0


def balanced_accuracy(c):
    """Returns (sensitivity + specificity) / 2 of ConfusionCounts, as fractions
    (a class without samples counts 0)."""
    se = c.TP / (c.TP + c.FN) if c.TP + c.FN else 0.0
    sp = c.TN / (c.TN + c.FP) if c.TN + c.FP else 0.0
    return (se + sp) / 2


def _youden(tp, tn, fn, fp):
    return tp / (tp + fn) + tn / (tn + fp) - 1.0


def _f1(tp, tn, fn, fp):
    return np.divide(2.0 * tp, 2.0 * tp + fp + fn, out=np.zeros(np.shape(tp)),
                     where=(2 * tp + fp + fn) > 0)


def _accuracy(tp, tn, fn, fp):
    return (tp + tn) / (tp + tn + fn + fp)


def _mcc(tp, tn, fn, fp):
    tp, tn, fn, fp = (np.asarray(v, dtype=np.float64) for v in (tp, tn, fn, fp))
    denominator = np.sqrt((tp + fp) * (tp + fn) * (tn + fp) * (tn + fn))
    return np.divide(tp * tn - fp * fn, denominator, out=np.zeros(np.shape(tp)), where=denominator > 0)


def _balanced(tp, tn, fn, fp):
    return (tp / (tp + fn) + tn / (tn + fp)) / 2.0


# Measures a threshold can maximize: name -> (function of TP, TN, FN, FP arrays, label).
MEASURES = {"youden": (_youden, "J"), "f1": (_f1, "F1"), "accuracy": (_accuracy, "accuracy"),
            "mcc": (_mcc, "MCC"), "balanced": (_balanced, "balanced accuracy")}


def best_threshold(outputs, labels, measure="youden"):
    """Returns (TH, value, counts): a float32 TH that maximizes the measure (Youden's
    J = se + sp - 1, F1 or accuracy) for the tool's decision output > TH, its
    value and the ConfusionCounts there (MCC and balanced accuracy are MEASURES too).
    TH lies near the middle between two
    neighbouring outputs, with as few digits as that allows; of equal values the
    highest TH wins. When every output is nan (class 2 at every TH), TH is nan."""
    function = MEASURES[measure][0]
    scores, positives = _scored(outputs, labels)
    P, N = int(positives.sum()), int((~positives).sum())
    if P == 0 or N == 0:
        raise ValueError("choosing a threshold needs samples of both classes")
    u, tp, fp = _sweep(scores, positives)
    # Candidate 0 decides nothing class 1 (TH = the greatest output); candidate k
    # decides outputs >= u[k-1] class 1. -inf (nan) can never be class 1.
    tp, fp = np.r_[0, tp], np.r_[0, fp]
    possible = np.r_[True, u > -np.inf]
    values = np.where(possible, function(tp, N - fp, P - tp, fp), -np.inf)
    k = int(np.argmax(values))
    return _threshold_below(u, k), float(values[k]), ConfusionCounts(
        int(tp[k]), int(N - fp[k]), int(P - tp[k]), int(fp[k]))


def _threshold_below(u, k):
    """Returns a float32 TH with u[k-1] > TH >= u[k] (TH = u[0] for k = 0, nan when
    u[0] is -inf: every output nan)."""
    if k == 0:
        return np.float32(u[0] if u[0] > -np.inf else np.nan)
    high = np.float32(u[k - 1])
    if k == len(u):
        return np.nextafter(high, np.float32(-np.inf))
    low = np.float32(u[k])
    # The shortest decimal near the middle that still lies in [low, high): it reads
    # back as the same float32 when given as --th or to the tool.
    mid = float(low) / 2 + float(high) / 2
    for digits in range(1, 10):
        t = np.float32(float("%.*g" % (digits, mid)))
        if low <= t < high:
            return t
    return low


_SAMPLE_LINE = re.compile(r"^  (.*)   (\S+)   cls (\d+)  ([+-]?)$")


def _file_part(name):
    """Returns what mode r prints of a sample name: the text after its last slash
    or backslash, a separator at index 0 not counting."""
    i = max(name.rfind("/", 1), name.rfind("\\", 1))
    return name[i + 1:] if i > 0 else name


def classify_with_binary(network_path, list_path, normalization=0, *, binary, threshold="0.5",
                         width=False):
    """Classifies a list by running `binary r NET LIST TH N` in the working directory;
    returns (names, float32 outputs, labels) in list order. Names and labels come
    from the engine's reading of the list, outputs from the tool's lines, which print
    six decimals: an output that rounds across TH is moved to the side the tool
    decided, so counts at TH match the tool's. Raises RuntimeError with the tool's
    last line when it fails. With width, a fourth value: (input layer neurons, data
    dimension) when the network takes fewer values than the vectors hold, else None."""
    done = subprocess.run([binary, "r", str(network_path), str(list_path), str(threshold),
                           str(normalization)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = done.stdout.decode("utf-8", "surrogateescape")
    if done.returncode != 0:
        last = text.splitlines()[-1] if text else ""
        if _weightless(network_path):
            last = _engine_refusal(network_path, list_path) or last
        raise RuntimeError("%s failed (status %d): %s" % (binary, done.returncode, last))
    lines = [m.groups() for m in map(_SAMPLE_LINE.match, text.splitlines()) if m]
    try:
        X, labels, names = _core.load_list(list_path)  # the engine's reader: names and labels as mode r loads them
    except ValueError as e:
        raise files.ListError(str(e)) from None
    if [_file_part(name) for name in names] != [l[0] for l in lines]:
        raise RuntimeError("the samples %s printed for %s are not those the list names"
                           % (binary, list_path))
    th = np.float32(float(threshold))
    outputs = np.array([float(l[1]) for l in lines], dtype=np.float32)
    decided = np.array([int(l[2]) for l in lines])
    above = np.nextafter(th, np.float32(np.inf))
    outputs = np.where((decided == 1) & ~(outputs > th), above, outputs)
    outputs = np.where((decided == 2) & (outputs > th), th, outputs).astype(np.float32)
    result = names, outputs, labels
    if not width:
        return result
    inputs = _core.Network.load(network_path).sizes[0]
    return result + ((inputs, X.shape[1]) if inputs < X.shape[1] else None,)


def report_text(network_path, list_path, outputs, labels, th, measure="youden", chosen=None):
    """Returns the report: sample counts, the counts and statistics lines at th, the
    ROC AUC and average precision, MCC and balanced accuracy at th, and the TH that
    maximizes the measure with its counts, lines, MCC and balanced accuracy. chosen,
    (list path, outputs, labels) of another list, makes that list choose the TH,
    which is then reported on this one."""
    record = report_record(network_path, list_path, outputs, labels, th, measure, chosen)
    c = ConfusionCounts(**record["counts"])
    out = ["network: %s" % network_path, "list: %s" % list_path,
           "samples: %d (class 1: %d, class 2: %d, other labels: %d)" % tuple(
               record["samples"][k] for k in ("all", "class1", "class2", "other")),
           "TH = %s: TP %d  FN %d  TN %d  FP %d" % ((record["th"],) + _tallies(c))]
    text = "\n".join(out) + "\n" + statistics_lines(c)
    best = record["best"]
    if best is None:
        return text + "ROC AUC and a best TH need samples of both classes\n"
    text += "ROC AUC: %.4f\n" % record["roc_auc"]
    text += "average precision: %.4f\n" % record["average_precision"]
    text += "at TH = %s: MCC %.4f, balanced accuracy %.4f\n" % (
        record["th"], record["mcc"], record["balanced_accuracy"])
    bc = ConfusionCounts(**best["counts"])
    best_th = "nan" if best["th"] is None else best["th"]  # every output nan
    if chosen is None:
        text += "best TH by %s: %s (%s = %.4f): TP %d  FN %d  TN %d  FP %d\n" % (
            (measure, best_th, MEASURES[measure][1], best["value"]) + _tallies(bc))
    else:
        text += "TH chosen by %s on %s: %s (%s = %.4f there, %.4f here): TP %d  FN %d  TN %d  FP %d\n" % (
            (measure, best["chosen_on"], best_th, MEASURES[measure][1], best["value_there"],
             best["value"]) + _tallies(bc))
    text += statistics_lines(bc)
    return text + "at that TH: MCC %.4f, balanced accuracy %.4f\n" % (best["mcc"], best["balanced_accuracy"])


def _measure_at(measure, c):
    with np.errstate(divide="ignore", invalid="ignore"):
        value = MEASURES[measure][0](np.float64(c.TP), np.float64(c.TN), np.float64(c.FN),
                                     np.float64(c.FP))
    return float(np.nan_to_num(value))


def report_record(network_path, list_path, outputs, labels, th, measure="youden", chosen=None):
    """Returns the report as a dict of plain values (what --json prints): the TH is
    given as the shortest text that reads back as it, statistics as the tool's
    percentages."""
    labels = np.asarray(labels)
    th = np.float32(th)
    c = confusion_counts(outputs, labels, th)
    n1, n2 = int(np.sum(labels == 1)), int(np.sum(labels == 2))
    record = {"network": str(network_path), "list": str(list_path),
              "samples": {"all": len(labels), "class1": n1, "class2": n2,
                          "other": len(labels) - n1 - n2},
              "th": files.format_float32(th), "counts": c._asdict(),
              "statistics": {k: float(v) for k, v in class_statistics(c)._asdict().items()},
              "mcc": mcc(c), "balanced_accuracy": balanced_accuracy(c),
              "roc_auc": None, "average_precision": None, "best": None}
    if n1 == 0 or n2 == 0:
        return record
    record["roc_auc"] = roc_auc(outputs, labels)
    record["average_precision"] = average_precision(outputs, labels)
    if chosen is None:
        best, value, bc = best_threshold(outputs, labels, measure)
        there = {}
    else:
        chosen_path, chosen_outputs, chosen_labels = chosen
        best, value_there, _ = best_threshold(chosen_outputs, chosen_labels, measure)
        bc = confusion_counts(outputs, labels, best)
        value = _measure_at(measure, bc)
        there = {"chosen_on": str(chosen_path), "value_there": value_there}
    record["best"] = dict({"measure": measure, "th": _number_text(best), "value": value,
                           "counts": bc._asdict(),
                           "statistics": {k: float(v) for k, v in class_statistics(bc)._asdict().items()},
                           "mcc": mcc(bc), "balanced_accuracy": balanced_accuracy(bc)}, **there)
    return record


def _number_text(value):
    """The shortest text that reads back as this float32, None for nan (JSON's null)."""
    return None if np.isnan(value) else files.format_float32(value)


def _tallies(c):
    return c.TP, c.FN, c.TN, c.FP


def plot_report(outputs, labels, path, th=0.5, best=None):
    """Draws the ROC curve and the precision-recall curve (points at th and best
    marked) and the histograms of the outputs of both classes into an image file at
    path (matplotlib, Agg)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    outputs = np.asarray(outputs, dtype=np.float32)
    labels = np.asarray(labels)
    fpr, tpr, _ = roc_curve(outputs, labels)
    fig, (roc, pr, hist) = plt.subplots(1, 3, figsize=(16, 4.5))
    roc.plot(fpr, tpr, color="tab:blue", label="AUC %.4f" % roc_auc(outputs, labels))
    roc.plot([0, 1], [0, 1], color="0.7", linestyle=":")
    for t, style, name in ((th, "o", "TH"), (best, "s", "best TH")):
        if t is not None and np.isfinite(t):  # a best TH of nan marks no point
            c = confusion_counts(outputs, labels, t)
            roc.plot(c.FP / (c.FP + c.TN), c.TP / (c.TP + c.FN), style, color="tab:red",
                     label="%s %s" % (name, files.format_float32(t)))
    roc.set(xlabel="1 - specificity", ylabel="sensitivity", title="ROC", xlim=(0, 1), ylim=(0, 1.02))
    roc.legend(loc="lower right")
    precision, recall, _ = precision_recall_curve(outputs, labels)
    pr.step(recall, precision, where="post", color="tab:blue",
            label="AP %.4f" % average_precision(outputs, labels))
    share = np.sum(labels == 1) / np.sum((labels == 1) | (labels == 2))
    pr.axhline(share, color="0.7", linestyle=":")
    for t, style, name in ((th, "o", "TH"), (best, "s", "best TH")):
        if t is not None and np.isfinite(t):  # a best TH of nan marks no point
            c = confusion_counts(outputs, labels, t)
            if c.TP + c.FP:
                pr.plot(c.TP / (c.TP + c.FN), c.TP / (c.TP + c.FP), style, color="tab:red",
                        label="%s %s" % (name, files.format_float32(t)))
    pr.set(xlabel="recall (sensitivity)", ylabel="precision (+predictive)", title="precision-recall",
           xlim=(0, 1), ylim=(0, 1.02))
    pr.legend(loc="lower left")
    finite = outputs[np.isfinite(outputs)]
    bins = np.histogram_bin_edges(finite, bins=40) if finite.size else 10
    for label, color in ((1, "tab:orange"), (2, "tab:green")):
        hist.hist(outputs[(labels == label) & np.isfinite(outputs)], bins=bins, alpha=0.6,
                  color=color, label="class %d" % label)
    for t, style in ((th, "--"), (best, ":")):
        if t is not None and np.isfinite(t):
            hist.axvline(float(t), color="tab:red", linestyle=style)
    hist.set(xlabel="network output", ylabel="samples", title="outputs by class")
    hist.legend()
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def _number(text):
    value = files.read_float32(text)
    if value is None:
        raise argparse.ArgumentTypeError("%r is not a decimal number" % text)
    if not np.isfinite(value):
        raise argparse.ArgumentTypeError("%r is beyond the float32 range" % text)
    return text


def _parser():
    p = argparse.ArgumentParser(
        prog="vostek-report",
        description="Classify the samples of LIST with the trained network NET and report "
                    "the counts and statistics at TH (as vostek r prints them), the ROC AUC, "
                    "average precision, MCC and balanced accuracy, and the TH that maximizes "
                    "a measure (chosen on LIST, or on another list with --choose-on). Class 1 "
                    "(label 1) is the positive class; output > TH means class 1.",
        epilog="Exit status 0; 2 for a bad option or a plot that cannot be written; 1 when "
               "classification fails (the tool's message); 141 when standard output is a "
               "pipe closed early.")
    p.add_argument("network", metavar="NET")
    p.add_argument("list", metavar="LIST")
    p.add_argument("--th", type=_number, default="0.5", metavar="T",
                   help="decision threshold (default 0.5)")
    p.add_argument("--normalization", type=int, default=0, metavar="N",
                   help="the per-vector normalization given in training (4 or 5); "
                        "0 otherwise (default)")
    p.add_argument("--measure", choices=sorted(MEASURES), default="youden",
                   help="what the best TH maximizes (default youden: se + sp - 1)")
    p.add_argument("--choose-on", metavar="LIST2",
                   help="choose the best TH on this list (a validation list) and report LIST "
                        "with it: a TH chosen on the list it is reported on flatters it")
    p.add_argument("--plot", metavar="PNG",
                   help="draw the ROC and precision-recall curves and the output histograms")
    p.add_argument("--json", action="store_true",
                   help="print the report as one JSON object instead of text")
    p.add_argument("--html", metavar="FILE",
                   help="also write the report as one page that needs nothing else to view: "
                        "curves, confusion matrices, settings and figures")
    p.add_argument("--log", metavar="RUN_LOG",
                   help="with --html: the console output of the training run (vostek t ... | tee "
                        "run.log), for its training curves")
    p.add_argument("--trace", metavar="TRACE",
                   help="with --html: the run's macurtrace.txt, for its validation curve")
    p.add_argument("--binary", metavar="PATH",
                   help="classify by running mode r of this vostek binary instead of the "
                        "engine (default: the engine)")
    return p


def _weightless(network_path):
    """Returns whether the network file reads as layer sizes without weights."""
    try:
        return not _core.Network.load(network_path).complete
    except (OSError, ValueError, MemoryError):
        return False


def _engine_refusal(network_path, list_path):
    """Returns the engine's message for classifying the list with this network, or
    None when it classifies: it says more than the tool's last line, as for a
    network file without weights."""
    try:
        _core.classify(network_path, list_path)
    except ValueError as e:
        return str(e)
    except OSError:
        pass
    return None


def _check_plot(parser, path):
    """Refuses (status 2) a --plot path whose folder is missing, before any work."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        parser.error("--plot %s: the folder %s does not exist" % (path, folder))
    if os.path.isdir(path):
        parser.error("--plot %s is a folder" % path)
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        parser.error("--plot needs matplotlib (Debian: python3-matplotlib)")


def _read_curves(parser, args):
    """Reads --log and --trace before any work (status 2 for a file that does not read,
    or a log and a trace of different runs); checks the --html path."""
    if (args.log or args.trace) and not args.html:
        parser.error("--log and --trace go with --html")
    if not args.html:
        return None, None
    folder = os.path.dirname(os.path.abspath(args.html))
    if not os.path.isdir(folder):
        parser.error("--html %s: the folder %s does not exist" % (args.html, folder))
    if os.path.isdir(args.html):
        parser.error("--html %s is a folder" % args.html)
    try:
        log = report_html.read_run_log(args.log) if args.log else None
        trace = report_html.read_trace(args.trace) if args.trace else None
    except (OSError, ValueError) as e:
        parser.error(str(e))
    if log is not None and trace is not None and len(log.passes) != len(trace):
        parser.error("%s shows %d validation passes, %s holds %d: not the same run"
                     % (args.log, len(log.passes), args.trace, len(trace)))
    return log, trace


def _write_html(args, outputs, labels, th, chosen, warnings, text, curves):
    """Writes the --html page; status 2 when it cannot be written."""
    record = report_record(args.network, args.list, outputs, labels, th, args.measure, chosen)
    record["warnings"] = [w.strip() for w in warnings]
    if record["best"] is not None and record["best"]["th"] is None:
        record["best"]["th"] = "nan"  # every output nan: the page says it as the text does
    roc = pr = None
    if record["best"] is not None:
        roc = roc_curve(outputs, labels)[:2]
        precision, recall, _ = precision_recall_curve(outputs, labels)
        pr = precision, recall
    settings = [("network", args.network), ("list", args.list), ("TH", record["th"]),
                ("measure the chosen TH maximizes", args.measure),
                ("TH chosen on", args.choose_on or args.list),
                ("per-vector normalization", args.normalization),
                ("classified by", args.binary or "the engine")]
    try:
        network = _core.Network.load(args.network)
        settings[1:1] = [("layer sizes", " ".join(map(str, network.sizes))),
                         ("activations", " ".join(map(str, network.activations)))]
    except (OSError, ValueError, MemoryError):
        pass
    log, trace = curves
    if log is not None:
        settings += [("run log", args.log), ("epochs run", log.epochs[-1][0]),
                     ("ended", {"training done.": "by the stop rule", "training stoped.": "by q"}.get(
                         log.ended, "after the epochs given, or the log ends early")),
                     ("training time", log.time or "not in the log")]
    if trace is not None:
        settings.append(("validation trace", "%s (%d passes)" % (args.trace, len(trace))))
    page = report_html.page(record, outputs, labels, text, settings, log, trace, roc, pr,
                            MEASURES[args.measure][1])
    try:
        report_html.write_page(args.html, page)
    except OSError as e:
        print("vostek-report: cannot write the page %s: %s" % (args.html, e), file=sys.stderr)
        return 2
    return 0


def main(argv=None, classify=None):
    """Runs vostek-report; classify(network_path, list_path, normalization) ->
    (names, outputs, labels[, width]) does the classification (see the module text).
    Exit status 0, 2 for bad options and plots that cannot be written, 1 when
    classification fails, 141 when the reader of standard output went away."""
    try:
        status = _report(argv, classify)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # `vostek-report ... | head`: end quietly, with the status of the command line
        # on a closed pipe (128 + SIGPIPE); what is left to write goes nowhere, so that
        # the interpreter's last flush does not fail again.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 141


def _report(argv, classify):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.plot:
        _check_plot(parser, args.plot)
    curves = _read_curves(parser, args)
    if classify is None:
        if args.binary is None:
            classify = functools.partial(_core.classify, width=True)
        else:
            classify = functools.partial(classify_with_binary, binary=args.binary, threshold=args.th,
                                         width=True)
    warnings = []
    classified = {}
    for path in [args.list] + ([args.choose_on] if args.choose_on else []):
        # The engine raises OSError and ValueError, a run of the binary RuntimeError.
        try:
            result = classify(args.network, path, args.normalization)
        except (RuntimeError, OSError, ValueError) as e:
            print("vostek-report: %s" % e, file=sys.stderr)
            return 1
        if len(result) > 3 and result[3] is not None:
            warning = _core.narrower_text(*result[3]).rstrip("\n")
            if warning not in warnings:
                warnings.append(warning)
        classified[path] = result[1], result[2]
    outputs, labels = classified[args.list]
    chosen = None
    if args.choose_on:
        chosen_outputs, chosen_labels = classified[args.choose_on]
        if not (np.any(np.asarray(chosen_labels) == 1) and np.any(np.asarray(chosen_labels) == 2)):
            print("vostek-report: --choose-on %s needs samples of both classes" % args.choose_on,
                  file=sys.stderr)
            return 2
        chosen = (args.choose_on, chosen_outputs, chosen_labels)
    th = np.float32(float(args.th))  # as the tool reads TH: double, then float32
    text = None
    if args.html or not args.json:
        text = "".join(w + "\n" for w in warnings) + report_text(
            args.network, args.list, outputs, labels, th, args.measure, chosen)
    if args.json:
        record = report_record(args.network, args.list, outputs, labels, th, args.measure, chosen)
        record["warnings"] = [w.strip() for w in warnings]
        # A real that is not a number as null, as the page embeds the record.
        json.dump(report_html._plain(record), sys.stdout, indent=1, allow_nan=False)
        sys.stdout.write("\n")
    else:
        sys.stdout.write(text)
    if args.html:
        status = _write_html(args, outputs, labels, th, chosen, warnings, text, curves)
        if status:
            return status
    if args.plot:
        if np.any(np.asarray(labels) == 1) and np.any(np.asarray(labels) == 2):
            if chosen is not None:
                best = best_threshold(chosen[1], chosen[2], args.measure)[0]
            else:
                best = best_threshold(outputs, labels, args.measure)[0]
            try:
                plot_report(outputs, labels, args.plot, th, best)
            except (OSError, ValueError) as e:
                print("vostek-report: cannot write the plot %s: %s" % (args.plot, e), file=sys.stderr)
                return 2
        else:
            print("vostek-report: no plot: the list needs samples of both classes", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
