"""Model selection side by side with the engine's threads: wall and CPU time of one
small grid search over VostekClassifier on the breast cancer data, run serially
(n_jobs=1, each fit on every processor), with joblib's workers (n_jobs=-1, each fit
on its share: the estimator's n_jobs=None follows the workers' limit), and with
joblib's workers whose fits each ask for every processor (the estimator's
n_jobs=-1: what every fit did before the engine followed the limit).

    PYTHONPATH=build/python /usr/bin/python3 bench/grid_threads.py [--folds 3] [--repeat 1]

Each search runs in a process of its own, so that its CPU time (user + system)
counts every thread and worker process it ran; the grid's best scores are printed
to show the three searches agree.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import threading
import time

SEARCH = r"""
import json, sys
import numpy as np
from joblib.externals.loky import get_reusable_executor
from sklearn.datasets import load_breast_cancer, make_classification
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from vostek.sklearn import VostekClassifier

search_jobs, estimator_jobs, folds, samples, epochs = json.loads(sys.argv[1])
if samples:
    X, y = make_classification(samples, 40, n_informative=10, random_state=0)
else:
    X, y = load_breast_cancer(return_X_y=True)
grid = {"hidden": [(10,), (20,)], "mutation": [5, 20], "tolerance": [0.02, 0.05]}
# One run of the earlier defaults' population: the fits of this bench's table in docs/benchmarks.md.
model = VostekClassifier(epochs=epochs, population=50, n_runs=1, n_jobs=estimator_jobs, random_state=1)
search = GridSearchCV(model, grid,
                      cv=StratifiedKFold(folds, shuffle=True, random_state=0), n_jobs=search_jobs,
                      refit=False).fit(X, y)
# The workers end (and are waited for) before this process does: their CPU time counts.
get_reusable_executor().shutdown(wait=True)
print(json.dumps([float(s) for s in search.cv_results_["mean_test_score"]]))
"""

CASES = [
    ("n_jobs=1, fits on every processor", 1, None),
    ("n_jobs=-1, fits follow the workers' limit", -1, None),
    ("n_jobs=-1, every fit on every processor", -1, -1),
]


def tree_threads(pid):
    """The threads of a process and of all its descendants now (0 once it has ended)."""
    total = 0
    try:
        total += len(os.listdir("/proc/%d/task" % pid))
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return total
    return total + sum(tree_threads(c) for c in children)


def run(search_jobs, estimator_jobs, folds, samples, epochs):
    """Returns (wall seconds, CPU seconds, most threads at once, mean test scores) of one
    search in a process of its own."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    arguments = json.dumps([search_jobs, estimator_jobs, folds, samples, epochs])
    search = subprocess.Popen([sys.executable, "-c", SEARCH, arguments], stdout=subprocess.PIPE, text=True)
    most = [0]

    def watch():
        while search.poll() is None:
            most[0] = max(most[0], tree_threads(search.pid))
            time.sleep(0.02)

    watcher = threading.Thread(target=watch)
    watcher.start()
    out, _ = search.communicate()
    watcher.join()
    wall = time.perf_counter() - start
    if search.returncode != 0:
        raise RuntimeError("the search failed (exit status %d)" % search.returncode)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, most[0], json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folds", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=1, help="runs of each search (the fastest is shown)")
    parser.add_argument("--samples", type=int, default=0,
                        help="make_classification's data of this many samples x 40 instead of breast cancer")
    parser.add_argument("--epochs", type=int, default=2000)
    args = parser.parse_args()
    processors = len(os.sched_getaffinity(0))
    data = "make_classification (%d x 40)" % args.samples if args.samples else "breast cancer (569 x 30)"
    print("grid search of 8 points x %d folds on %s, at most %d epochs, %d processors"
          % (args.folds, data, args.epochs, processors))
    rows = []
    for title, search_jobs, estimator_jobs in CASES:
        best = min((run(search_jobs, estimator_jobs, args.folds, args.samples, args.epochs)
                    for _ in range(args.repeat)), key=lambda r: r[0])
        rows.append((title,) + best)
    base_wall, base_cpu = rows[0][1], rows[0][2]
    print("%-44s %8s %8s %7s %7s %8s  %s" % ("", "wall s", "CPU s", "wall x", "CPU x", "threads", "best accuracy"))
    for title, wall, cpu, threads, scores in rows:
        print("%-44s %8.2f %8.2f %7.2f %7.2f %8d  %.4f" % (title, wall, cpu, wall / base_wall, cpu / base_cpu,
                                                         threads, max(scores)))
    # What the workers cost before any training: the same search of no epochs.
    wall, cpu, threads, _ = run(-1, None, args.folds, args.samples, 0)
    print("%-44s %8.2f %8.2f %7.2f %7.2f %8d" % ("n_jobs=-1, 0 epochs (the workers' start-up)", wall, cpu,
                                                 wall / base_wall, cpu / base_cpu, threads))
    print("(threads: the most the search's processes had at once, Python's and joblib's own included)")
    if len({json.dumps(r[4]) for r in rows}) != 1:
        print("the three searches' scores differ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
