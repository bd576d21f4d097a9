"""The sweep the estimator's defaults are chosen from: 5-fold stratified
cross-validation accuracy, mean and standard deviation over several seeds, of
VostekClassifier at candidate settings and of three references
(LogisticRegression after StandardScaler, MLPClassifier after StandardScaler,
GradientBoostingClassifier) on five data sets, and the time of one fit on
breast cancer on 2 processors (`taskset -c 0,1`, or --cpus).

Seed s is both the folds' shuffle and the models' random_state, so every model
meets the same folds. The sd is that of the seeds' cross-validation means. Fits
run in worker processes (--jobs), each fit on one thread, so that the timing of
the sweep does not decide anything; the fit time is measured apart, in a process
of its own on two processors, with the estimator's n_jobs=None (both).

Data: scikit-learn's bundled breast cancer set, and Sonar, Ionosphere,
PimaIndiansDiabetes and BreastCancer (bcw: the Wisconsin table, the Id column
dropped, the 16 rows with a missing value dropped) of R's mlbench package
(Debian: r-cran-mlbench), exported with Rscript to CSV into --data the first time.

    PYTHONPATH=build/python /usr/bin/python3 bench/defaults_sweep.py [--seeds 5] [--jobs 6]
"""

import argparse
import csv
import os
import shutil
import subprocess
import sys
import time

if "--fit-time" not in sys.argv:  # the references' BLAS: one thread per worker (the timed fit takes both)
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

EXPORT = """
library(mlbench)
data(Sonar); write.csv(Sonar, "sonar.csv", row.names=FALSE)
data(Ionosphere); write.csv(Ionosphere, "ionosphere.csv", row.names=FALSE)
data(PimaIndiansDiabetes); write.csv(PimaIndiansDiabetes, "pima.csv", row.names=FALSE)
data(BreastCancer); write.csv(BreastCancer, "bcw.csv", row.names=FALSE)
"""

# The defaults before "standard" (v2). Every candidate of the first two screens is
# these with its own changes, so that its name keeps meaning what was measured.
V2 = dict(hidden=(20,), mutation=5, normalization="minmax", tolerance=0.02, n_runs=6)

# The estimator's candidate settings, by name: (keyword arguments, what they are);
# all that were tried, the population given where it was the earlier default 50.
CANDIDATES = {
    "v2": (dict(), "the defaults before: 6 runs of 400 epochs, minmax, tolerance 0.02, population 30"),
    "v1": (dict(population=50, n_runs=1, epochs=2000), "the earlier defaults: one run of 2000 epochs"),
    "r3e600": (dict(population=50, n_runs=3, epochs=600), "3 runs of 600"),
    "r3e1000": (dict(population=50, n_runs=3, epochs=1000), "3 runs of 1000"),
    "r5e400": (dict(population=50, n_runs=5, epochs=400), "5 runs of 400"),
    "r5e400h10": (dict(population=50, n_runs=5, epochs=400, hidden=(10,)), "5 runs of 400, 10 hidden"),
    "r3e600z": (dict(population=50, n_runs=3, epochs=600, normalization="zscore"),
                "3 runs of 600, zscore"),
    "r3e600p30": (dict(n_runs=3, epochs=600, population=30), "3 runs of 600, population 30"),
    "r3e600auto": (dict(population=50, n_runs=3, epochs=600, threshold="auto"),
                   "3 runs of 600, threshold auto"),
    "r3e1000v": (dict(population=50, n_runs=3, epochs=1000, validation_fraction=0.2, n_iter_no_change=150),
                 "3 runs of 1000, validation 0.2, patience 150"),
    "r3e600acc": (dict(population=50, n_runs=3, epochs=600, fitness="accuracy"),
                  "3 runs of 600, fitness accuracy"),
    "r3e600f1": (dict(population=50, n_runs=3, epochs=600, fitness="f1"), "3 runs of 600, fitness F1"),
    "r3e600h5": (dict(population=50, n_runs=3, epochs=600, hidden=(5,)), "3 runs of 600, 5 hidden"),
    "r3e600h40": (dict(population=50, n_runs=3, epochs=600, hidden=(40,)), "3 runs of 600, 40 hidden"),
    "r3e600m3": (dict(population=50, n_runs=3, epochs=600, mutation=3), "3 runs of 600, mutation 3"),
    "r3e600m10": (dict(population=50, n_runs=3, epochs=600, mutation=10), "3 runs of 600, mutation 10"),
    "r3e600t01": (dict(population=50, n_runs=3, epochs=600, tolerance=0.01),
                  "3 runs of 600, tolerance 0.01"),
    "r3e600sig": (dict(population=50, n_runs=3, epochs=600, normalization="sigmoidal"),
                  "3 runs of 600, sigmoidal"),
    "r3e600c4": (dict(population=50, n_runs=3, epochs=600, crossover=4), "3 runs of 600, crossover 4"),
    "r5e400p30": (dict(n_runs=5, epochs=400, population=30), "5 runs of 400, population 30"),
    "r8e250p30": (dict(n_runs=8, epochs=250, population=30), "8 runs of 250, population 30"),
    "r8e300h10": (dict(population=50, n_runs=8, epochs=300, hidden=(10,)), "8 runs of 300, 10 hidden"),
    "r10e200": (dict(population=50, n_runs=10, epochs=200), "10 runs of 200"),
    "r5e400h5": (dict(population=50, n_runs=5, epochs=400, hidden=(5,)), "5 runs of 400, 5 hidden"),
    "r10e300h5": (dict(population=50, n_runs=10, epochs=300, hidden=(5,)), "10 runs of 300, 5 hidden"),
    "r6e500p30": (dict(n_runs=6, epochs=500, population=30), "6 runs of 500, population 30"),
    "r5e600m3": (dict(population=50, n_runs=5, epochs=600, mutation=3), "5 runs of 600, mutation 3"),
    "r4e600p30": (dict(n_runs=4, epochs=600, population=30), "4 runs of 600, population 30"),
    "r6e400p30": (dict(n_runs=6, epochs=400, population=30), "6 runs of 400, population 30"),
    "r6e300p30": (dict(n_runs=6, epochs=300, population=30), "6 runs of 300, population 30"),
    "r4e500p30": (dict(n_runs=4, epochs=500, population=30), "4 runs of 500, population 30"),
    "r5e400p20": (dict(n_runs=5, epochs=400, population=20), "5 runs of 400, population 20"),
    "r8e300p20": (dict(n_runs=8, epochs=300, population=20), "8 runs of 300, population 20"),
    "r5e400p30m3": (dict(n_runs=5, epochs=400, population=30, mutation=3),
                    "5 runs of 400, population 30, mutation 3"),
    "r5e400h0": (dict(population=50, n_runs=5, epochs=400, hidden=()), "5 runs of 400, no hidden layer"),
    "r5e600p30n50": (dict(n_runs=5, epochs=600, population=30, n_iter_no_change=50),
                     "5 runs of 600 at most, population 30, patience 50"),
    "r5e600p30n100": (dict(n_runs=5, epochs=600, population=30, n_iter_no_change=100),
                      "5 runs of 600 at most, population 30, patience 100"),
    "r3e1000p30n100": (dict(n_runs=3, epochs=1000, population=30, n_iter_no_change=100),
                       "3 runs of 1000 at most, population 30, patience 100"),
    "r5e1000n100": (dict(population=50, n_runs=5, epochs=1000, n_iter_no_change=100),
                    "5 runs of 1000 at most, patience 100"),
    "std_r3e600": (dict(population=50, n_runs=3, epochs=600, normalization="none", standard_scaler=True),
                   "StandardScaler, no normalization, 3 runs of 600"),
    "std_r5e400p30": (dict(n_runs=5, epochs=400, population=30, normalization="none", standard_scaler=True),
                      "StandardScaler, no normalization, 5 runs of 400, population 30"),
    "std_r3e600h5": (dict(population=50, n_runs=3, epochs=600, hidden=(5,), normalization="none",
                          standard_scaler=True),
                     "StandardScaler, no normalization, 3 runs of 600, 5 hidden"),
    "r6e400p30z": (dict(n_runs=6, epochs=400, population=30, normalization="zscore"),
                   "6 runs of 400, population 30, zscore"),
    "r6e400p30sig": (dict(n_runs=6, epochs=400, population=30, normalization="sigmoidal"),
                     "6 runs of 400, population 30, sigmoidal"),
    "r6e400p30rz": (dict(n_runs=6, epochs=400, population=30, normalization="range_zscore"),
                    "6 runs of 400, population 30, range_zscore"),
    "r6e400p30auto": (dict(n_runs=6, epochs=400, population=30, threshold="auto"),
                      "6 runs of 400, population 30, threshold auto"),
    "r6e400p30t01": (dict(n_runs=6, epochs=400, population=30, tolerance=0.01),
                     "6 runs of 400, population 30, tolerance 0.01"),
    "r6e400p30t0": (dict(n_runs=6, epochs=400, population=30, tolerance=0.0),
                    "6 runs of 400, population 30, tolerance 0"),
    "r6e400p30m3": (dict(n_runs=6, epochs=400, population=30, mutation=3),
                    "6 runs of 400, population 30, mutation 3"),
    "r6e400p30gm": (dict(n_runs=6, epochs=400, population=30, fitness="gmean"),
                    "6 runs of 400, population 30, fitness gmean"),
    "r6e400p30acc": (dict(n_runs=6, epochs=400, population=30, fitness="accuracy"),
                     "6 runs of 400, population 30, fitness accuracy"),
    "r8e400p30h10": (dict(n_runs=8, epochs=400, population=30, hidden=(10,)),
                     "8 runs of 400, population 30, 10 hidden"),
    "r10e400p30h5": (dict(n_runs=10, epochs=400, population=30, hidden=(5,)),
                     "10 runs of 400, population 30, 5 hidden"),
    "r6e400p30std": (dict(n_runs=6, epochs=400, population=30, normalization="none", standard_scaler=True),
                     "StandardScaler, no normalization, 6 runs of 400, population 30"),
    "r6e400p30m8": (dict(n_runs=6, epochs=400, population=30, mutation=8),
                    "6 runs of 400, population 30, mutation 8"),
    "r6e400p30m12": (dict(n_runs=6, epochs=400, population=30, mutation=12),
                     "6 runs of 400, population 30, mutation 12"),
    "r6e400p30c1": (dict(n_runs=6, epochs=400, population=30, crossover=1),
                    "6 runs of 400, population 30, crossover 1"),
    "r6e400p30c3": (dict(n_runs=6, epochs=400, population=30, crossover=3),
                    "6 runs of 400, population 30, crossover 3"),
    "r6e300p30h40": (dict(n_runs=6, epochs=300, population=30, hidden=(40,)),
                     "6 runs of 300, population 30, 40 hidden"),
    "r6e400p30h30": (dict(n_runs=6, epochs=400, population=30, hidden=(30,)),
                     "6 runs of 400, population 30, 30 hidden"),
    "r6e600p20": (dict(n_runs=6, epochs=600, population=20), "6 runs of 600, population 20"),
    "r4e600p30t01": (dict(n_runs=4, epochs=600, population=30, tolerance=0.01),
                     "4 runs of 600, population 30, tolerance 0.01"),
    "r6e600p30h10": (dict(n_runs=6, epochs=600, population=30, hidden=(10,)),
                     "6 runs of 600, population 30, 10 hidden"),
    "r6e800p30h5": (dict(n_runs=6, epochs=800, population=30, hidden=(5,)),
                    "6 runs of 800, population 30, 5 hidden"),
    "r6e1000p30h3": (dict(n_runs=6, epochs=1000, population=30, hidden=(3,)),
                     "6 runs of 1000, population 30, 3 hidden"),
    "r6e1500p30h0": (dict(n_runs=6, epochs=1500, population=30, hidden=()),
                     "6 runs of 1500, population 30, no hidden layer"),
    "r6e3000p30h0": (dict(n_runs=6, epochs=3000, population=30, hidden=()),
                     "6 runs of 3000, population 30, no hidden layer"),
    "r6e600p30": (dict(n_runs=6, epochs=600, population=30), "6 runs of 600, population 30"),
    "r6e800p30": (dict(n_runs=6, epochs=800, population=30), "6 runs of 800, population 30"),
    "r6e1200p30": (dict(n_runs=6, epochs=1200, population=30), "6 runs of 1200, population 30"),
    "r6e800p30t03": (dict(n_runs=6, epochs=800, population=30, tolerance=0.03),
                     "6 runs of 800, population 30, tolerance 0.03"),
    "r8e600p30": (dict(n_runs=8, epochs=600, population=30), "8 runs of 600, population 30"),
    "r6e400p30bal": (dict(n_runs=6, epochs=400, population=30, class_weight="balanced"),
                     "6 runs of 400, population 30, class_weight balanced"),
    "r6e400p30fm": (dict(n_runs=6, epochs=400, population=30, fitness="fowlkes_mallows"),
                    "6 runs of 400, population 30, fitness fowlkes_mallows"),
    "r6e400p30ga": (dict(n_runs=6, epochs=400, population=30, fitness="gmean_acc"),
                    "6 runs of 400, population 30, fitness gmean_acc"),
    "r6e400p30en": (dict(n_runs=6, epochs=400, population=30, normalization="energy"),
                    "6 runs of 400, population 30, energy"),
    "r6e400p30t01c1": (dict(n_runs=6, epochs=400, population=30, tolerance=0.01, crossover=1),
                       "6 runs of 400, population 30, tolerance 0.01, crossover 1"),
    "r6e400p30th4": (dict(n_runs=6, epochs=400, population=30, threshold=0.4),
                     "6 runs of 400, population 30, threshold 0.4"),
    "r6e400p30th6": (dict(n_runs=6, epochs=400, population=30, threshold=0.6),
                     "6 runs of 400, population 30, threshold 0.6"),
    "r6e400p30h10x10": (dict(n_runs=6, epochs=400, population=30, hidden=(10, 10)),
                        "6 runs of 400, population 30, hidden 10 and 10"),
    "r6e400p30m4": (dict(n_runs=6, epochs=400, population=30, mutation=4),
                    "6 runs of 400, population 30, mutation 4"),
    "r6e300p40": (dict(n_runs=6, epochs=300, population=40), "6 runs of 300, population 40"),
    "r6e750p16": (dict(n_runs=6, epochs=750, population=16), "6 runs of 750, population 16"),
    "r6e450p30t0": (dict(n_runs=6, epochs=450, population=30, tolerance=0.0),
                    "6 runs of 450, population 30, tolerance 0"),
    "r6e400p30t0m6": (dict(n_runs=6, epochs=400, population=30, tolerance=0.0, mutation=6),
                      "6 runs of 400, population 30, tolerance 0, mutation 6"),
    "r6e400p30h25": (dict(n_runs=6, epochs=400, population=30, hidden=(25,)),
                     "6 runs of 400, population 30, 25 hidden"),
    "r6e400p30h15": (dict(n_runs=6, epochs=400, population=30, hidden=(15,)),
                     "6 runs of 400, population 30, 15 hidden"),
}
CANDIDATES = {name: (dict(V2, **settings), text) for name, (settings, text) in CANDIDATES.items()}


def _standard(text, **settings):
    """A candidate of normalization "standard" (8 runs of 400 at population 30, tolerance
    0.01, mutation 3, 10 hidden, unless settings say otherwise)."""
    return dict(dict(normalization="standard", n_runs=8, epochs=400, tolerance=0.01, mutation=3, hidden=(10,)),
                **settings), text


# The third screen (normalization "standard", which centres each input and scales it
# to a standard deviation of input_scale), with the hidden size, runs, epochs,
# mutation and tolerance at each scale; the defaults came from it.
CANDIDATES.update({
    "default": (dict(), "VostekClassifier(): standard at 0.03, 12 runs of 400, tolerance 0.01, population 30"),
    "s1": (dict(V2, normalization="standard", input_scale=1.0), "v2 with standard at 1"),
    "s.25": (dict(V2, normalization="standard", input_scale=0.25), "v2 with standard at 0.25"),
    "s.1": (dict(V2, normalization="standard", input_scale=0.1), "v2 with standard at 0.1"),
    "s.1t01": (dict(V2, normalization="standard", input_scale=0.1, tolerance=0.01),
               "v2 with standard at 0.1, tolerance 0.01"),
    "s.05h10m3": _standard("standard at 0.05, 10 hidden, 8 runs of 400, mutation 3, tolerance 0.01",
                           input_scale=0.05),
    "s.1h3r8e600": _standard("standard at 0.1, 3 hidden, 8 runs of 600, mutation 5", input_scale=0.1,
                             hidden=(3,), epochs=600, mutation=5),
    "s.1h3r8e1000": _standard("standard at 0.1, 3 hidden, 8 runs of 1000, mutation 5", input_scale=0.1,
                              hidden=(3,), epochs=1000, mutation=5),
    "s.1h5r8e600": _standard("standard at 0.1, 5 hidden, 8 runs of 600, mutation 5", input_scale=0.1,
                             hidden=(5,), epochs=600, mutation=5),
    "s.05h10m5": _standard("standard at 0.05, 10 hidden, mutation 5", input_scale=0.05, mutation=5),
    "s.03h20r6": _standard("standard at 0.03, 20 hidden, 6 runs, mutation 5", input_scale=0.03, hidden=(20,),
                           n_runs=6, mutation=5),
    "s.1h0e1500": _standard("standard at 0.1, no hidden layer, 6 runs of 1500, tolerance 0, mutation 5",
                            input_scale=0.1, hidden=(), n_runs=6, epochs=1500, tolerance=0.0, mutation=5),
})
# The rows of README's table.
TABLE = ("default", "v2", "v1", "r5e600m3", "r8e600p30", "s.05h10m3", "s.1h3r8e1000")
REFERENCES = ("LogisticRegression", "MLPClassifier", "GradientBoosting")
SETS = ("breast cancer", "sonar", "ionosphere", "pima", "bcw")


def read_csv(path, label, positive, drop=()):
    """Returns (X, y) of an exported table: every column but the label and `drop` a
    feature ("NA" rows dropped), y 1 for the positive label."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]
    features = [i for i, name in enumerate(header) if name != label and name not in drop]
    at = header.index(label)
    body = [r for r in body if "NA" not in [r[i] for i in features] + [r[at]]]
    X = np.array([[float(r[i]) for i in features] for r in body])
    y = np.array([1 if r[at] == positive else 0 for r in body])
    return X, y


def load(name, folder):
    if name == "breast cancer":
        from sklearn.datasets import load_breast_cancer
        X, target = load_breast_cancer(return_X_y=True)
        return X, (target == 0).astype(int)
    if not all(os.path.exists(os.path.join(folder, f)) for f in ("sonar.csv", "ionosphere.csv", "pima.csv",
                                                                  "bcw.csv")):
        if shutil.which("Rscript") is None:
            sys.exit("Rscript is missing: install r-base-core and r-cran-mlbench")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["Rscript", "-e", EXPORT], cwd=folder, check=True, stdout=subprocess.DEVNULL)
    if name == "sonar":
        return read_csv(os.path.join(folder, "sonar.csv"), "Class", "M")
    if name == "ionosphere":  # V2 is 0 in every row
        return read_csv(os.path.join(folder, "ionosphere.csv"), "Class", "bad", drop=("V2",))
    if name == "pima":
        return read_csv(os.path.join(folder, "pima.csv"), "diabetes", "pos")
    return read_csv(os.path.join(folder, "bcw.csv"), "Class", "malignant", drop=("Id",))


def model(name, seed, overrides=None):
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.neural_network import MLPClassifier
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    if name == "LogisticRegression":
        return make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000))
    if name == "MLPClassifier":
        return make_pipeline(StandardScaler(), MLPClassifier(max_iter=2000, random_state=seed))
    if name == "GradientBoosting":
        return GradientBoostingClassifier(random_state=seed)
    from vostek.sklearn import VostekClassifier
    settings = dict(CANDIDATES[name][0]) if name in CANDIDATES else {}
    settings.update(overrides or {})
    scaled = settings.pop("standard_scaler", False)
    estimator = VostekClassifier(random_state=seed, **settings)
    return make_pipeline(StandardScaler(), estimator) if scaled else estimator


def one_fold(data_name, folder, name, seed, fold):
    """Accuracy and fit seconds of model `name` on fold `fold` of seed `seed`."""
    from sklearn.model_selection import StratifiedKFold
    X, y = load(data_name, folder)
    train, test = list(StratifiedKFold(5, shuffle=True, random_state=seed).split(X, y))[fold]
    m = model(name, seed, {"n_jobs": 1} if name not in REFERENCES else None)
    start = time.perf_counter()
    m.fit(X[train], y[train])
    seconds = time.perf_counter() - start
    return data_name, name, seed, fold, float(np.mean(m.predict(X[test]) == y[test])), seconds


def fit_time(folder, name, repeats):
    """Seconds of one fit on the whole breast cancer set (the median of repeats)."""
    X, y = load("breast cancer", folder)
    times = []
    for seed in range(repeats):
        m = model(name, seed)
        start = time.perf_counter()
        m.fit(X, y)
        times.append(time.perf_counter() - start)
    return float(np.median(times))


def timed_on_two(folder, name, repeats, cpus="0,1"):
    """fit_time of `name` in a process of its own on the two processors `cpus`."""
    command = [sys.executable, os.path.abspath(__file__), "--fit-time", name, "--data", folder,
               "--repeats", str(repeats)]
    if shutil.which("taskset") is not None:
        command = ["taskset", "-c", cpus] + command
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)  # the estimator takes both processors: no limit for it to read
    env.pop("OPENBLAS_NUM_THREADS", None)
    out = subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout
    threads, seconds = out.split()[-2:]
    if shutil.which("taskset") is not None and name not in REFERENCES and int(threads) != 2:
        sys.exit("the fit time of %s ran on %s engine threads, not 2" % (name, threads))
    return float(seconds)


def describe(name):
    """The table's name of a candidate: what it is, with the population when it is the earlier 50."""
    settings, text = CANDIDATES[name]
    if settings.get("population") == 50:
        text += ", population 50"
    return text if name == "default" else "%s (%s)" % (name, text)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            return next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        return "an unknown processor"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=int, default=5, help="seeds 0 ... N-1 (default 5)")
    parser.add_argument("--jobs", type=int, default=6, help="worker processes (default 6)")
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                       "build", "sweep-data"),
                        help="folder of the exported mlbench tables (default build/sweep-data)")
    parser.add_argument("--candidates", default=",".join(TABLE),
                        help="comma-separated names of CANDIDATES (default: README's rows; 'default' is the "
                             "estimator's defaults)")
    parser.add_argument("--references", default=",".join(REFERENCES))
    parser.add_argument("--sets", default=",".join(SETS), help="comma-separated data sets (default: all five)")
    parser.add_argument("--repeats", type=int, default=5, help="fits timed on 2 processors (default 5)")
    parser.add_argument("--cpus", default="0,1", help="the two processors of the fit time (default 0,1)")
    parser.add_argument("--fit-time", metavar="NAME", help=argparse.SUPPRESS)
    args = parser.parse_args()
    folder = os.path.abspath(args.data)
    if args.fit_time:
        from vostek._options import thread_count
        print(thread_count(None), fit_time(folder, args.fit_time, args.repeats))
        return
    from joblib import Parallel, delayed
    names = [n for n in args.candidates.split(",") if n] + [n for n in args.references.split(",") if n]
    sets = [d for d in args.sets.split(",") if d]
    for name in sets:
        load(name, folder)  # the export happens once, before the workers start
    tasks = [(d, n, s, f) for d in sets for n in names for s in range(args.seeds) for f in range(5)]
    started = time.time()
    rows = Parallel(n_jobs=args.jobs)(delayed(one_fold)(d, folder, n, s, f) for d, n, s, f in tasks)
    elapsed = time.time() - started
    score = {}
    for d, n, s, f, accuracy, seconds in rows:
        score.setdefault((d, n), {}).setdefault(s, []).append(accuracy)
    print("5-fold stratified CV accuracy, mean +- sd over %d seeds (sd of the seeds' CV means); "
          "%.0f s on %d workers; %s, %d processors" % (args.seeds, elapsed, args.jobs, cpu_model(), os.cpu_count()))
    print("| model | " + " | ".join(sets) + " | fit on breast cancer, 2 processors |")
    print("|---" * (len(sets) + 2) + "|")
    for n in names:
        cells = []
        for d in sets:
            means = [np.mean(v) for v in score[(d, n)].values()]
            cells.append("%.3f ± %.3f" % (np.mean(means), np.std(means, ddof=1) if len(means) > 1 else 0.0))
        seconds = timed_on_two(folder, n, args.repeats, args.cpus)
        label = n if n in REFERENCES else describe(n)
        print("| %s | %s | %.3f s |" % (label, " | ".join(cells), seconds), flush=True)


if __name__ == "__main__":
    main()
