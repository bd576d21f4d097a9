"""The wide sweep the estimator's defaults are checked on: 5-fold stratified
cross-validation, over several seeds, of VostekClassifier (at its defaults or at
candidate settings) and of LogisticRegression, MLPClassifier (both after
StandardScaler), HistGradientBoostingClassifier and SVC (after StandardScaler) on
thirteen two-class sets: accuracy, balanced accuracy, Brier score and fit time.

Every fit runs on 2 processors: the workers (--workers, each pinned by
sched_setaffinity to two processors of --cpus) run one fit at a time with the
engine's threads and the BLAS threads at 2 (OMP_NUM_THREADS=2), so that every
model's fit time is taken at the same thread budget, side by side in one run. Seed
s is both the folds' shuffle and the models' random_state.

Data (offline): scikit-learn's bundled breast cancer set and its generated moons
and circles; from R's mlbench (Debian: r-cran-mlbench) Sonar, Ionosphere,
PimaIndiansDiabetes, BreastCancer (bcw) and LetterRecognition (letters A-M against
N-Z); from kernlab (r-cran-kernlab) musk, spam and ticdata (caravan insurance);
from modeldata (r-cran-modeldata) mlc_churn and attrition; exported with Rscript
to CSV into --data the first time (factors as indicator columns; ticdata's as their
codes).

    PYTHONPATH=build/python taskset -c 0-7 nice /usr/bin/python3 bench/wide_sweep.py --cpus 0-7 [--seeds 3]

--screen N keeps at most N rows of each set (a stratified subsample drawn with seed
12345) for quick screens of --candidates. --time-fit SET times fits on a whole set
instead (--repeats of each model in turn, on the first two processors of --cpus).
"""

import argparse
import csv
import os
import queue
import shutil
import subprocess
import sys
import time

# Before numpy: every BLAS and the engine (n_jobs=None reads it) at two threads.
os.environ["OMP_NUM_THREADS"] = "2"
os.environ["OPENBLAS_NUM_THREADS"] = "2"
os.environ["MKL_NUM_THREADS"] = "2"

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from defaults_sweep import cpu_model  # noqa: E402
from defaults_sweep import read_csv as _read_csv  # noqa: E402

EXPORT = r"""
suppressMessages({library(mlbench); library(kernlab); library(modeldata)})
data(Sonar); write.csv(Sonar, "sonar.csv", row.names=FALSE)
data(Ionosphere); write.csv(Ionosphere, "ionosphere.csv", row.names=FALSE)
data(PimaIndiansDiabetes); write.csv(PimaIndiansDiabetes, "pima.csv", row.names=FALSE)
data(BreastCancer); write.csv(BreastCancer, "bcw.csv", row.names=FALSE)
data(LetterRecognition); write.csv(LetterRecognition, "letter.csv", row.names=FALSE)
indicators <- function(df, label, file) {
  df <- na.omit(df)
  X <- model.matrix(~ ., df[, setdiff(names(df), label), drop=FALSE])[, -1, drop=FALSE]
  write.csv(data.frame(X, label=df[[label]]), file, row.names=FALSE)
}
data(musk); indicators(musk, "Class", "musk.csv")
data(spam); indicators(spam, "type", "spam.csv")
data(ticdata); t <- data.matrix(ticdata[, names(ticdata) != "CARAVAN"])
write.csv(data.frame(t, label=ticdata$CARAVAN), "caravan.csv", row.names=FALSE)
data(mlc_churn); indicators(as.data.frame(mlc_churn), "churn", "churn.csv")
data(attrition); indicators(as.data.frame(attrition), "Attrition", "attrition.csv")
"""

# name: (file, label column, positive label, columns dropped); None: made in Python.
SETS = {
    "breast cancer": None,
    "sonar": ("sonar.csv", "Class", "M", ()),
    "ionosphere": ("ionosphere.csv", "Class", "bad", ("V2",)),  # V2 is 0 in every row
    "pima": ("pima.csv", "diabetes", "pos", ()),
    "bcw": ("bcw.csv", "Class", "malignant", ("Id",)),
    "musk": ("musk.csv", "label", "1", ()),
    "spam": ("spam.csv", "label", "spam", ()),
    "churn": ("churn.csv", "label", "yes", ()),
    "caravan": ("caravan.csv", "label", "insurance", ()),
    "attrition": ("attrition.csv", "label", "Yes", ()),
    "letter": ("letter.csv", "lettr", tuple("NOPQRSTUVWXYZ"), ()),
    "moons": None,
    "circles": None,
}
# Sets whose minority class is under a quarter of the rows: balanced accuracy is reported.
NONLINEAR = ("letter", "moons", "circles")
PEERS = ("LogisticRegression", "MLPClassifier", "HistGradientBoosting", "SVC")

# Candidate settings of the estimator by name (keyword arguments); "default" is VostekClassifier().
CANDIDATES = {
    "default": dict(),
    # The defaults before this sweep: the command line's operators, 12 runs of 400 epochs.
    "v3": dict(hidden=(20,), epochs=400, population=30, mutation=5, input_scale=0.03, threshold=0.5,
               tolerance=0.01, n_runs=12, n_iter_no_change=None, selection="roulette", elitism=0,
               crossover_operator="cuts", mutation_operator="bitflip", step_rule="fixed", stagnation="none",
               holdout=0.0, candidates=None, calibration=None),
}
# The screens' candidates: step mutation by the one-fifth rule, a choice between input
# scales 0.03 and 1 on a held-out share, the threshold and calibration taken there.
_STEP = dict(hidden=(20,), population=30, mutation=1, tolerance=0.01, selection="roulette", elitism=0,
             crossover_operator="cuts", mutation_operator="step", step_rule="one_fifth", step_size=0.1,
             stagnation="none", holdout=0.2, candidates="auto", calibration="sigmoid", threshold="balanced")
for _name, _changes in {
    "A": dict(n_runs=3, epochs=800, n_iter_no_change=150),
    "B": dict(n_runs=2, epochs=1200, n_iter_no_change=150),
    "C": dict(n_runs=4, epochs=600, n_iter_no_change=150),
    "D": dict(n_runs=3, epochs=800, n_iter_no_change=100, holdout=0.15),
    "E": dict(n_runs=3, epochs=800, n_iter_no_change=150, threshold=0.5),
    "F": dict(n_runs=3, epochs=800, n_iter_no_change=150, candidates=[{"input_scale": 0.03}, {"input_scale": 0.3}]),
    "G": dict(n_runs=3, epochs=800, n_iter_no_change=150, population=20),
    "Br": dict(n_runs=2, epochs=1200, n_iter_no_change=150, refit=True),
    "Bq": dict(n_runs=2, epochs=1200, n_iter_no_change=150, balance=0.25),
    "Bqr": dict(n_runs=2, epochs=1200, n_iter_no_change=150, balance=0.25, refit=True),
    "Bqrh1": dict(n_runs=2, epochs=1200, n_iter_no_change=150, balance=0.25, refit=True, holdout=0.1),
}.items():
    CANDIDATES[_name] = dict(_STEP, **_changes)
# Candidates of their own kind: a near-linear ensemble of the command line's operators
# (12 runs of 400 at input scale 0.03) against a nonlinear one (2 runs of 1200, step
# mutation by the one-fifth rule, input scale 1).
_LINEAR = dict(input_scale=0.03, mutation_operator="bitflip", step_rule="fixed", mutation=5, n_runs=12, epochs=400)
_CURVED = dict(input_scale=1.0, mutation_operator="step", step_rule="one_fifth", mutation=1, n_runs=2, epochs=1200)
for _name, _changes in {
    "K": dict(),
    "Kr": dict(refit=True),
    "Kh": dict(holdout=0.15),
    "K8": dict(candidates=[dict(_LINEAR, n_runs=8), _CURVED]),
    "K3": dict(candidates=[dict(_LINEAR, n_runs=8), dict(_CURVED, input_scale=0.03), _CURVED]),
}.items():
    CANDIDATES[_name] = dict(dict(_STEP, n_iter_no_change=150, balance=0.25, candidates=[_LINEAR, _CURVED]),
                             **_changes)

# After the wide sweep, for speed: the defaults with a shorter patience, or step
# groups of twice (not three times) the epochs.
_STEP_GROUP = dict(mutation_operator="step", step_rule="one_fifth", mutation=1, n_runs=2)
CANDIDATES["P100"] = dict(n_iter_no_change=100)
CANDIDATES["S800"] = dict(candidates=[dict(input_scale=0.03, mutation_operator="bitflip", step_rule="fixed"),
                                      dict(_STEP_GROUP, epochs=800, input_scale=0.03),
                                      dict(_STEP_GROUP, epochs=800, input_scale=1.0)])

# After the race and the evidence rule: the defaults changed one at a time (refit;
# no race; evidence 1, 1.5 and 0; improvement_tol 0; step groups of 1,200 epochs).
_LIN = dict(input_scale=0.03, mutation_operator="bitflip", step_rule="fixed")
_STEP2 = dict(mutation_operator="step", step_rule="one_fifth", mutation=1, n_runs=2, epochs=1200)
for _name, _changes in {
    "R": dict(refit=True),
    "N0": dict(race=0.0),
    "E1": dict(evidence=1.0),
    "E15": dict(evidence=1.5),
    "E0": dict(evidence=0.0),
    "I0": dict(improvement_tol=0.0),
    "S1200": dict(candidates=[_LIN, dict(_STEP2, input_scale=0.03), dict(_STEP2, input_scale=1.0)]),
    "S2400": dict(candidates=[_LIN, dict(_STEP2, epochs=2400, input_scale=0.03),
                              dict(_STEP2, epochs=2400, input_scale=1.0)]),
    "S3200": dict(candidates=[_LIN, dict(_STEP2, epochs=3200, input_scale=0.03),
                              dict(_STEP2, epochs=3200, input_scale=1.0)]),
    "I01": dict(improvement_tol=0.01),
    "H30": dict(candidates=[_LIN, dict(_STEP2, epochs=1600, input_scale=0.03),
                            dict(_STEP2, epochs=1600, input_scale=1.0, hidden=(30,))]),
}.items():
    CANDIDATES[_name] = _changes
CANDIDATES["I01S2400"] = dict(CANDIDATES["S2400"], improvement_tol=0.01)
CANDIDATES["LIN"] = dict(candidates=None)  # the near-linear group alone: what the race adds to its time
CANDIDATES["R15"] = dict(race=0.15)

def read_csv(path, label, positive, drop=()):
    """(X, y) of an exported table (defaults_sweep's reader), y 1 for the positive
    label or any of a tuple of them."""
    if not isinstance(positive, tuple):
        return _read_csv(path, label, positive, drop)
    X, _ = _read_csv(path, label, None, drop)
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    at = rows[0].index(label)
    return X, np.array([1 if r[at] in positive else 0 for r in rows[1:]])


def export(folder):
    files = [source[0] for source in SETS.values() if source is not None]
    if all(os.path.exists(os.path.join(folder, f)) for f in files):
        return
    if shutil.which("Rscript") is None:
        sys.exit("Rscript is missing: install r-base-core, r-cran-mlbench, r-cran-kernlab and r-cran-modeldata")
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["Rscript", "-e", EXPORT], cwd=folder, check=True, stdout=subprocess.DEVNULL)


def load(name, folder, screen=0):
    from sklearn import datasets
    if name == "breast cancer":
        X, target = datasets.load_breast_cancer(return_X_y=True)
        X, y = X, (target == 0).astype(int)
    elif name == "moons":
        X, y = datasets.make_moons(2000, noise=0.3, random_state=0)
    elif name == "circles":
        X, y = datasets.make_circles(2000, noise=0.1, factor=0.5, random_state=0)
    else:
        file, label, positive, drop = SETS[name]
        X, y = read_csv(os.path.join(folder, file), label, positive, drop)
    if screen and len(y) > screen:
        from sklearn.model_selection import train_test_split
        X, _, y, _ = train_test_split(X, y, train_size=screen, stratify=y, random_state=12345)
    return X, y


def model(name, seed):
    from sklearn.ensemble import HistGradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.neural_network import MLPClassifier
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    from sklearn.svm import SVC
    if name == "LogisticRegression":
        return make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000))
    if name == "MLPClassifier":
        return make_pipeline(StandardScaler(), MLPClassifier(max_iter=2000, random_state=seed))
    if name == "HistGradientBoosting":
        return HistGradientBoostingClassifier(random_state=seed)
    if name == "SVC":
        return make_pipeline(StandardScaler(), SVC(random_state=seed))
    from vostek.sklearn import VostekClassifier
    return VostekClassifier(random_state=seed, **CANDIDATES[name])


def one_fit(task):
    """Scores of model `name` on fold `fold` of seed `seed` of a set: accuracy,
    balanced accuracy, Brier score (NaN without predict_proba), fit seconds and
    what the estimator chose."""
    from sklearn.metrics import balanced_accuracy_score, brier_score_loss
    from sklearn.model_selection import StratifiedKFold
    data_name, folder, screen, name, seed, fold = task
    X, y = load(data_name, folder, screen)
    train, test = list(StratifiedKFold(5, shuffle=True, random_state=seed).split(X, y))[fold]
    m = model(name, seed)
    start = time.perf_counter()
    m.fit(X[train], y[train])
    seconds = time.perf_counter() - start
    predicted = m.predict(X[test])
    brier = float("nan")
    if hasattr(m, "predict_proba"):
        brier = brier_score_loss(y[test], m.predict_proba(X[test])[:, 1])
    chosen = getattr(m, "chosen_params_", None)
    return (data_name, name, seed, fold, float(np.mean(predicted == y[test])),
            float(balanced_accuracy_score(y[test], predicted)), brier, seconds, repr(chosen))


_cpus = None


def pin(cpu_queue):
    global _cpus
    _cpus = cpu_queue.get()
    os.sched_setaffinity(0, _cpus)


def parse_cpus(text):
    cpus = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.extend(range(int(low), int(high or low) + 1))
    return cpus


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=3, help="seeds 0 ... N-1 (default 3)")
    parser.add_argument("--cpus", default="0-3", help="processors of the workers, two a worker (default 0-3)")
    parser.add_argument("--data", default=os.path.join(HERE, "..", "build", "sweep-data"),
                        help="folder of the exported tables (default build/sweep-data)")
    parser.add_argument("--candidates", default="default", help="comma-separated names of CANDIDATES")
    parser.add_argument("--peers", default=",".join(PEERS))
    parser.add_argument("--sets", default=",".join(SETS), help="comma-separated data sets (default: all)")
    parser.add_argument("--screen", type=int, default=0, help="keep at most N rows of each set (0: all)")
    parser.add_argument("--folds", default="0,1,2,3,4", help="folds to run (default all five)")
    parser.add_argument("--raw", help="also write every fit's row to this CSV file")
    parser.add_argument("--goals", metavar="RAW", help="print the goals' table from a run's --raw file")
    parser.add_argument("--goal-model", default="default", help="the candidate --goals is about (default: default)")
    parser.add_argument("--time-fit", metavar="SET", help="time fits on the whole SET instead: --repeats fits of "
                        "each of --candidates and --peers in turn, in this process on the first two of --cpus")
    parser.add_argument("--repeats", type=int, default=7, help="fits of each model for --time-fit (default 7)")
    args = parser.parse_args()
    if args.time_fit:
        time_fits(args)
        return
    if args.goals:
        with open(args.goals, newline="") as f:
            goals(list(csv.reader(f))[1:], args.goal_model)
        return
    folder = os.path.abspath(args.data)
    export(folder)
    import concurrent.futures
    import multiprocessing
    names = [n for n in args.candidates.split(",") if n] + [n for n in args.peers.split(",") if n]
    sets = [d for d in args.sets.split(",") if d]
    folds = [int(f) for f in args.folds.split(",")]
    cpus = parse_cpus(args.cpus)
    pairs = [set(cpus[i:i + 2]) for i in range(0, len(cpus) - 1, 2)]
    shapes = {d: load(d, folder, args.screen) for d in sets}
    # The longest fits first, so that the workers end together.
    tasks = [(d, folder, args.screen, n, s, f) for d in sorted(sets, key=lambda d: -shapes[d][0].size)
             for n in names for s in range(args.seeds) for f in folds]
    context = multiprocessing.get_context("spawn")
    cpu_queue = context.Queue()
    for pair in pairs:
        cpu_queue.put(pair)
    load_before = os.getloadavg()
    started = time.time()
    rows = []
    with concurrent.futures.ProcessPoolExecutor(len(pairs), mp_context=context, initializer=pin,
                                                initargs=(cpu_queue,)) as pool:
        for row in pool.map(one_fit, tasks):
            rows.append(row)
    elapsed = time.time() - started
    load_after = os.getloadavg()
    if args.raw:
        with open(args.raw, "w", newline="") as f:
            csv.writer(f).writerows([("set", "model", "seed", "fold", "accuracy", "balanced", "brier", "seconds",
                                      "chosen")] + rows)
    report(rows, sets, names, shapes, args, elapsed, load_before, load_after, len(pairs))


def time_fits(args):
    """The median fit seconds of each model on a whole set, the models in turn (so
    that a change of load falls on all of them), pinned to two processors."""
    os.sched_setaffinity(0, set(parse_cpus(args.cpus)[:2]))
    X, y = load(args.time_fit, os.path.abspath(args.data))
    names = [n for n in args.candidates.split(",") if n] + [n for n in args.peers.split(",") if n]
    seconds = {n: [] for n in names}
    load_before = os.getloadavg()
    for k in range(args.repeats):
        for n in names:
            m = model(n, k)
            start = time.perf_counter()
            m.fit(X, y)
            seconds[n].append(time.perf_counter() - start)
    print("fits on the whole %s set (%d × %d), median of %d, processors %s; load average %.1f before, %.1f after"
          % (args.time_fit, X.shape[0], X.shape[1], args.repeats, sorted(os.sched_getaffinity(0)), load_before[0],
             os.getloadavg()[0]))
    for n in names:
        print("  %-22s %.3f s" % (n, float(np.median(seconds[n]))))


def aggregate(rows):
    """{(set, model): the fits' figures}: accuracy and balanced accuracy by seed, Brier
    scores, seconds and choices."""
    by = {}
    for d, n, s, f, accuracy, balanced, brier, seconds, chosen in rows:
        entry = by.setdefault((d, n), {"acc": {}, "bal": {}, "brier": [], "sec": [], "chosen": []})
        entry["acc"].setdefault(s, []).append(float(accuracy))
        entry["bal"].setdefault(s, []).append(float(balanced))
        entry["brier"].append(float(brier))
        entry["sec"].append(float(seconds))
        entry["chosen"].append(chosen)
    return by


def mean_sd(per_seed):
    """The mean and the standard deviation of the seeds' cross-validation means."""
    means = [np.mean(v) for v in per_seed.values()]
    return np.mean(means), (np.std(means, ddof=1) if len(means) > 1 else 0.0)


def goals(rows, model="default"):
    """The issue's goals for `model` against the peers, set by set, from a run's rows."""
    by = aggregate(rows)
    present = set(r[0] for r in rows)
    sets = [d for d in SETS if d in present]
    peers = [p for p in PEERS if (sets[0], p) in by]
    print("| set | %s ± sd | ≥ LR | within 1 sd of MLP | ≥ 0.9 best peer | balanced | Brier ≤ LR | "
          "fit s ≤ MLP |" % model)
    print("|---|---|---|---|---|---|---|---|")
    counts = {}
    for d in sets:
        m, sd = mean_sd(by[(d, model)]["acc"])
        lr, _ = mean_sd(by[(d, "LogisticRegression")]["acc"])
        mlp, mlp_sd = mean_sd(by[(d, "MLPClassifier")]["acc"])
        best = max(mean_sd(by[(d, p)]["acc"])[0] for p in peers)
        bal = np.mean([np.mean(v) for v in by[(d, model)]["bal"].values()])
        brier, lr_brier = np.mean(by[(d, model)]["brier"]), np.mean(by[(d, "LogisticRegression")]["brier"])
        sec, mlp_sec = np.mean(by[(d, model)]["sec"]), np.mean(by[(d, "MLPClassifier")]["sec"])
        cells = [m >= lr, m >= mlp - max(sd, mlp_sd), m >= 0.9 * best, bal, brier <= lr_brier, sec <= mlp_sec]
        for k, v in zip(("lr", "mlp", "best", "bal", "brier", "sec"), cells):
            counts.setdefault(k, []).append(v)
        mark = lambda ok: "yes" if ok else "**no**"  # noqa: E731
        print("| %s | %.3f ± %.3f | %s (%.3f) | %s (%.3f ± %.3f) | %s (%.3f) | %.3f | %s (%.3f / %.3f) | %s (%.2f / %.2f) |"
              % (d, m, sd, mark(cells[0]), lr, mark(cells[1]), mlp, mlp_sd, mark(cells[2]), best, bal,
                 mark(cells[4]), brier, lr_brier, mark(cells[5]), sec, mlp_sec))
    n = len(sets)
    print()
    print("%d of %d sets at least LogisticRegression's accuracy; %d within one sd of MLPClassifier's; "
          "%d at 0.9 of the best peer's; Brier no worse than LogisticRegression's on %d; fit no slower than "
          "MLPClassifier's on %d" % (sum(counts["lr"]), n, sum(counts["mlp"]), sum(counts["best"]),
                                     sum(counts["brier"]), sum(counts["sec"])))


def report(rows, sets, names, shapes, args, elapsed, load_before, load_after, workers):
    by = aggregate(rows)

    print("%d-fold stratified CV (folds %s) x %d seeds; accuracy mean ± sd of the seeds' CV means; every fit on "
          "2 processors; %.0f s on %d workers; load average %.1f before, %.1f after; %s, %d processors%s"
          % (5, args.folds, args.seeds, elapsed, workers, load_before[0], load_after[0], cpu_model(),
             os.cpu_count(), "; screen of at most %d rows" % args.screen if args.screen else ""))
    print()
    print("| set | rows × columns (minority share) | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for d in sets:
        X, y = shapes[d]
        share = min(np.mean(y), 1 - np.mean(y))
        cells = []
        for n in names:
            m, sd = mean_sd(by[(d, n)]["acc"])
            cells.append("%.3f ± %.3f" % (m, sd))
        print("| %s | %s × %d (%.2f) | %s |" % (d, format(len(y), ","), X.shape[1], share, " | ".join(cells)))
    print()
    print("Balanced accuracy, Brier score (mean over the fits) and mean fit seconds:")
    print()
    print("| set | " + " | ".join("%s bal / Brier / s" % n for n in names) + " |")
    print("|---|" + "---|" * len(names))
    for d in sets:
        cells = []
        for n in names:
            e = by[(d, n)]
            bal = np.mean([np.mean(v) for v in e["bal"].values()])
            brier = np.mean(e["brier"])
            cells.append("%.3f / %s / %.2f" % (bal, "—" if np.isnan(brier) else "%.3f" % brier, np.mean(e["sec"])))
        print("| %s | %s |" % (d, " | ".join(cells)))
    for n in names:
        chosen = [c for d in sets for c in by[(d, n)]["chosen"] if c != "None"]
        if chosen:
            print()
            print("%s chose:" % n)
            for d in sets:
                counts = {}
                for c in by[(d, n)]["chosen"]:
                    counts[c] = counts.get(c, 0) + 1
                print("  %s: %s" % (d, ", ".join("%s × %d" % (c, k) for c, k in sorted(counts.items()))))


if __name__ == "__main__":
    main()

