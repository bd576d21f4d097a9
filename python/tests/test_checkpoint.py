"""Checkpoints in Python: vostek.train stopped and continued (from a result's bytes
or a file) gives what the run never stopped gives, refuses another run's
checkpoint with what differs, and the estimator's warm_start goes on the same way."""

import numpy as np
import pytest

import vostek
from conftest import plain_classifier


def data(seed=1):
    rng = np.random.default_rng(seed)
    return rng.normal(1.0, 1.0, (40, 4)), rng.normal(0.0, 1.0, (40, 4))


SETTINGS = dict(population=10, mutation=5, tolerance=0.0, validation="carve", seed=7, normalization="zscore",
                threads=2)


def run(X1, X2, epochs, **more):
    return vostek.train(X1, X2, vostek.Network.from_sizes([4, 3, 1]), epochs, **dict(SETTINGS, **more))


def figures(result):
    weights = [result.network.weights.tolist()]
    if result.best_network is not None:
        weights.append(result.best_network.weights.tolist())
    return weights


def test_a_stopped_run_goes_on_as_if_never_stopped(tmp_path):
    X1, X2 = data()
    whole = run(X1, X2, 30)
    assert whole.epochs_done == 30 and whole.checkpoint
    # Stopped by on_epoch, then on from the result's bytes.
    first = run(X1, X2, 30, on_epoch=lambda e: e.epoch < 11)
    assert (first.ended, first.epochs_done) == ("stopped", 11)
    rest = run(X1, X2, 30, resume=first.checkpoint)
    assert first.history + rest.history == whole.history
    assert figures(rest) == figures(whole) and rest.reports == whole.reports and rest.seed == whole.seed
    # A file every 8 epochs of a run of 16, trained further from the file.
    path = tmp_path / "run.checkpoint"
    short = run(X1, X2, 16, checkpoint=path, checkpoint_every=8)
    further = run(X1, X2, 30, resume=path)
    assert short.history + further.history == whole.history and figures(further) == figures(whole)


def test_another_runs_checkpoint_is_refused_with_what_differs():
    X1, X2 = data()
    made = run(X1, X2, 5).checkpoint
    other = X1.copy()
    other[3, 2] += 0.25
    with pytest.raises(ValueError, match="other sample values"):
        run(other, X2, 10, resume=made)
    with pytest.raises(ValueError, match="population 10, not 12"):
        run(X1, X2, 10, resume=made, population=12)
    with pytest.raises(ValueError, match="5 epochs done"):
        run(X1, X2, 5, resume=made)
    for damaged in (made[:-1], made[:100], made[:20] + b"x" + made[21:]):
        with pytest.raises(ValueError, match="not a whole checkpoint"):
            run(X1, X2, 10, resume=damaged)


def test_warm_start_goes_on_from_the_previous_fit():
    X1, X2 = data(4)
    X = np.vstack([X1, X2])
    y = np.array([1] * len(X1) + [0] * len(X2))
    params = dict(n_runs=2, tolerance=0.0, random_state=3, validation_fraction=0.25)
    whole = plain_classifier(epochs=24, **params).fit(X, y)
    warm = plain_classifier(epochs=10, warm_start=True, **params).fit(X, y)
    warm.set_params(epochs=14).fit(X, y)
    assert [r.epochs_done for r in warm.training_results_] == [24, 24]
    for a, b in zip(warm.networks_, whole.networks_):
        assert a.weights.tolist() == b.weights.tolist()
    np.testing.assert_array_equal(warm.predict_proba(X), whole.predict_proba(X))
    # Other data are refused, saying what differs.
    with pytest.raises(ValueError, match="checkpoint \\(bytes\\) was made by another run: other "):
        warm.fit(X[::-1], y[::-1])
