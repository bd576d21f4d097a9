"""The engine's threads: as many as asked, the limit joblib's workers and
threadpoolctl set when none is asked, and model selection with n_jobs=-1 that
runs no more of them than there are processors. The threads of the process are
counted in /proc/self/task after each epoch step."""

import os
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("vostek._core", reason="vostek._core is not built")

import joblib  # noqa: E402
from sklearn.model_selection import GridSearchCV  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

import vostek  # noqa: E402
from conftest import PACKAGE_DIR, plain_classifier  # noqa: E402
from thread_probe import ThreadCountingClassifier, engine_threads_of, task_count  # noqa: E402
from vostek._options import processors, thread_count  # noqa: E402

PROCESSORS = processors()


@pytest.fixture
def no_limit(monkeypatch):
    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    X = np.float32(rng.normal(size=(300, 6)))
    y = (X[:, 0] - X[:, 2] > 0).astype(int)
    return X, y


def run_threads(data, **threads):
    """Trains a few epochs; returns (the most threads seen, the final network's text)."""
    X, y = data
    before = task_count()
    seen = [1]
    run = vostek.train(X[y == 1], X[y == 0], vostek.Network.from_sizes([6, 8, 1]), 4, seed=3,
                       on_epoch=lambda e: seen.append(1 + task_count() - before), **threads)
    return max(seen), run.network.to_text()


def test_threads_asked_for_are_the_threads_run(data, no_limit):
    counts = sorted({1, 2, min(3, PROCESSORS), PROCESSORS})
    runs = [run_threads(data, threads=n) for n in counts]
    assert [threads for threads, _ in runs] == counts
    assert len({text for _, text in runs}) == 1  # the same run on any number
    assert run_threads(data, threads=-1)[0] == PROCESSORS
    assert run_threads(data)[0] == PROCESSORS  # no limit set: every processor


@pytest.mark.skipif(PROCESSORS < 3, reason="needs 3 processors to tell a limit of 2 from all of them")
def test_the_limit_of_joblibs_workers_and_of_threadpoolctl(data, monkeypatch, no_limit):
    monkeypatch.setenv("OMP_NUM_THREADS", "2")  # what a joblib worker of n_jobs = processors / 2 gets
    assert run_threads(data)[0] == 2
    assert run_threads(data, threads=-1)[0] == PROCESSORS  # -1: every processor, whatever the limit
    assert run_threads(data, threads=3)[0] == 3  # a count asked for is the count
    monkeypatch.delenv("OMP_NUM_THREADS")
    with threadpool_limits(limits=2):
        assert run_threads(data)[0] == 2
        X, y = data
        model = vostek.sklearn.VostekClassifier(hidden=(3,), epochs=5, random_state=1).fit(X, y)
        assert np.array_equal(model.network_.predict(X), model.network_.predict(X, threads=1))
    assert run_threads(data)[0] == PROCESSORS


@pytest.mark.parametrize("threads, expected", [
    (None, PROCESSORS), (-1, PROCESSORS), (-2, max(PROCESSORS - 1, 1)), (-10 ** 6, 1), (1, 1), (7, 7),
])
def test_thread_counts(no_limit, threads, expected):
    assert thread_count(threads) == expected


@pytest.mark.parametrize("value, expected", [("3", 3), ("2,1", 2), (" 1 ", 1), ("0", None), ("many", None),
                                             ("-4", None), ("", None)])
def test_the_environments_limit(monkeypatch, value, expected):
    monkeypatch.setenv("OMP_NUM_THREADS", value)
    assert thread_count(None) == min(expected or PROCESSORS, PROCESSORS)


@pytest.mark.parametrize("threads, error", [(0, ValueError), (1.5, TypeError), (True, TypeError), ("2", TypeError)])
def test_thread_counts_refused(data, threads, error):
    X, y = data
    with pytest.raises(error, match="threads"):
        thread_count(threads)
    with pytest.raises(error, match="threads"):
        vostek.train(X[y == 1], X[y == 0], vostek.Network.from_sizes([6, 2, 1]), 1, threads=threads)
    network = vostek.Network.from_sizes([6, 2, 1])
    network.weights = np.zeros(len(network.weights), dtype=np.float32)
    with pytest.raises(error, match="threads"):
        network.predict(X, threads=threads)


@pytest.mark.parametrize("n_jobs", [2, -1])
def test_grid_search_runs_no_more_threads_than_processors(data, no_limit, n_jobs):
    """Each fit of a search that runs workers side by side runs on its share of the
    processors: joblib's count of them divided among its workers."""
    X, y = data
    grid = {"hidden": [(2,), (4,)], "mutation": [5, 50]}
    search = GridSearchCV(ThreadCountingClassifier(epochs=4, random_state=2), grid, cv=3, n_jobs=n_jobs,
                          scoring=engine_threads_of, refit=False).fit(X, y)
    workers = joblib.effective_n_jobs(n_jobs)
    share = max(joblib.cpu_count() // workers, 1)
    counts = np.array([search.cv_results_["split%d_test_score" % i] for i in range(3)])
    assert counts.max() <= share, counts
    assert min(workers, counts.size) * counts.max() <= max(PROCESSORS, workers)


def test_an_estimator_asked_for_every_processor_takes_them_even_in_a_worker(data, no_limit):
    """The control of the test above: n_jobs=-1 on the estimator itself is not limited."""
    X, y = data
    search = GridSearchCV(ThreadCountingClassifier(epochs=4, n_jobs=-1, n_runs=1, random_state=2),
                          {"hidden": [(2,), (3,)]},
                          cv=2, n_jobs=2, scoring=engine_threads_of, refit=False).fit(X, y)
    assert np.all(search.cv_results_["mean_test_score"] == PROCESSORS)


@pytest.mark.parametrize("n_jobs, n_runs", [(1, 3), (2, 3), (3, 3), (4, 3), (5, 2)])
def test_the_runs_of_an_ensemble_share_the_threads(data, monkeypatch, n_jobs, n_runs):
    """The calling thread runs one of the runs; with every helper thread and every
    engine thread, no more threads run at once than n_jobs."""
    import vostek.sklearn as estimator_module

    X, y = data
    seen = []
    plain_train = estimator_module.train

    def counting_train(*args, on_epoch=None, **kwargs):
        def hook(epoch):
            seen.append(task_count())
            return on_epoch(epoch) if on_epoch is not None else True
        return plain_train(*args, on_epoch=hook, **kwargs)

    monkeypatch.setattr(estimator_module, "train", counting_train)
    before = task_count()
    model = plain_classifier(hidden=(8,), epochs=6, tolerance=0.0, n_runs=n_runs, n_jobs=n_jobs,
                             random_state=1).fit(X, y)
    assert len(model.training_results_) == n_runs
    assert 1 + max(seen) - before <= n_jobs


@pytest.mark.parametrize("what, threads", [("train", 1), ("train", 4), ("predict", 4)])
def test_a_daemon_thread_inside_the_engine_lets_the_interpreter_end(what, threads):
    """The interpreter ends while a daemon thread is inside vostek.train's hook or a
    Network.predict on the engine's threads: the process ends with status 0, not an
    abort ("terminate called without an active exception", status 134)."""
    probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "daemon_probe.py")
    done = subprocess.run([sys.executable, probe, what, str(threads)], env=dict(os.environ, PYTHONPATH=PACKAGE_DIR),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert (done.returncode, done.stderr) == (0, "")
