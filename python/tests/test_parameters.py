"""The estimator's parameters: each checked when fit starts, with scikit-learn's
message; measures and normalizations by name; pos_label; verbose; the curves and
counts a fit leaves."""

import numpy as np
import pytest

pytest.importorskip("vostek._core", reason="vostek._core is not built")

from sklearn.metrics import roc_auc_score  # noqa: E402

import vostek  # noqa: E402
from conftest import plain_classifier, standard_network  # noqa: E402
from vostek._options import FITNESS_NAMES, NORMALIZATION_NAMES  # noqa: E402
from vostek.sklearn import InvalidParameterError, VostekClassifier, best_threshold  # noqa: E402


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(80, 4)) * [1, 3, 0.5, 10]
    y = (X[:, 0] + X[:, 1] / 3 + 0.3 * rng.normal(size=80) > 0).astype(int)
    return X, y


# The scales float32 holds as normal numbers.
SCALES = "a float in the range [1.1754943508222875e-38, 3.4028234663852886e+38]"
# (parameter, a value outside its range, what the message says the parameter must be)
REFUSED = [
    ("fitness", 9, "an int in the range [0, 8] or a str among"),
    ("fitness", -1, "an int in the range [0, 8]"),
    ("fitness", 100, "an int in the range [0, 8]"),
    ("fitness", "f2", "a str among"),
    ("fitness", 2.0, "an int in the range [0, 8]"),
    ("normalization", 7, "an int in the range [0, 5] or a str among"),
    ("normalization", -3, "an int in the range [0, 5]"),
    ("normalization", "min-max", "a str among"),
    ("normalization", "Standard", "a str among"),
    ("input_scale", 0.0, SCALES),
    ("input_scale", -0.05, SCALES),
    ("input_scale", float("inf"), SCALES),
    ("input_scale", "0.05", SCALES),
    ("input_scale", 1e-50, SCALES),  # float32 would store it as 0
    ("input_scale", 1e-39, SCALES),  # or below its normal range
    ("input_scale", 1e39, SCALES),  # or as inf
    ("threshold", 1.5, "a float in the range (0, 1)"),
    ("threshold", 0.0, "a float in the range (0, 1)"),
    ("threshold", 1.0, "a float in the range (0, 1)"),
    ("threshold", float("nan"), "a float in the range (0, 1)"),
    ("threshold", "best", "a float in the range (0, 1) or a str among {"),
    ("n_iter_no_change", 0, "an int in the range [1, inf) or None"),
    ("tolerance", -0.01, "a float in the range [0, 1]"),
    ("tolerance", 2, "a float in the range [0, 1]"),
    ("race", 1.5, "a float in the range [0, 1]"),
    ("evidence", -1.0, "a float in the range [0, inf)"),
    ("improvement_tol", -0.01, "a float in the range [0, inf)"),
    ("hidden", 0, "an int in the range [1, 2147483647]"),
    ("hidden", (3, 0), "an int in the range [1, 2147483647] or a tuple or list of them"),
    ("hidden", (2.5,), "or a tuple or list of them"),
    ("hidden", "20", "an int in the range [1, 2147483647]"),
    ("epochs", 2.5, "an int in the range"),
    ("epochs", 2 ** 31, "an int in the range [-2147483648, 2147483647]"),
    ("population", 1, "an int in the range [2, 2147483647]"),
    ("crossover", 0, "an int in the range [1, 2147483647]"),
    ("mutation", 0, "an int in the range [1, 2147483647]"),
    ("mutation", -5, "an int in the range [1, 2147483647]"),
    ("validation_fraction", 1.0, "a float in the range [0, 1)"),
    ("validation_fraction", -0.1, "a float in the range [0, 1)"),
    ("n_jobs", 0, "None, -1 (every processor) or another nonzero int"),
    ("n_jobs", 1.5, "None, -1 (every processor) or another nonzero int"),
    ("verbose", -1, "an int in the range [0, inf)"),
    ("random_state", -1, "an int in the range [0, 4294967295]"),
    ("random_state", 2 ** 32, "an int in the range [0, 4294967295]"),
    ("random_state", "1", "an int in the range [0, 4294967295]"),
    ("pos_label", [1], "an instance of 'str'"),
    ("pos_label", 2, "None or one of the labels of y [0, 1]"),
    ("pos_label", "1", "None or one of the labels of y [0, 1]"),
]


@pytest.mark.parametrize("name, value, allowed", REFUSED, ids=["%s=%r" % c[:2] for c in REFUSED])
def test_a_parameter_outside_its_range_is_refused_when_fit_starts(data, name, value, allowed):
    X, y = data
    model = VostekClassifier(**dict(dict(epochs=5), **{name: value}))  # set as given: nothing checked yet
    assert model.get_params()[name] is value
    with pytest.raises(InvalidParameterError) as refused:
        model.fit(X, y)
    message = str(refused.value)
    assert message.startswith("The %r parameter of VostekClassifier must be " % name), message
    assert allowed in message and message.endswith("Got %r instead." % (value,)), message
    assert isinstance(refused.value, ValueError)
    assert not hasattr(model, "network_")


@pytest.mark.parametrize("values", [
    # epochs=-1 runs until the stop rule: one run, which reaches it (not every seed of an ensemble does).
    dict(hidden=(), epochs=-1, tolerance=0.3, n_runs=1), dict(hidden=[2, 2], epochs=0), dict(hidden=np.int64(3)),
    dict(threshold=0.25, tolerance=0.0, epochs=3), dict(n_jobs=-1, crossover=1, mutation=1),
    dict(n_jobs=2, verbose=False, random_state=np.random.RandomState(0)),
    dict(validation_fraction=0.2, pos_label=0), dict(threshold="auto", n_iter_no_change=1, validation_fraction=0.3),
    dict(input_scale=float(np.finfo(np.float32).tiny)), dict(input_scale=float(np.finfo(np.float32).max)),
], ids=lambda v: ",".join(v))
def test_values_at_the_edges_of_the_ranges_are_taken(data, values):
    X, y = data
    model = VostekClassifier(**dict(dict(epochs=5, random_state=1), **values)).fit(X, y)
    assert model.n_iter_ == len(model.training_result_.history)


def run_text(model):
    return model.network_.to_text(), model.training_result_.history


@pytest.mark.parametrize("kind, names", [("fitness", FITNESS_NAMES), ("normalization", NORMALIZATION_NAMES)])
def test_names_train_as_their_codes(data, kind, names):
    X, y = data
    for name, code in names.items():
        by_name = VostekClassifier(hidden=(3,), epochs=6, random_state=2, **{kind: name}).fit(X, y)
        by_code = VostekClassifier(hidden=(3,), epochs=6, random_state=2, **{kind: code}).fit(X, y)
        assert run_text(by_name) == run_text(by_code), name
        upper = VostekClassifier(hidden=(3,), epochs=6, random_state=2, **{kind: name.upper()})
        with pytest.raises(InvalidParameterError):  # the estimator takes the names as written
            upper.fit(X, y)
    # vostek.train takes them too, and refuses the codes the command line reads as 0.
    X32 = np.float32(X)
    run = vostek.train(X32[y == 1], X32[y == 0], vostek.Network.from_sizes([4, 3, 1]), 5,
                       fitness="gmean", normalization="zscore", seed=4)
    same = vostek.train(X32[y == 1], X32[y == 0], vostek.Network.from_sizes([4, 3, 1]), 5,
                        fitness=2, normalization=2, seed=4)
    assert run.network.to_text() == same.network.to_text() and run.history == same.history
    for wrong in (dict(fitness=9), dict(normalization=6), dict(fitness="sqrt"), dict(fitness="F1")):
        with pytest.raises(ValueError, match=list(wrong)[0]):
            vostek.train(X32[y == 1], X32[y == 0], vostek.Network.from_sizes([4, 3, 1]), 5, **wrong)


def test_pos_label_makes_that_class_the_tools_class_1(data):
    X, y = data
    labels = np.where(y == 1, "yes", "no")
    model = plain_classifier(hidden=(3,), epochs=40, fitness="f1", pos_label="no", n_runs=1, random_state=5)
    model.fit(X, labels)
    assert list(model.classes_) == ["no", "yes"]
    # "no" is class 1 (X1): the run of train with those rows first.
    X32 = np.float32(X)
    run = vostek.train(X32[labels == "no"], X32[labels == "yes"], standard_network([4, 3, 1], X32), 40,
                       population=30, mutation=5, normalization=0, fitness=6, tolerance=0.01, seed=5)
    assert model.network_.to_text() == run.network.to_text()
    outputs = run.network.predict(X32)
    assert list(model.predict(X)) == list(np.where(outputs > 0.5, "no", "yes"))
    # scikit-learn's reading stays: decision_function and the second column are about classes_[1].
    decision = model.decision_function(X)
    assert np.array_equal(decision, 0.5 - np.float64(outputs))
    assert list(decision > 0) == list(model.predict(X) == "yes")
    proba = model.predict_proba(X)
    assert list(model.classes_[np.argmax(proba, axis=1)]) == list(model.predict(X))
    assert np.isclose(roc_auc_score(labels == "yes", proba[:, 1]), roc_auc_score(labels == "no", outputs))


def test_the_curves_and_counts_after_fit(data):
    X, y = data
    model = plain_classifier(hidden=(3,), epochs=60, validation_fraction=0.25, random_state=6).fit(X, y)
    history = model.training_result_.history
    assert model.n_iter_ == len(history) > 0
    assert np.array_equal(model.fitness_curve_, [e.best_fitness for e in history])
    passes = [e.validated for e in history]
    assert any(passes) and np.array_equal(~np.isnan(model.validation_curve_), passes)
    assert np.array_equal(model.validation_curve_[passes], [e.validation_fitness for e in history if e.validated])
    # A pass as good as the best so far takes its place: the last of the best.
    best = np.flatnonzero(model.validation_curve_ == np.nanmax(model.validation_curve_))[-1]
    assert model.best_iteration_ == history[best].epoch
    assert model.network_.to_text() == model.training_result_.best_network.to_text()

    final = plain_classifier(hidden=(3,), epochs=25, tolerance=0.0, random_state=6).fit(X, y)
    assert final.n_iter_ == final.best_iteration_ == 25 and np.all(np.isnan(final.validation_curve_))


def test_verbose_prints_a_line_per_validation_pass(data, capsys):
    X, y = data
    plain_classifier(hidden=(3,), epochs=30, validation_fraction=0.25, random_state=7).fit(X, y)
    assert capsys.readouterr().out == ""
    model = plain_classifier(hidden=(3,), epochs=30, validation_fraction=0.25, verbose=1, n_runs=1,
                             random_state=7).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    passes = [e for e in model.training_result_.history if e.validated]
    assert len(lines) == len(passes) + 1
    for line, epoch in zip(lines, passes):
        assert line.startswith("[VostekClassifier] epoch %d: validation fitness %.4f" % (
            epoch.epoch, epoch.validation_fitness)), line
    assert lines[-1].startswith("[VostekClassifier] training ended after %d epochs" % model.n_iter_)
    plain_classifier(hidden=(3,), epochs=30, validation_fraction=0.25, verbose=2, n_runs=1, random_state=7).fit(X, y)
    assert capsys.readouterr().out.count("  epoch: ") == model.n_iter_


def measure_at(threshold, outputs, positive, fitness):
    """The measure of the decisions outputs > threshold, counted directly."""
    from vostek.sklearn import _measure

    above = outputs > threshold
    counts = [np.sum(above & positive), np.sum(above & ~positive), np.sum(~above & ~positive),
              np.sum(~above & positive)]
    return float(_measure(fitness, *[np.float64(c) for c in counts]))


def test_the_best_threshold():
    outputs = np.float32([0.1, 0.2, 0.3, 0.4, 0.6, 0.7])
    positive = np.array([False, False, True, False, True, True])
    # Accuracy 5/6 below 0.3 and above 0.4: the cut nearer 0.5 wins.
    assert best_threshold(outputs, positive, 1) == np.float32(0.5)
    # F1: everything from 0.3 up positive (se 1, ppv 3/4) beats 0.5 (se 2/3, ppv 1).
    assert best_threshold(outputs, positive, 6) == np.float32(0.25)
    # No cut does better than the chosen one, whatever the measure.
    rng = np.random.default_rng(8)
    outputs = np.float32(rng.uniform(0, 1, 300))
    positive = rng.uniform(0, 1, 300) < outputs ** 2
    grid = np.float32(np.linspace(0.001, 0.999, 999))
    for fitness in range(9):
        chosen = best_threshold(outputs, positive, fitness)
        assert 0 < chosen < 1 and chosen.dtype == np.float32
        best = measure_at(chosen, outputs, positive, fitness)
        assert all(measure_at(t, outputs, positive, fitness) <= best for t in np.r_[grid, outputs]), fitness


def test_nan_outputs_take_no_part_in_the_best_threshold():
    rng = np.random.default_rng(4)
    outputs = np.float32(rng.uniform(0, 1, 200))
    positive = rng.uniform(0, 1, 200) < outputs
    outputs[::5] = np.nan  # predict puts them on the negative side
    grid = np.float32(np.linspace(0.005, 0.995, 199))
    for fitness in range(9):
        chosen = best_threshold(outputs, positive, fitness)
        assert np.isfinite(chosen) and 0 < chosen < 1
        best = measure_at(chosen, outputs, positive, fitness)
        assert all(measure_at(t, outputs, positive, fitness) <= best for t in np.r_[grid, outputs[1::5]]), fitness
    with pytest.raises(ValueError, match="every output is NaN"):
        best_threshold(np.float32([np.nan, np.nan]), [True, False], 1)


def test_threshold_auto_with_nan_outputs_is_a_number_between_0_and_1(monkeypatch):
    rng = np.random.default_rng(0)
    X = np.float32(rng.uniform(-1, 1, (120, 6)) * 1e38)  # sums beyond float32: inf - inf
    y = (X[:, 0] > 0).astype(int)
    with np.errstate(over="ignore", invalid="ignore"):  # scikit-learn's check sums X
        model = plain_classifier(hidden=(3,), epochs=5, n_runs=1, normalization="none", threshold="auto",
                                 random_state=0).fit(X, y)
        predicted = model.predict(X)
    outputs = model.network_.predict(X)
    assert np.isnan(outputs).any() and not np.isnan(outputs).all()
    assert np.isfinite(model.threshold_) and 0 < model.threshold_ < 1
    assert list(predicted) == list((outputs > model.threshold_).astype(int))
    # Without any output that is a number the fit refuses, and leaves no model.
    monkeypatch.setattr(VostekClassifier, "_network_outputs", lambda self, X, *more: np.full(len(X), np.float32("nan")))
    fresh = plain_classifier(hidden=(3,), epochs=2, n_runs=1, threshold="auto", random_state=0)
    with pytest.raises(ValueError, match=r'threshold="auto" has no output .* on the training set is NaN'):
        fresh.fit(X / 1e38, y)
    assert not hasattr(fresh, "threshold_")


def test_threshold_auto_takes_the_best_threshold_of_the_validation_set(data):
    X, y = data
    model = plain_classifier(hidden=(3,), epochs=40, fitness="f1", threshold="auto", validation_fraction=0.3,
                             n_runs=1, random_state=9).fit(X, y)
    _, held = model._validation_split(y == 1)
    outputs = model.network_.predict(np.float32(X))
    assert model.threshold_ == best_threshold(outputs[held], y[held] == 1, 6)
    assert list(model.predict(X)) == list((outputs > model.threshold_).astype(int))
    assert np.array_equal(model.decision_function(X), np.float64(outputs) - np.float64(model.threshold_))
    fixed = plain_classifier(hidden=(3,), epochs=40, fitness="f1", threshold=0.5, validation_fraction=0.3,
                             random_state=9).fit(X, y)
    assert fixed.network_.to_text() == model.network_.to_text() and fixed.threshold_ == np.float32(0.5)


def test_n_iter_no_change_stops_that_many_epochs_after_the_best_pass(data):
    X, y = data
    model = VostekClassifier(hidden=(3,), epochs=400, tolerance=0.0, validation_fraction=0.3, n_iter_no_change=5,
                             random_state=10).fit(X, y)
    assert model.training_result_.ended == "stopped"
    assert model.n_iter_ - model.best_iteration_ == 5 and model.n_iter_ < 400
    assert model.network_.to_text() == model.training_result_.best_network.to_text()
    longer = VostekClassifier(hidden=(3,), epochs=model.n_iter_, tolerance=0.0, validation_fraction=0.3,
                              random_state=10).fit(X, y)
    assert longer.training_result_.history == model.training_result_.history  # the same run up to the stop


@pytest.mark.parametrize("improvement_tol", [0.0, 0.05])
def test_n_iter_no_change_without_validation_stops_when_the_training_fitness_stays(data, improvement_tol):
    X, y = data
    model = plain_classifier(hidden=(3,), epochs=2000, tolerance=0.0, n_iter_no_change=15, random_state=4,
                             improvement_tol=improvement_tol).fit(X, y)
    curve = model.fitness_curve_
    assert model.training_result_.ended == "stopped" and model.n_iter_ < 2000
    # A rise counts when it is above improvement_tol of the last rise that counted.
    counted = [0]
    for i in range(1, len(curve)):
        if curve[i] > curve[counted[-1]] * (1 + improvement_tol):
            counted.append(i)
    assert model.n_iter_ - (counted[-1] + 1) == 15
    assert model.network_.to_text() == model.training_result_.network.to_text()


def test_the_fitness_table_is_the_engines():
    from vostek import _core, training

    assert training.FITNESS == _core.FITNESS == {
        0: "1/mse", 1: "accuracy", 2: "sqrt(se*sp)", 3: "sqrt(se*ppv)", 4: "cbrt(se*sp*acc)",
        5: "(se*sp*ppv*npv*acc)^(1/5)", 6: "F1", 7: "F1.5", 8: "F3"}
    assert set(FITNESS_NAMES.values()) == set(training.FITNESS)  # every code has a name to give
