"""What the estimator takes from its held-out share: the choice among candidates
(chosen_params_), the threshold and the calibration of predict_proba (decisions
unchanged); fresh seeds for random_state=None; a lean pickle."""

import pickle

import numpy as np
import pytest

pytest.importorskip("vostek._core", reason="vostek._core is not built")

from sklearn.datasets import make_circles  # noqa: E402

from vostek.sklearn import VostekClassifier, _balanced_score, _evidence, best_threshold  # noqa: E402

QUICK = dict(hidden=(6,), epochs=60, n_runs=2, population=12, holdout=0.2)


@pytest.fixture(scope="module")
def circles():
    return make_circles(400, noise=0.08, factor=0.5, random_state=1)


@pytest.fixture(scope="module")
def line():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(300, 4))
    return X, (X[:, 0] + 0.5 * X[:, 1] + rng.normal(0, 0.3, 300) > 0).astype(int)


SCALES = [{"input_scale": 0.03}, {"input_scale": 1.0}]


def test_auto_is_the_command_lines_operators_and_step_mutation_near_linear_and_not():
    model = VostekClassifier(epochs=400, n_runs=8)
    step = dict(mutation_operator="step", step_rule="one_fifth", mutation=1, n_runs=2, epochs=1600)
    assert model._candidate_list(True) == [dict(input_scale=0.03, mutation_operator="bitflip", step_rule="fixed"),
                                           dict(step, input_scale=0.03), dict(step, input_scale=1.0)]
    assert VostekClassifier(epochs=-1, n_runs=3)._candidate_list(True)[2]["n_runs"] == 1
    assert VostekClassifier(normalization="minmax")._candidate_list(True) == [{}]  # input_scale is standard's


def test_the_candidate_that_scores_best_on_the_held_out_share_is_chosen(circles):
    X, y = circles
    model = VostekClassifier(random_state=4, candidates=SCALES, **QUICK).fit(X, y)
    assert model.chosen_params_ == {"input_scale": 1.0}  # rings need the nonlinear start
    assert len(model.candidate_scores_) == 2 and np.argmax(model.candidate_scores_) == 1
    # The choice is the run of that candidate alone, on the same rows and seeds.
    alone = VostekClassifier(random_state=4, candidates=[{"input_scale": 1.0}], **QUICK).fit(X, y)
    assert [n.to_text() for n in alone.networks_] == [n.to_text() for n in model.networks_]
    assert alone.chosen_params_ == {"input_scale": 1.0} and alone.candidate_scores_ is None
    # No held-out share: no choice, the first candidate.
    assert VostekClassifier(random_state=4, candidates=SCALES, **dict(QUICK, holdout=0.0)).fit(X, y).chosen_params_ == {
        "input_scale": 0.03}
    assert VostekClassifier(random_state=4, candidates=None, **QUICK).fit(X, y).chosen_params_ == {}
    with pytest.raises(ValueError, match="candidates"):
        VostekClassifier(candidates=[{"holdout": 0.5}], **QUICK).fit(X, y)
    with pytest.raises(ValueError, match="candidates"):
        VostekClassifier(candidates=[{"widht": 3}], **QUICK).fit(X, y)


def test_a_race_winner_is_the_run_that_never_stopped(circles):
    """The race stops every candidate at a quarter of its epochs; the one chosen goes
    on from its checkpoints to the very networks (and stop) of a run never stopped."""
    X, y = circles
    quick = dict(QUICK, epochs=200, tolerance=0.0, n_iter_no_change=20, improvement_tol=0.01, refit=False)
    raced = VostekClassifier(random_state=4, candidates=SCALES, **quick).fit(X, y)
    straight = VostekClassifier(random_state=4, candidates=SCALES, race=0.0, **quick).fit(X, y)
    assert raced.chosen_params_ == straight.chosen_params_ == {"input_scale": 1.0}
    assert [n.to_text() for n in raced.networks_] == [n.to_text() for n in straight.networks_]
    assert raced.n_iters_ == straight.n_iters_ and any(n < 200 for n in raced.n_iters_)  # some stopped on their own
    assert np.array_equal(raced.fitness_curve_, straight.fitness_curve_)
    assert [r.history for r in raced.training_results_] == [r.history for r in straight.training_results_]
    assert raced._race_epochs({}) == 50 and VostekClassifier(epochs=-1)._race_epochs({}) is None


# McNemar's statistic of the score's rows: (decisions of base, of other, truth, balance, z).
EVIDENCE = [
    ([1, 0, 0, 0], [1, 1, 0, 0], [1, 1, 0, 0], 0.0, 1.0),       # one row won
    ([0, 0, 0, 0], [1, 1, 1, 0], [1, 1, 0, 0], 0.0, 3 ** -0.5),  # two won, one lost: 1 / sqrt(3)
    ([1, 0, 0, 0], [1, 0, 0, 0], [1, 1, 0, 0], 0.0, 0.0),       # the same decisions
    # Balanced accuracy alone: the one positive weighs 1/2, each of four negatives 1/8.
    ([0, 0, 0, 0, 0], [1, 0, 0, 0, 1], [1, 0, 0, 0, 0], 1.0, (0.5 - 0.125) / np.hypot(0.5, 0.125)),
]


@pytest.mark.parametrize("base, other, truth, balance, z", EVIDENCE)
def test_evidence_is_mcnemars_statistic_of_the_score(base, other, truth, balance, z):
    got = _evidence(np.array(base, bool), np.array(other, bool), np.array(truth, bool), balance)
    assert got == pytest.approx(z)


def test_a_moved_threshold_and_another_candidate_need_evidence(line):
    X, y = line
    y = np.where(np.arange(len(y)) % 3 == 0, y, 0)  # imbalanced: the cut moves towards the positives
    for evidence in (0.0, 2.0, 1e9):
        model = VostekClassifier(random_state=5, candidates=None, refit=False, evidence=evidence, **QUICK).fit(X, y)
        rows = held_out(model, X, y)
        outputs = model._network_outputs(np.float32(X[rows]))
        found = best_threshold(outputs, y[rows] == 1, -1, None, model.balance)
        z = _evidence(outputs > 0.5, outputs > found, y[rows] == 1, model.balance)
        assert model.threshold_ == (found if z > evidence else np.float32(0.5))
    # Candidates: the first, unless another beats it by more than the evidence.
    X, y = make_circles(400, noise=0.08, factor=0.5, random_state=1)
    first = VostekClassifier(random_state=4, candidates=SCALES, evidence=1e9, **QUICK).fit(X, y)
    assert first.chosen_params_ == {"input_scale": 0.03} and np.argmax(first.candidate_scores_) == 1


def held_out(model, X, y):
    rng = model._split_generator(model.seed_)
    keep, _ = model._validation_split(y == 1, rng)
    _, rows = model._share_split(y == 1, keep, model.holdout, rng, "holdout")
    return rows


@pytest.mark.parametrize("balance", [0.0, 0.25, 1.0])
def test_threshold_balanced_weighs_accuracy_and_balanced_accuracy_on_the_held_out_share(line, balance):
    X, y = line
    model = VostekClassifier(random_state=5, threshold="balanced", balance=balance, candidates=None, refit=False,
                             evidence=0.0, **QUICK).fit(X, y)
    rows = held_out(model, X, y)
    outputs = model._network_outputs(np.float32(X[rows]))
    assert model.threshold_ == best_threshold(outputs, y[rows] == 1, -1, None, balance)
    # No cut scores better on that share.
    best = _balanced_score(outputs > model.threshold_, y[rows] == 1, balance)
    for cut in np.unique(outputs):
        assert _balanced_score(outputs > cut, y[rows] == 1, balance) <= best + 1e-12


@pytest.mark.parametrize("method", ["sigmoid", "isotonic"])
def test_calibrated_probabilities_keep_the_decisions(line, method):
    X, y = line
    model = VostekClassifier(random_state=6, calibration=method, threshold="balanced", candidates=None,
                             **QUICK).fit(X, y)
    assert model.calibrator_[0] == method
    p = model.predict_proba(X)
    assert np.allclose(p.sum(axis=1), 1.0) and np.all((p >= 0) & (p <= 1))
    outputs = model._network_outputs(np.float32(X))
    assert np.array_equal(p[:, 1] > 0.5, outputs > model.threshold_)
    assert np.array_equal(model.classes_[np.argmax(p, axis=1)], model.predict(X))
    # Calibrated on the held-out share: its log loss is no worse than the raw mapping's.
    raw = VostekClassifier(random_state=6, calibration=None, threshold="balanced", candidates=None, **QUICK).fit(X, y)
    rows = held_out(model, X, y)

    def log_loss(q):
        q = np.clip(q[rows, 1], 1e-9, 1 - 1e-9)
        return -np.mean(np.where(y[rows] == 1, np.log(q), np.log(1 - q)))

    assert log_loss(p) <= log_loss(raw.predict_proba(X)) + 1e-9
    if method == "sigmoid":
        a = model.calibrator_[1]
        d = np.log(np.clip(outputs, 1e-7, 1 - 1e-7) / (1 - np.clip(outputs, 1e-7, 1 - 1e-7)))
        t = np.log(model.threshold_ / (1 - model.threshold_))
        assert np.allclose(p[:, 1], 1 / (1 + np.exp(-a * (d - t))))


def test_random_state_none_draws_a_fresh_seed_and_an_int_keeps_the_run(line):
    X, y = line
    a = VostekClassifier(**QUICK).fit(X, y)
    b = VostekClassifier(**QUICK).fit(X, y)
    assert a.seed_ != b.seed_
    assert [n.to_text() for n in a.networks_] != [n.to_text() for n in b.networks_]
    again = VostekClassifier(random_state=a.seed_, **QUICK).fit(X, y)
    assert [n.to_text() for n in again.networks_] == [n.to_text() for n in a.networks_]


def test_the_pickle_keeps_what_predicts_and_the_history_on_request(line):
    X, y = line
    model = VostekClassifier(random_state=7, **QUICK).fit(X, y)
    lean = pickle.dumps(model)
    full = pickle.dumps(VostekClassifier(random_state=7, keep_history=True, **QUICK).fit(X, y))
    assert len(lean) < len(full) / 2
    again = pickle.loads(lean)
    assert np.array_equal(again.predict_proba(X), model.predict_proba(X))
    assert again.n_iters_ == model.n_iters_ and again.training_result_.history == []
    assert np.array_equal(again.fitness_curve_, model.fitness_curve_)
    assert model.training_result_.history  # the fitted object keeps it
    assert pickle.loads(full).training_result_.history


def test_every_runs_epochs_and_the_stop_on_stagnation(line):
    X, y = line
    model = VostekClassifier(random_state=8, hidden=(4,), epochs=3000, n_runs=3, n_iter_no_change=30,
                             improvement_tol=0.0, tolerance=0.0, candidates=None, holdout=0.2).fit(X, y)
    assert len(model.n_iters_) == 3 and model.n_iter_ == model.n_iters_[0]
    assert all(n < 3000 for n in model.n_iters_)
    for result, n in zip(model.training_results_, model.n_iters_):
        assert result.ended == "stopped" and len(result.history) == n
        fitness = [e.best_fitness for e in result.history]
        assert n - (int(np.argmax(fitness)) + 1) == 30  # the last rise was 30 epochs before the end
