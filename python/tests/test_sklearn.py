"""VostekClassifier: scikit-learn's own estimator checks, model selection and
pipelines, which label is which class, and the fitted model in the command line."""

import pickle
import re

import numpy as np
import pytest

pytest.importorskip("vostek._core", reason="vostek._core is not built")

from sklearn.datasets import load_breast_cancer  # noqa: E402
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

import vostek  # noqa: E402
from conftest import plain_classifier, run_tool, sample_lines, standard_network  # noqa: E402
from vostek.sklearn import VostekClassifier  # noqa: E402


@parametrize_with_checks([VostekClassifier(epochs=100)])
def test_scikit_learn_checks(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def cancer():
    """A quarter of the breast cancer data, every fourth row: small and quick."""
    X, y = load_breast_cancer(return_X_y=True)
    return X[::4], y[::4]


def test_cross_validation_grid_search_and_a_pipeline(cancer):
    X, y = cancer
    cv = StratifiedKFold(3, shuffle=True, random_state=0)
    model = VostekClassifier(epochs=300, random_state=5)
    accuracy = cross_val_score(model, X, y, cv=cv)
    assert accuracy.mean() > 0.85
    auc = cross_val_score(model, X, y, cv=cv, scoring="roc_auc")
    assert auc.mean() > 0.9
    grid = GridSearchCV(model, {"hidden": [(3,), (8,)], "mutation": [5, 50]}, cv=cv).fit(X, y)
    assert grid.best_score_ > 0.85 and set(grid.best_params_) == {"hidden", "mutation"}
    piped = cross_val_score(make_pipeline(StandardScaler(), model), X, y, cv=cv)
    # minmax over standardized features is minmax over the features: nearly the same
    # runs (the coefficients round differently, and a run follows every bit).
    assert abs(piped.mean() - accuracy.mean()) < 0.03


def test_the_second_class_is_class_1_and_random_state_is_the_seed(cancer):
    X, y = cancer
    labels = np.where(y == 1, "benign", "malignant")
    model = plain_classifier(hidden=(4,), epochs=60, n_runs=1, random_state=1234).fit(X, labels)
    assert list(model.classes_) == ["benign", "malignant"] and model.n_features_in_ == 30
    # "malignant", the second class, is the tool's class 1 (X1): the run of train.
    X32 = np.float32(X)
    # The default normalization "standard": its coefficients in the network, no method of the tool's.
    run = vostek.train(X32[labels == "malignant"], X32[labels == "benign"],
                       standard_network([30, 4, 1], X32), 60, population=30, mutation=5, normalization=0,
                       tolerance=0.01, seed=1234)
    assert model.network_.to_text() == run.network.to_text()
    assert model.training_result_.history == run.history
    outputs = run.network.predict(X32)
    assert list(model.predict(X)) == list(np.where(outputs > 0.5, "malignant", "benign"))
    assert np.array_equal(model.decision_function(X), np.float64(outputs) - 0.5)
    proba = model.predict_proba(X)
    assert np.allclose(proba.sum(axis=1), 1) and np.array_equal(proba[:, 1], np.float64(outputs))


@pytest.mark.parametrize("threshold", [0.3, 0.5, 0.8])
def test_probabilities_keep_the_side_of_the_threshold(cancer, threshold):
    X, y = cancer
    model = VostekClassifier(hidden=(4,), epochs=60, threshold=threshold, random_state=2).fit(X, y)
    proba = model.predict_proba(X)
    decision = model.decision_function(X)
    assert list(model.classes_[np.argmax(proba, axis=1)]) == list(model.predict(X))
    assert list(decision > 0) == list(model.predict(X) == 1)
    order = np.argsort(decision, kind="stable")
    assert np.all(np.diff(proba[order, 1]) >= 0)
    assert np.all((proba >= 0) & (proba <= 1))


def test_validation_fraction_predicts_with_the_best_validation_network(cancer):
    X, y = cancer
    model = VostekClassifier(hidden=(4,), epochs=80, validation_fraction=0.25, random_state=3)
    model.fit(X, y)
    result = model.training_result_
    assert result.best_network is not None
    assert model.network_.to_text() == result.best_network.to_text()
    validation = result.reports["final"]["validation"]
    held = round(0.25 * np.sum(y == 1)) + round(0.25 * np.sum(y == 0))
    assert validation.class1 + validation.class2 == held
    with pytest.raises(ValueError, match="validation_fraction"):
        VostekClassifier(validation_fraction=1.0).fit(X, y)


def test_pickled_model_predicts_the_same(cancer):
    X, y = cancer
    model = VostekClassifier(hidden=(4,), epochs=40, random_state=4).fit(X, y)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(model, protocol=protocol))
        assert np.array_equal(again.decision_function(X), model.decision_function(X)), protocol
        assert again.get_params() == model.get_params()


def test_refusals(cancer):
    X, y = cancer
    with pytest.raises(ValueError, match="two-class classifier: y has 3 classes"):
        VostekClassifier(epochs=5).fit(X, y + (np.arange(len(y)) % 3 == 0))
    with pytest.raises(ValueError, match="float32 range"):
        VostekClassifier(epochs=5).fit(np.full((4, 2), 1e39), [0, 1, 0, 1])
    with pytest.raises(ValueError, match="'random_state' parameter"):
        VostekClassifier(epochs=5, random_state=-1).fit(X, y)


def test_the_fitted_model_classifies_alike_in_the_command_line(cancer, tmp_path, tool):
    X, y = cancer
    model = plain_classifier(hidden=(5,), epochs=100, n_runs=1, random_state=6).fit(X, y)  # one network
    model.network_.save(tmp_path / "net.nn")
    # Labels of the tool: the second class (1 here) is class 1, the first is class 2.
    vostek.save_list(tmp_path / "all.lst", X, np.where(y == model.classes_[1], 1, 2), base=tmp_path)
    status, out = run_tool(tool, ["r", "net.nn", "all.lst"], tmp_path)
    assert status == 0, out
    lines = sample_lines(out)
    outputs = model.network_.predict(np.float32(X))
    assert [l[1] for l in lines] == ["%f" % o for o in outputs]
    assert [model.classes_[2 - int(l[2])] for l in lines] == list(model.predict(X))
    correct = sum(l[3] == "+" for l in lines)
    assert "      accuracy: %.2f" % (np.float32(correct) / np.float32(len(y)) * np.float32(100)) in out
    assert correct == round(model.score(X, y) * len(y))


def test_standard_centres_each_input_and_the_saved_network_carries_it(cancer, tmp_path):
    X, y = cancer
    X = np.c_[X, np.full(len(X), 7.0)]  # a column that does not vary
    model = plain_classifier(hidden=(4,), epochs=40, n_runs=1, normalization="standard", input_scale=0.2,
                             random_state=8).fit(X, y)
    # The run of train on a network that holds these coefficients, without a method of the tool's.
    X32 = np.float32(X)
    run = vostek.train(X32[y == 1], X32[y == 0], standard_network([31, 4, 1], X32, 0.2), 40, population=30,
                       mutation=5, normalization=0, tolerance=0.01, seed=8)
    assert model.network_.to_text() == run.network.to_text() and model.training_result_.history == run.history
    # With a validation fraction the statistics are those of the rows it trains on.
    held_out = plain_classifier(hidden=(4,), epochs=5, n_runs=1, normalization="standard", validation_fraction=0.3,
                                random_state=8).fit(X, y)
    keep, _ = plain_classifier(validation_fraction=0.3, random_state=8)._validation_split(y == 1)
    expected = standard_network([31, 4, 1], X32[keep], 0.03)
    # (A run takes its network as the file gives it back: the coefficients to six decimals.)
    trained, everything = held_out.training_result_.network, standard_network([31, 4, 1], X32, 0.03)
    assert np.allclose(trained.shifts, expected.shifts, rtol=0, atol=5e-7)
    assert np.allclose(trained.scales, expected.scales, rtol=0, atol=5e-7)
    assert not np.allclose(trained.shifts, everything.shifts, rtol=0, atol=1e-4)
    network = model.network_
    inputs = (np.float32(X) + network.shifts) * network.scales  # what the input neurons give
    assert np.allclose(np.float64(inputs).mean(axis=0), 0, atol=1e-4)  # float32 sums of values near 1000
    assert np.allclose(np.float64(inputs[:, :-1]).std(axis=0), 0.2, rtol=1e-3)
    assert network.scales[-1] == np.float32(0.2) and np.all(inputs[:, -1] == 0)
    # The coefficients travel with the network: loaded back, it classifies as the estimator does.
    network.save(str(tmp_path / "net.nn"))
    loaded = vostek.Network.load(str(tmp_path / "net.nn"))
    outputs = loaded.predict(np.float32(X))
    assert np.allclose(outputs, model.decision_function(X) + 0.5, atol=1e-5)
    # input_scale is the spread of "standard" alone: the tool's methods ignore it.
    minmax = [plain_classifier(hidden=(4,), epochs=20, n_runs=1, normalization="minmax", input_scale=s,
                               random_state=8).fit(X, y).network_.to_text() for s in (0.05, 3.0)]
    assert minmax[0] == minmax[1]


def test_a_notebook_shows_the_parameters_and_once_fitted_the_fit(cancer):
    from sklearn import config_context
    from sklearn.utils import estimator_html_repr

    X, y = cancer
    model = VostekClassifier(epochs=60, n_runs=2, validation_fraction=0.25, pos_label=0, random_state=3)
    ids = lambda page: re.sub(r"sk-(container-)?(estimator-)?id-\d+", "id", page)  # noqa: E731 (a counter)
    assert ids(model._repr_html_()) == ids(estimator_html_repr(model))
    model.fit(X, y)
    page = model._repr_html_()
    assert ids(model._repr_mimebundle_()["text/html"]) == ids(page)
    summary = page[page.index('<div class="vostek-summary">'):]
    cells = dict(re.findall(r"<th [^>]*>([^<]*)</th><td [^>]*>([^<]*)</td>", summary))
    assert cells["classes (positive first)"] == "0, 1" and cells["inputs"] == str(X.shape[1])
    assert cells["network"] == "%d 20 1" % X.shape[1] and cells["runs"] == "2"
    assert cells["epoch of the network that predicts (run 0)"] == str(model.best_iteration_)
    assert cells["best training fitness, last epoch (run 0)"] == "%.4f" % model.fitness_curve_[-1]
    validation = model.training_result_.reports["best"]["validation"]
    assert "<td %s>%.2f</td>" % (re.search(r"<td (style=\"[^\"]*\")>", summary).group(1),
                                 validation.statistics.accuracy) in summary
    with config_context(display="text"):
        assert not hasattr(model, "_repr_html_")  # scikit-learn's convention: text only
