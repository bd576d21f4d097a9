"""vostek-report: the tool's statistics, ROC figures and the chosen threshold,
checked against hand-computed values, scikit-learn and the binary's mode r."""

import functools
import json
import os
import subprocess
import sys

import numpy as np
import pytest
from sklearn.metrics import roc_auc_score, roc_curve as sk_roc_curve

from conftest import PACKAGE_DIR, run_tool, sample_lines, write_complete_network
from vostek import files, report
from vostek.report import ConfusionCounts


@pytest.mark.parametrize("counts, lines", [
    (ConfusionCounts(TP=3, TN=5, FN=1, FP=1),
     "   sensitivity: 75.00\n   specificity: 83.33\n   +predictive: 75.00\n"
     "   -predictive: 83.33\n      accuracy: 80.00\n"),
    (ConfusionCounts(TP=0, TN=6, FN=4, FP=0),
     "   specificity: 100.00\n   -predictive: 60.00\n      accuracy: 60.00\n"),
    (ConfusionCounts(TP=5, TN=0, FN=0, FP=0),
     "   sensitivity: 100.00\n   +predictive: 100.00\n      accuracy: 100.00\n"),
    (ConfusionCounts(0, 0, 0, 0), ""),
    # 100 * (2/3 in float32) = 66.66667175... in float32: the tool's order of rounding.
    (ConfusionCounts(TP=2, TN=1, FN=1, FP=2),
     "   sensitivity: 66.67\n   specificity: 33.33\n   +predictive: 50.00\n"
     "   -predictive: 50.00\n      accuracy: 50.00\n"),
])
def test_statistics_lines(counts, lines):
    assert report.statistics_lines(counts) == lines


def test_statistics_are_float32_ratios_times_100():
    s = report.class_statistics(ConfusionCounts(TP=1, TN=0, FN=2, FP=0))
    assert s.sensitivity.dtype == np.float32
    assert s.sensitivity == np.float32(1) / np.float32(3) * np.float32(100)
    assert s.specificity == 0 and s.negativePredictive == 0


def test_decisions_and_counts():
    outputs = np.float32([0.5, np.nextafter(np.float32(0.5), np.float32(1)), np.nan, 0.9, 0.1, 0.7])
    labels = [1, 1, 1, 2, 0, 3]
    assert list(report.decide_class(outputs, 0.5)) == [2, 1, 2, 1, 2, 1]
    assert report.confusion_counts(outputs, labels, 0.5) == ConfusionCounts(TP=1, TN=0, FN=2, FP=1)


def random_case(seed, n=400, ties=False):
    rng = np.random.default_rng(seed)
    labels = rng.choice([0, 1, 2], size=n, p=[0.1, 0.4, 0.5])
    outputs = np.clip(rng.normal(0.45 + 0.15 * (labels == 1), 0.2), 0, 1).astype(np.float32)
    if ties:
        outputs = np.round(outputs, 2).astype(np.float32)
    return outputs, labels


@pytest.mark.parametrize("seed, ties", [(1, False), (2, True), (3, True)])
def test_auc_and_curve_agree_with_sklearn(seed, ties):
    outputs, labels = random_case(seed, ties=ties)
    keep = labels != 0
    truth = labels[keep] == 1
    assert report.roc_auc(outputs, labels) == pytest.approx(
        roc_auc_score(truth, outputs[keep]), abs=1e-12)
    fpr, tpr, thresholds = report.roc_curve(outputs, labels)
    sk_fpr, sk_tpr, sk_thresholds = sk_roc_curve(truth, outputs[keep], drop_intermediate=False)
    assert np.allclose(fpr, sk_fpr) and np.allclose(tpr, sk_tpr)
    assert np.array_equal(thresholds[1:], sk_thresholds[1:])


def test_auc_of_all_ties_is_one_half_and_nan_ranks_lowest():
    assert report.roc_auc(np.float32([0.3] * 4), [1, 2, 1, 2]) == 0.5
    assert report.roc_auc(np.float32([np.nan, 0.2, 0.1]), [1, 2, 2]) == 0.0
    with pytest.raises(ValueError, match="both classes"):
        report.roc_auc(np.float32([0.3, 0.4]), [1, 1])


@pytest.mark.parametrize("measure", sorted(report.MEASURES))
@pytest.mark.parametrize("seed", [4, 5])
def test_best_threshold_is_best_for_the_tools_decision(measure, seed):
    outputs, labels = random_case(seed, n=150, ties=True)
    th, value, counts = report.best_threshold(outputs, labels, measure)
    assert th.dtype == np.float32
    assert report.confusion_counts(outputs, labels, th) == counts
    function = report.MEASURES[measure][0]
    # Every threshold that can split the outputs: each output and just below each.
    candidates = np.unique(np.r_[outputs, np.nextafter(outputs, np.float32(-1))])
    brute = max(function(*(np.float64(x) for x in report.confusion_counts(outputs, labels, t)))
                for t in candidates)
    assert value == pytest.approx(brute, abs=1e-12)
    assert function(*map(np.float64, counts)) == pytest.approx(value, abs=1e-12)


def test_best_threshold_lies_between_outputs():
    th, value, counts = report.best_threshold(np.float32([0.2, 0.4, 0.6, 0.8]), [2, 2, 1, 1])
    assert th == np.float32(0.5) and value == 1.0 and counts == ConfusionCounts(2, 2, 0, 0)
    # Everything class 1 is best: TH just below the least output.
    th, value, counts = report.best_threshold(np.float32([0.2, 0.4]), [1, 2], "f1")
    assert th == np.nextafter(np.float32(0.2), np.float32(-1)) and value == pytest.approx(2 / 3)
    assert counts == ConfusionCounts(TP=1, TN=0, FN=0, FP=1)


def fake_classify(outputs, labels):
    def classify(network_path, list_path, normalization):
        assert (network_path, list_path, normalization) == ("n.nn", "l.lst", 4)
        return ["s%d" % i for i in range(len(outputs))], np.float32(outputs), np.array(labels)
    return classify


def test_main_with_an_injected_classifier(tmp_path, capsys):
    classify = fake_classify([0.9, 0.8, 0.3, 0.6, 0.1, 0.2], [1, 1, 1, 2, 2, 0])
    plot = str(tmp_path / "roc.png")
    assert report.main(["n.nn", "l.lst", "--th", "0.7", "--normalization", "4",
                        "--plot", plot], classify=classify) == 0
    assert capsys.readouterr().out == (
        "network: n.nn\nlist: l.lst\nsamples: 6 (class 1: 3, class 2: 2, other labels: 1)\n"
        "TH = 0.7: TP 2  FN 1  TN 2  FP 0\n"
        "   sensitivity: 66.67\n   specificity: 100.00\n   +predictive: 100.00\n"
        "   -predictive: 66.67\n      accuracy: 80.00\n"
        "ROC AUC: 0.8333\n"
        "average precision: 0.9167\n"
        "at TH = 0.7: MCC 0.6667, balanced accuracy 0.8333\n"
        "best TH by youden: 0.7 (J = 0.6667): TP 2  FN 1  TN 2  FP 0\n"
        "   sensitivity: 66.67\n   specificity: 100.00\n   +predictive: 100.00\n"
        "   -predictive: 66.67\n      accuracy: 80.00\n"
        "at that TH: MCC 0.6667, balanced accuracy 0.8333\n")
    assert open(plot, "rb").read(8) == b"\x89PNG\r\n\x1a\n"


def test_main_refuses_a_threshold_that_is_no_number(capsys):
    with pytest.raises(SystemExit) as exit_:
        report.main(["n.nn", "l.lst", "--th", "half"], classify=fake_classify([], []))
    assert exit_.value.code == 2 and "is not a decimal number" in capsys.readouterr().err


# ---------------------------------------------------------------- against mode r

def labelled_folder(root, n=60, length=6, seed=8):
    """A list of every form with mixed labels, and a complete network for it."""
    rng = np.random.default_rng(seed)
    os.mkdir(root / "data")
    files.write_binary_sample_file(str(root / "data" / "a.f32"), rng.normal(size=(n, length)))
    files.write_binary_sample_file(str(root / "data" / "b.f32"), rng.normal(0.5, 1, (n, length)))
    files.write_text_sample_file(str(root / "data" / "t.txt"), rng.normal(size=length))
    entries = [("data/a.f32", 1), ("data/b.f32", 2), ("data/t.txt", 0), ("data/t.txt", 2),
               ("in", 1, rng.normal(size=length))]
    files.write_list(str(root / "l.lst"), entries, base=str(root))
    write_complete_network(str(root / "net.nn"), length, hidden=4, seed=seed)


def tool_statistics(out):
    """The statistics lines at the end of mode r's output."""
    lines = out.splitlines(keepends=True)
    return "".join(l for l in lines if l.split(":")[0].strip() in (
        "sensitivity", "specificity", "+predictive", "-predictive", "accuracy"))


@pytest.mark.parametrize("th", ["0.5", "0.4", "0.62", "1"])
def test_counts_equal_mode_r_statistics(tmp_path, vostek, monkeypatch, th):
    labelled_folder(tmp_path)
    monkeypatch.chdir(tmp_path)
    names, outputs, labels = report.classify_with_binary("net.nn", "l.lst", binary=vostek,
                                                         threshold=th)
    assert len(names) == 2 * 60 + 3 and names[0] == "data/a.f32_0" and names[-1] == "in"
    assert list(labels[-3:]) == [0, 2, 1] and set(labels[:60]) == {1} and set(labels[60:120]) == {2}
    status, out = run_tool(vostek, ["r", "net.nn", "l.lst", th], tmp_path)
    assert status == 0
    counts = report.confusion_counts(outputs, labels, np.float32(float(th)))
    assert report.statistics_lines(counts) == tool_statistics(out)
    assert sum(counts) == 2 * 60 + 2  # the unlabelled text entry is not counted


def test_report_command_against_mode_r(tmp_path, vostek):
    labelled_folder(tmp_path)
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    done = subprocess.run([sys.executable, "-m", "vostek.report", "net.nn", "l.lst", "--th", "0.45",
                           "--binary", vostek, "--plot", "roc.png"], cwd=str(tmp_path), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 0, done.stderr
    _, out = run_tool(vostek, ["r", "net.nn", "l.lst", "0.45"], tmp_path)
    text = done.stdout
    at_th = text[text.index("TH = 0.45:"):text.index("ROC AUC")]
    assert at_th.split("\n", 1)[1] == tool_statistics(out)
    assert "samples: 123 (class 1: 61, class 2: 61, other labels: 1)" in text
    assert open(tmp_path / "roc.png", "rb").read(4) == b"\x89PNG"


def test_binary_failure_is_an_error_with_the_tools_message(tmp_path, vostek, monkeypatch):
    labelled_folder(tmp_path)
    monkeypatch.chdir(tmp_path)
    files.write_network_sizes("sizes.nn", [6, 2, 1])  # no weights: run mode refuses it
    with pytest.raises(RuntimeError, match="failed to load network: sizes.nn"):
        report.classify_with_binary("sizes.nn", "l.lst", binary=vostek)


def fake_binary(root, lines):
    """A stand-in for the binary that prints the given mode r lines."""
    script = root / "fake"
    script.write_text("#!/bin/sh\ncat <<'END'\nloading data...\n%s\nEND\n" % "\n".join(lines))
    script.chmod(0o755)
    return str(script)


def test_outputs_printed_on_the_threshold_keep_the_tools_decision(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    files.write_binary_sample_file("x.f32", np.zeros((2, 3)))
    files.write_list("l.lst", [("x.f32", 1)])
    binary = fake_binary(tmp_path, ["  x.f32_0   0.500000   cls 1  +", "  x.f32_1   0.500000   cls 2  -"])
    names, outputs, labels = report.classify_with_binary("n.nn", "l.lst", binary=binary)
    assert names == ["x.f32_0", "x.f32_1"] and list(labels) == [1, 1]
    assert outputs[0] > np.float32(0.5) and outputs[1] == np.float32(0.5)
    assert report.confusion_counts(outputs, labels, 0.5) == ConfusionCounts(TP=1, TN=0, FN=1, FP=0)
    binary = fake_binary(tmp_path, ["  y.f32_0   0.500000   cls 1  +"])
    with pytest.raises(RuntimeError, match="not those the list names"):
        report.classify_with_binary("n.nn", "l.lst", binary=binary)


@pytest.mark.parametrize("th, normalization", [("0.5", "0"), ("0.37", "0"), ("0.5", "4")])
def test_report_through_the_engine_counts_as_mode_r(tmp_path, tool, core, monkeypatch, capsys, th,
                                                    normalization):
    """Without an injected classifier the report classifies with the engine's own mode r:
    the float32 outputs themselves, not the six decimals mode r prints."""
    labelled_folder(tmp_path)
    monkeypatch.chdir(tmp_path)
    assert report.main(["net.nn", "l.lst", "--th", th, "--normalization", normalization]) == 0
    text = capsys.readouterr().out
    _, out = run_tool(tool, ["r", "net.nn", "l.lst", th, normalization], tmp_path)
    at_th = text[text.index("TH = %s:" % th):text.index("ROC AUC")]
    assert at_th.split("\n", 1)[1] == tool_statistics(out)
    _, outputs, _ = core.classify("net.nn", "l.lst", int(normalization))
    printed = [l[1] for l in sample_lines(out)]
    assert printed == ["%f" % o for o in outputs]
    assert any(o != np.float32(p) for o, p in zip(outputs, printed))


def test_report_through_the_engine_fails_as_mode_r(tmp_path, core, monkeypatch, capsys):
    labelled_folder(tmp_path)
    monkeypatch.chdir(tmp_path)
    files.write_network_sizes("sizes.nn", [6, 2, 1])
    assert report.main(["sizes.nn", "l.lst"]) == 1
    assert capsys.readouterr().err == ("vostek-report: failed to load network: sizes.nn: the file holds layer "
                                       "sizes but no weights (a network to train, not to classify with)\n")


@pytest.mark.parametrize("options", [[], ["--json"], ["--choose-on", "l.lst"], ["--choose-on", "l.lst", "--json"],
                                     ["--plot", "roc.png"], ["--html", "report.html"]])
def test_a_network_with_nan_weights_is_reported(tmp_path, core, monkeypatch, capsys, options):
    """Every output nan: class 2 at every TH, so the best TH is no number (JSON's null)."""
    if "--plot" in options:
        pytest.importorskip("matplotlib")
    labelled_folder(tmp_path)
    monkeypatch.chdir(tmp_path)
    network = core.Network.load("net.nn")
    weights = np.array(network.weights)
    weights[-1] = np.nan
    network.weights = weights
    network.save("nan.nn")
    assert report.main(["nan.nn", "l.lst"] + options) == 0
    out = capsys.readouterr().out
    if "--json" in options:
        record = json.loads(out, parse_constant=lambda word: pytest.fail("%s in the JSON" % word))
        assert record["best"]["th"] is None and record["roc_auc"] == 0.5
        assert record["best"]["counts"] == {"TP": 0, "TN": 61, "FN": 61, "FP": 0}
    elif "--choose-on" in options:
        assert "TH chosen by youden on l.lst: nan (J = 0.0000 there, 0.0000 here): TP 0  FN 61  TN 61  FP 0\n" in out
    else:
        assert "best TH by youden: nan (J = 0.0000): TP 0  FN 61  TN 61  FP 0\n" in out
    if "--html" in options:
        assert "at the chosen TH = nan" in open("report.html").read()


@pytest.mark.parametrize("seed, ties", [(1, False), (2, True)])
def test_precision_recall_mcc_and_balanced_accuracy_agree_with_sklearn(seed, ties):
    metrics = pytest.importorskip("sklearn.metrics")
    rng = np.random.default_rng(seed)
    labels = rng.choice([1, 2, 0], 300, p=[0.3, 0.6, 0.1])
    outputs = np.float32(rng.uniform(0, 1, 300) + (labels == 1) * 0.3)
    if ties:
        outputs = np.float32(np.round(outputs, 1))
    keep = labels != 0
    truth = labels[keep] == 1
    assert report.average_precision(outputs, labels) == pytest.approx(
        metrics.average_precision_score(truth, outputs[keep]), abs=1e-12)
    precision, recall, _ = report.precision_recall_curve(outputs, labels)
    theirs_p, theirs_r, _ = metrics.precision_recall_curve(truth, outputs[keep])
    assert np.allclose(precision[1:], theirs_p[::-1][1:]) and np.allclose(recall, theirs_r[::-1])
    for th in (0.3, 0.5, 0.8):
        c = report.confusion_counts(outputs, labels, th)
        decided = outputs[keep] > np.float32(th)
        assert report.mcc(c) == pytest.approx(metrics.matthews_corrcoef(truth, decided), abs=1e-12)
        assert report.balanced_accuracy(c) == pytest.approx(metrics.balanced_accuracy_score(truth, decided),
                                                            abs=1e-12)


def two_lists_classify(outputs_by_list):
    def classify(network_path, list_path, normalization):
        outputs, labels = outputs_by_list[list_path]
        return ["s%d" % i for i in range(len(outputs))], np.float32(outputs), np.array(labels), (3, 5)
    return classify


def test_choose_on_picks_the_threshold_on_one_list_and_reports_another(capsys):
    classify = two_lists_classify({
        "test.lst": ([0.9, 0.8, 0.3, 0.6, 0.1, 0.2], [1, 1, 1, 2, 2, 2]),
        "validation.lst": ([0.9, 0.45, 0.4, 0.3, 0.2], [1, 1, 2, 2, 2]),
    })
    assert report.main(["n.nn", "test.lst", "--choose-on", "validation.lst"], classify=classify) == 0
    text = capsys.readouterr().out
    # The validation list is best cut between 0.45 and 0.4; on the test list that TH
    # is worse than the test list's own best (0.7, J = 0.6667).
    assert text.startswith(" input layer neurons 3 are less than data dimension 5\nnetwork: n.nn\n")
    assert "TH chosen by youden on validation.lst: 0.4 (J = 1.0000 there, 0.3333 here): " \
           "TP 2  FN 1  TN 2  FP 1\n" in text
    assert report.main(["n.nn", "test.lst", "--choose-on", "validation.lst", "--json"], classify=classify) == 0
    record = json.loads(capsys.readouterr().out)
    assert record["best"]["th"] == "0.4" and record["best"]["chosen_on"] == "validation.lst"
    assert record["best"]["counts"] == {"TP": 2, "TN": 2, "FN": 1, "FP": 1}
    assert record["best"]["value"] == pytest.approx(1 / 3) and record["best"]["value_there"] == 1.0
    assert record["warnings"] == ["input layer neurons 3 are less than data dimension 5"]
    assert record["th"] == "0.5" and record["counts"] == {"TP": 2, "TN": 2, "FN": 1, "FP": 1}
    assert record["statistics"]["accuracy"] == pytest.approx(66.666664)
    assert record["roc_auc"] == pytest.approx(report.roc_auc(*classify(0, "test.lst", 0)[1:3]))


def test_json_is_the_text_report_as_values(capsys):
    classify = fake_classify([0.9, 0.8, 0.3, 0.6, 0.1, 0.2], [1, 1, 1, 2, 2, 0])
    assert report.main(["n.nn", "l.lst", "--normalization", "4", "--json", "--measure", "mcc"],
                       classify=classify) == 0
    record = json.loads(capsys.readouterr().out)
    assert record["samples"] == {"all": 6, "class1": 3, "class2": 2, "other": 1}
    assert record["average_precision"] == pytest.approx(11 / 12)
    assert record["best"]["measure"] == "mcc" and record["best"]["mcc"] == record["best"]["value"]
    assert record["warnings"] == []


@pytest.mark.parametrize("arguments, message", [
    (["--th", "1e999"], "'1e999' is beyond the float32 range"),
    (["--th=-1e39"], "beyond the float32 range"),
    (["--plot", "/no/such/folder/roc.png"], "the folder /no/such/folder does not exist"),
    (["--plot", "."], "is a folder"),
])
def test_bad_thresholds_and_plot_paths_end_with_status_2(capsys, arguments, message):
    with pytest.raises(SystemExit) as exit_:
        report.main(["n.nn", "l.lst"] + arguments, classify=fake_classify([], []))
    assert exit_.value.code == 2 and message in capsys.readouterr().err


@pytest.mark.parametrize("through", ["binary", "engine"])
def test_the_input_width_warning_and_a_network_without_weights(tmp_path, vostek, monkeypatch, capsys,
                                                               through):
    labelled_folder(tmp_path)
    monkeypatch.chdir(tmp_path)
    write_complete_network("narrow.nn", 4, hidden=3)
    files.write_network_sizes("sizes.nn", [6, 2, 1])
    classify = None  # the engine's mode r
    if through == "binary":
        classify = functools.partial(report.classify_with_binary, binary=vostek, width=True)
    elif report._core is None:
        pytest.skip("vostek._core is not built")
    assert report.main(["narrow.nn", "l.lst"], classify=classify) == 0
    assert capsys.readouterr().out.startswith(" input layer neurons 4 are less than data dimension 6\n")
    assert report.main(["sizes.nn", "l.lst"], classify=classify) == 1
    err = capsys.readouterr().err
    assert err.startswith("vostek-report: ") and "failed to load network: sizes.nn" in err
    if report._core is not None:
        assert err.endswith("sizes.nn: the file holds layer sizes but no weights (a network to train, "
                            "not to classify with)\n")


def test_the_statistics_are_the_engines():
    """The records and the counts come from vostek._core: named, by position, pickled;
    a label beyond 32 bits is no label (it does not wrap into 1 or 2)."""
    import pickle

    c = report.confusion_counts(np.float32([0.9, 0.2, 0.7, 0.1]), [1, 2, 2 ** 32 + 1, 2 ** 32 + 2], 0.5)
    assert isinstance(c, vostek_core().ConfusionCounts) and c == (1, 1, 0, 0)
    assert c._asdict() == {"TP": 1, "TN": 1, "FN": 0, "FP": 0} and pickle.loads(pickle.dumps(c)) == c
    s = report.class_statistics((3, 5, 1, 1))  # a plain tuple of TP, TN, FN, FP is taken too
    assert isinstance(s, vostek_core().ClassStatistics)
    assert [round(float(v), 2) for v in s] == [75.0, 83.33, 75.0, 83.33, 80.0]
    assert report.class_statistics(ConfusionCounts(TP=3, TN=5, FN=1, FP=1)) == s
    with pytest.raises(ValueError, match="one length"):
        report.confusion_counts(np.float32([0.9]), [1, 2], 0.5)
    with pytest.raises(ValueError, match="32-bit tally"):
        ConfusionCounts(TP=-1)


def vostek_core():
    import vostek

    return vostek._core


@pytest.mark.parametrize("options", [[], ["--json"]])
def test_a_reader_gone_before_the_report_ends_it_quietly_with_status_141(tmp_path, options):
    labelled_folder(tmp_path)
    read, write = os.pipe()
    os.close(read)  # `| head` that has already gone: every write fails with EPIPE
    try:
        done = subprocess.run([sys.executable, "-m", "vostek.report", "net.nn", "l.lst"] + options,
                              cwd=str(tmp_path), env=dict(os.environ, PYTHONPATH=PACKAGE_DIR),
                              stdout=write, stderr=subprocess.PIPE, text=True)
    finally:
        os.close(write)
    assert (done.returncode, done.stderr) == (141, "")
