"""Weights in the training fitness (vostek.train's sample_weight, the estimator's
sample_weight and class_weight) and the estimator's ensemble of runs (n_runs)."""

import pickle

import numpy as np
import pytest

pytest.importorskip("vostek._core", reason="vostek._core is not built")

import vostek  # noqa: E402
from conftest import ctrl_c_when, plain_classifier, standard_network  # noqa: E402
from vostek.sklearn import InvalidParameterError, VostekClassifier  # noqa: E402


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    X = rng.normal(size=(90, 5)) * [1, 2, 0.5, 4, 1]
    y = (X[:, 0] + X[:, 1] / 2 + 0.4 * rng.normal(size=90) > 0.3).astype(int)
    return X, y


def classes(X, y):
    X = np.float32(X)
    return X[y == 1], X[y == 0]


def same_run(a, b):
    return (a.history == b.history and a.network.to_text() == b.network.to_text() and a.reports == b.reports
            and (a.best_network is None) == (b.best_network is None)
            and (a.best_network is None or a.best_network.to_text() == b.best_network.to_text()))


@pytest.mark.parametrize("fitness", ["mse", "accuracy", "gmean", "gmean_all", "f1", "f3"])
@pytest.mark.parametrize("validation", [None, "carve"])
def test_weights_of_one_train_as_no_weights(data, fitness, validation):
    X1, X2 = classes(*data)

    def run(weights):
        return vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), 40, mutation=5, normalization=1,
                            fitness=fitness, validation=validation, seed=77, sample_weight=weights)

    plain = run(None)
    assert same_run(plain, run(np.ones(len(X1) + len(X2))))
    assert same_run(plain, run([1] * (len(X1) + len(X2))))


def test_weights_move_the_training_fitness_only(data):
    X1, X2 = classes(*data)
    weights = np.r_[np.full(len(X1), 4.0), np.ones(len(X2))]

    def run(fitness, w):
        return vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), 1, fitness=fitness, seed=5,
                            sample_weight=w)

    # One epoch: the same population, scored with and without the weights.
    for fitness in ("mse", "accuracy", "f1"):
        plain, weighted = run(fitness, None), run(fitness, weights)
        assert weighted.history[0].best_fitness != plain.history[0].best_fitness, fitness
        # The class means and the closing reports count Samples, as without weights.
        assert (weighted.history[0].mean1, weighted.history[0].mean2) == (plain.history[0].mean1,
                                                                          plain.history[0].mean2)
    # sqrt(se*sp) takes each class's own ratio: weights constant within a class leave it alone.
    assert same_run(run("gmean", None), run("gmean", weights))


@pytest.mark.parametrize("weights, message", [
    (np.ones(3), "one weight per row of X1 and X2"),
    (np.ones((90, 1)), "one weight per row of X1 and X2"),
    (np.r_[np.ones(89), -1.0], r"sample_weight\[89\] is -1.0"),
    (np.r_[np.nan, np.ones(89)], r"sample_weight\[0\] is nan"),
    (np.r_[np.ones(89), 1e39], "finite float32"),
    (np.array(["1"] * 90), "real numbers"),
])
def test_train_refuses_bad_weights(data, weights, message):
    X1, X2 = classes(*data)
    with pytest.raises(ValueError, match=message):
        vostek.train(X1, X2, vostek.Network.from_sizes([5, 2, 1]), 1, sample_weight=weights)


def fitted(X, y, **kwargs):
    fit = {k: kwargs.pop(k) for k in ("sample_weight",) if k in kwargs}
    return plain_classifier(**dict(dict(hidden=(4,), epochs=60, n_runs=1, random_state=3), **kwargs)).fit(X, y, **fit)


def same_model(a, b):
    return (len(a.networks_) == len(b.networks_)
            and all(p.to_text() == q.to_text() for p, q in zip(a.networks_, b.networks_))
            and a.training_result_.history == b.training_result_.history)


def test_the_estimators_weights_that_weigh_nothing_train_as_none(data):
    X, y = data
    plain = fitted(X, y)
    for kwargs in (dict(sample_weight=np.ones(len(y))), dict(sample_weight=[3] * len(y)), dict(sample_weight=2.5),
                   dict(class_weight={0: 2, 1: 2}), dict(class_weight={}),
                   dict(sample_weight=np.full(len(y), 1e307)), dict(class_weight={0: 1e307, 1: 1e307}),
                   dict(class_weight="balanced", sample_weight=None)):
        if kwargs.get("class_weight") == "balanced":
            # "balanced" weighs nothing on a set of two equal classes only.
            even = np.r_[np.flatnonzero(y == 1)[:40], np.flatnonzero(y == 0)[:40]]
            assert same_model(fitted(X[even], y[even]), fitted(X[even], y[even], **kwargs))
            continue
        assert same_model(plain, fitted(X, y, **kwargs)), kwargs


def test_the_estimators_weights_are_those_of_train(data):
    X, y = data
    sample = np.linspace(0.5, 2.0, len(y))
    model = fitted(X, y, class_weight={1: 3}, sample_weight=sample)
    weights = sample * np.where(y == 1, 3.0, 1.0)
    weights = weights * (len(y) / weights.sum())
    X1, X2 = classes(X, y)
    run = vostek.train(X1, X2, standard_network([5, 4, 1], X), 60, population=30, mutation=5, normalization=0,
                       tolerance=0.01, seed=3, sample_weight=np.r_[weights[y == 1], weights[y == 0]])
    assert model.network_.to_text() == run.network.to_text()
    assert not same_model(model, fitted(X, y, sample_weight=sample))
    balanced = fitted(X, y, class_weight="balanced")
    assert same_model(balanced, fitted(X, y, class_weight={0: len(y) / (2 * np.sum(y == 0)),
                                                           1: len(y) / (2 * np.sum(y == 1))}))


def test_a_sample_of_weight_zero_is_left_out(data):
    X, y = data
    weights = np.ones(len(y))
    weights[::7] = 0
    kept = weights > 0
    assert same_model(fitted(X, y, sample_weight=weights), fitted(X[kept], y[kept]))
    with pytest.raises(ValueError, match=r"\bclass\b"):
        fitted(X, y, sample_weight=(y == 1).astype(float))  # one class left


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(sample_weight=np.ones(5)), ValueError, r"sample_weight.shape == \(5,\), expected \(90,\)"),
    (dict(sample_weight=np.ones((90, 2))), ValueError, "Sample weights must be 1D array or scalar"),
    (dict(sample_weight=np.r_[-1.0, np.ones(89)]), ValueError, "Negative values in data passed to `sample_weight`"),
    (dict(sample_weight=np.r_[np.nan, np.ones(89)]), ValueError, "Input sample_weight contains NaN"),
    (dict(sample_weight=np.r_[np.inf, np.ones(89)]), ValueError, "Input sample_weight contains infinity"),
    (dict(sample_weight=np.zeros(90)), ValueError, "no sample of nonzero weight"),
    (dict(sample_weight=float("inf")), ValueError, "sample_weight is inf: a weight must be a finite number"),
    (dict(sample_weight=float("nan")), ValueError, "sample_weight is nan: a weight must be a finite number"),
    # Weights that float32 cannot hold in their ratios, or whose product float64 cannot.
    (dict(class_weight={1: 1e307}), ValueError, "class_weight: the weights' ratios cannot be kept"),
    (dict(class_weight={1: 1e300}), ValueError, "class_weight: the weights' ratios cannot be kept"),
    (dict(class_weight={0: 1e-39}), ValueError, "class_weight: the weights' ratios cannot be kept"),
    (dict(sample_weight=np.r_[1e-40, np.ones(89)]), ValueError, "sample_weight: the weights' ratios cannot be kept"),
    (dict(class_weight={1: 1e200}, sample_weight=np.full(90, 1e200)), ValueError,
     "sample_weight and class_weight: the product of a sample's weight and its class's weight is beyond"),
    (dict(class_weight={0: -1}), ValueError, r"class_weight\[0\] must be a non-negative finite number, got -1"),
    (dict(class_weight={1: float("nan")}), ValueError, r"class_weight\[1\] must be a non-negative finite number"),
    (dict(class_weight={7: 1.0}), ValueError, r"The classes, \[0, 1\], are not in class_weight"),
    (dict(class_weight="auto"), InvalidParameterError,
     "The 'class_weight' parameter of VostekClassifier must be a str among {'balanced'}"),
    (dict(class_weight=[1, 2]), InvalidParameterError, "The 'class_weight' parameter of VostekClassifier must be"),
    (dict(n_runs=0), InvalidParameterError,
     r"The 'n_runs' parameter of VostekClassifier must be an int in the range \[1, inf\). Got 0 instead."),
    (dict(n_runs=2.0), InvalidParameterError, "The 'n_runs' parameter of VostekClassifier must be an int"),
    (dict(n_runs=True), InvalidParameterError, "The 'n_runs' parameter of VostekClassifier must be an int"),
])
def test_weights_and_runs_are_checked_when_fit_starts(data, kwargs, error, message):
    X, y = data
    with pytest.raises(error, match=message):
        fitted(X, y, **kwargs)


def test_one_run_is_the_estimator_of_one_seed(data):
    X, y = data
    model = fitted(X, y, n_runs=1)
    X1, X2 = classes(X, y)
    run = vostek.train(X1, X2, standard_network([5, 4, 1], X), 60, population=30, mutation=5, normalization=0,
                       tolerance=0.01, seed=3)
    assert model.network_.to_text() == run.network.to_text() and model.training_result_.history == run.history
    outputs = run.network.predict(np.float32(X))
    assert np.array_equal(model.decision_function(X), np.float64(outputs) - 0.5)


@pytest.mark.parametrize("n_jobs", [None, 1, 2, 5])
def test_runs_predict_with_the_mean_of_the_single_runs(data, n_jobs):
    X, y = data
    model = fitted(X, y, n_runs=3, n_jobs=n_jobs)
    seeds = [(3 + k * 0x9E3779B9) % 2 ** 32 for k in range(3)]
    assert [r.seed for r in model.training_results_] == seeds
    singles = [fitted(X, y, random_state=seed) for seed in seeds]
    for single, network in zip(singles, model.networks_):
        assert single.network_.to_text() == network.to_text()
    outputs = [single.network_.predict(np.float32(X)) for single in singles]
    mean = (np.sum(np.float64(outputs), axis=0) / 3).astype(np.float32)
    assert np.array_equal(model.decision_function(X), np.float64(mean) - 0.5)
    assert list(model.predict(X)) == list(np.where(mean > 0.5, 1, 0))
    assert model.network_ is model.networks_[0] and model.training_result_ is model.training_results_[0]
    again = pickle.loads(pickle.dumps(model))
    assert np.array_equal(again.predict_proba(X), model.predict_proba(X))


def test_runs_share_the_validation_split_and_auto_takes_the_means_threshold(data):
    X, y = data
    kwargs = dict(epochs=300, tolerance=0.0, validation_fraction=0.3, n_iter_no_change=5, threshold="auto")
    model = fitted(X, y, n_runs=3, **kwargs)
    keep, held = plain_classifier(validation_fraction=0.3, random_state=3)._validation_split(y == 1)
    Xk, yk, X32 = np.float32(X[keep]), y[keep], np.float32(X)
    for result, network in zip(model.training_results_, model.networks_):
        assert result.ended == "stopped"
        # The coefficients of "standard" come from the training rows alone, not the held-out ones.
        run = vostek.train(Xk[yk == 1], Xk[yk == 0], standard_network([5, 4, 1], Xk), 300, population=30,
                           mutation=5, normalization=0, tolerance=0.0, seed=result.seed,
                           validation=(X32[held], np.where(y[held] == 1, 1, 2)),
                           on_epoch=lambda e, best=[None]: not (
                               (best.__setitem__(0, e.best_validation_epoch) if e.validated else None) or
                               (best[0] is not None and e.epoch - best[0] >= 5)))
        assert run.history == result.history and run.best_network.to_text() == network.to_text()
    mean = (np.sum([np.float64(n.predict(X32[held])) for n in model.networks_], axis=0) / 3).astype(np.float32)
    assert model.threshold_ == vostek.sklearn.best_threshold(mean, y[held] == 1, 0)


def test_runs_without_a_random_state_differ(data):
    X, y = data
    model = plain_classifier(hidden=(4,), epochs=20, n_runs=2).fit(X, y)
    first, second = model.training_results_
    assert (second.seed - first.seed) % 2 ** 32 == 0x9E3779B9
    assert model.networks_[0].to_text() != model.networks_[1].to_text()


def test_each_run_of_an_ensemble_prints_its_own_passes(data, capsys):
    X, y = data
    model = fitted(X, y, n_runs=3, epochs=30, validation_fraction=0.25, verbose=1)
    lines = capsys.readouterr().out.splitlines()
    for k, result in enumerate(model.training_results_):
        mine = [line for line in lines if line.startswith("[VostekClassifier run %d] epoch " % k)]
        assert len(mine) == sum(e.validated for e in result.history) > 0
    assert lines[-1].startswith("[VostekClassifier] training ended after %d epochs" % model.n_iter_)


def test_ctrl_c_stops_every_run_of_an_ensemble(data, ctrl_c_raises, monkeypatch):
    """SIGINT during a fit of runs side by side ends the fit with KeyboardInterrupt once
    every run has stopped. The runs have no end of their own: run 0's hook (on the
    calling thread) ends it, and fit returns, only if it goes on after the signal."""
    import threading

    X, y = data
    before = threading.active_count()
    calling = threading.get_ident()
    begun = threading.Event()
    sent = ctrl_c_when(begun)
    original = VostekClassifier._epoch_hook

    def epoch_hook(self, name="VostekClassifier", stop=None, past=()):
        hook = original(self, name, stop, past)

        def watched(epoch):
            if threading.get_ident() == calling:
                if epoch.epoch == 3:
                    begun.set()
                if sent.is_set():
                    return False
            return hook(epoch) if hook is not None else None
        return watched

    monkeypatch.setattr(VostekClassifier, "_epoch_hook", epoch_hook)
    with pytest.raises(KeyboardInterrupt):
        VostekClassifier(hidden=(4,), epochs=10 ** 9, tolerance=0.0, n_runs=3, n_jobs=3, random_state=1).fit(X, y)
    sent.thread.join()
    assert threading.active_count() == before  # fit waited for the pool's runs, which stopped
