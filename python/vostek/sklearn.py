"""A scikit-learn estimator over the tool's training run: VostekClassifier."""

import contextlib
import numbers
import threading
from concurrent.futures import ThreadPoolExecutor, wait
from numbers import Integral, Real

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.class_weight import compute_sample_weight
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import _check_sample_weight, check_is_fitted, check_random_state

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier: the estimator's own method
    _validate_data = None

# Parameters are checked by their constraints alone (scikit-learn 1.2 and later,
# which the package requires).
from sklearn.utils._param_validation import Interval, InvalidParameterError, Options, StrOptions

from . import _core, report_html
from ._options import FITNESS_NAMES, NORMALIZATION_NAMES, fitness_code, normalization_code, thread_count
from .training import epoch_text, train

_INT32 = 2 ** 31 - 1
# input_scale: a scale float32 holds as a normal number (smaller ones are stored as 0
# or lose their precision, larger ones as inf).
_SCALE_RANGE = (float(np.finfo(np.float32).tiny), float(np.finfo(np.float32).max))
# Run k of an ensemble takes the seed (seed + k * _SEED_STEP) mod 2**32: run 0 the
# estimator's own, the others spread over the generator's states (neighbouring
# seeds would give nearly the same first draw).
_SEED_STEP = 0x9E3779B9
# The estimator's own normalization, beside the engine's methods: each input centred
# on its training mean and scaled to a standard deviation of input_scale.
_STANDARD = "standard"

__all__ = ["VostekClassifier"]

# The estimator's own messages, worded here once.
_TEXT = {
    "weight not finite": "sample_weight is %r: a weight must be a finite number, 0 or more",
    "weights overflow": "%s: the product of a sample's weight and its class's weight is beyond the "
                        "float64 range",
    "weights beyond float32": "%s: the weights' ratios cannot be kept: scaled to a mean of 1, the smallest "
                              "nonzero weight is %.3g, below float32's normal range (1.18e-38) that the "
                              "engine's weights are in",
    "auto without outputs": "threshold=\"%s\" has no output to choose a threshold from: every output of "
                            "the network on the %s set is NaN",
}


class _Rule(Options):
    """A constraint that a rule decides, for what Interval and StrOptions cannot
    say; scikit-learn's message names it by its text."""

    def __init__(self, rule, text):
        super().__init__(object, set())
        self.rule, self.text = rule, text

    def is_satisfied_by(self, val):
        return self.rule(val)

    def __str__(self):
        return self.text


def _count(value, low, high):
    return isinstance(value, Integral) and not isinstance(value, bool) and low <= value <= high


def _hidden(value):
    sizes = (value,) if isinstance(value, Integral) and not isinstance(value, bool) else value
    return isinstance(sizes, (tuple, list)) and all(_count(size, 1, _INT32) for size in sizes)


def _candidates(value):
    """A list (or tuple) of dicts whose keys are parameters of the estimator."""
    names = set(VostekClassifier().get_params()) - {"candidates", "holdout", "race"}
    return isinstance(value, (list, tuple)) and all(isinstance(c, dict) and set(c) <= names for c in value)


def _constraints():
    """The parameters' constraints, in scikit-learn's terms: every parameter is checked here."""
    return {
        "hidden": [_Rule(_hidden, "an int in the range [1, 2147483647] or a tuple or list of them")],
        "epochs": [Interval(Integral, -_INT32 - 1, _INT32, closed="both")],
        "population": [Interval(Integral, 2, _INT32, closed="both")],
        "crossover": [Interval(Integral, 1, _INT32, closed="both")],
        "mutation": [Interval(Integral, 1, _INT32, closed="both")],
        "normalization": [Interval(Integral, 0, 5, closed="both"),
                          StrOptions(set(NORMALIZATION_NAMES) | {_STANDARD})],
        "input_scale": [Interval(Real, *_SCALE_RANGE, closed="both")],
        "fitness": [Interval(Integral, 0, 8, closed="both"), StrOptions(set(FITNESS_NAMES))],
        "threshold": [Interval(Real, 0, 1, closed="neither"), StrOptions({"auto", "balanced"})],
        "n_iter_no_change": [Interval(Integral, 1, None, closed="left"), None],
        "tolerance": [Interval(Real, 0, 1, closed="both")],
        "validation_fraction": [Interval(Real, 0, 1, closed="left")],
        "class_weight": [StrOptions({"balanced"}), dict, None],
        "n_runs": [_Rule(lambda v: _count(v, 1, float("inf")), "an int in the range [1, inf)")],
        "pos_label": [Real, str, "boolean", None],
        "n_jobs": [_Rule(lambda v: v is None or (isinstance(v, Integral) and not isinstance(v, bool) and v != 0),
                         "None, -1 (every processor) or another nonzero int")],
        "verbose": ["verbose"],
        "random_state": [_Rule(lambda v: v is None or isinstance(v, np.random.RandomState)
                               or _count(v, 0, 2 ** 32 - 1),
                               "an int in the range [0, 4294967295] (a 32-bit clock value), an instance of "
                               "'numpy.random.mtrand.RandomState' or None")],
        "selection": [StrOptions({"roulette", "tournament"})],
        "tournament_size": [Interval(Integral, 2, _INT32, closed="both")],
        "elitism": [Interval(Integral, 0, _INT32, closed="both")],
        "crossover_operator": [StrOptions({"cuts", "uniform"})],
        "mutation_operator": [StrOptions({"bitflip", "step"})],
        "step_size": [Interval(Real, 0, _SCALE_RANGE[1], closed="right")],
        "step_rule": [StrOptions({"fixed", "self_adaptive", "one_fifth"})],
        "stagnation": [StrOptions({"none", "grow", "restart"})],
        "patience": [Interval(Integral, 1, _INT32, closed="both")],
        "growth_limit": [Interval(Integral, 1, _INT32, closed="both")],
        "holdout": [Interval(Real, 0, 1, closed="left")],
        "candidates": [StrOptions({"auto"}), None,
                       _Rule(_candidates, "\"auto\", None or a list of dicts of the estimator's parameters "
                                          "(but candidates and holdout)")],
        "calibration": [StrOptions({"sigmoid", "isotonic"}), None],
        "keep_history": ["boolean"],
        "warm_start": ["boolean"],
        "balance": [Interval(Real, 0, 1, closed="both")],
        "refit": ["boolean"],
        "race": [Interval(Real, 0, 1, closed="both")],
        "evidence": [Interval(Real, 0, None, closed="left")],
        "improvement_tol": [Interval(Real, 0, None, closed="left")],
    }


def _refuse(name, allowed, value):
    """Raises the error scikit-learn raises for a parameter outside its constraints."""
    raise InvalidParameterError("The %r parameter of VostekClassifier must be %s. Got %r instead."
                                % (name, allowed, value))


def _measure(fitness, tp, fp, tn, fn, balance=0.5):
    """The fitness measure of these counts (arrays), from the ratios as the engine
    defines them (each 0 when its guard fails); accuracy for 1/mse."""
    with np.errstate(divide="ignore", invalid="ignore"):
        se = np.where(tp > 0, tp / (tp + fn), 0.0)
        sp = np.where(tn > 0, tn / (tn + fp), 0.0)
        ppv = np.where(tp > 0, tp / (tp + fp), 0.0)
        npv = np.where(tn > 0, tn / (tn + fn), 0.0)
        acc = (tp + tn) / (tp + tn + fp + fn)

        def f(beta2):
            return np.where((se > 0) & (ppv > 0), (1 + beta2) * se * ppv / (se + beta2 * ppv), 0.0)

        return {-1: lambda: (1 - balance) * acc + balance * (se + sp) / 2,
                2: lambda: np.sqrt(se * sp), 3: lambda: np.sqrt(se * ppv), 4: lambda: np.cbrt(se * sp * acc),
                5: lambda: (se * sp * ppv * npv * acc) ** 0.2, 6: lambda: f(1.0), 7: lambda: f(2.25),
                8: lambda: f(9.0)}.get(fitness, lambda: acc)()


def best_threshold(outputs, positive, fitness, weights=None, balance=0.5):
    """Returns the threshold (float32, strictly between 0 and 1) at which outputs >
    threshold scores best on the fitness measure against the truth `positive`
    (accuracy for 1/mse), each sample counted with its weight (1 without
    weights): a midpoint between two neighbouring outputs, the nearest to 0.5 of
    equally good ones. A NaN output takes no part in the cuts; it counts on the
    negative side of each, as predict puts it. Raises ValueError when every output
    is NaN."""
    outputs = np.asarray(outputs, dtype=np.float32)
    positive = np.asarray(positive, dtype=bool)
    weights = np.ones(len(outputs)) if weights is None else np.asarray(weights, dtype=np.float64)
    number = ~np.isnan(outputs)
    values = np.unique(outputs[number])
    if len(values) == 0:
        raise ValueError("every output is NaN: no threshold to choose")
    # Each cut puts the outputs above it on the positive side: below the smallest,
    # then between each two neighbours, then above the largest.
    cuts = np.concatenate([[values[0] / 2], (values[:-1] + values[1:]) / 2, [(values[-1] + 1) / 2]])
    cuts = np.clip(cuts.astype(np.float32), np.nextafter(np.float32(0), np.float32(1)),
                   np.nextafter(np.float32(1), np.float32(0)))

    def above(members):
        """The weight of the members' outputs above each cut, and their whole weight."""
        counted = members & number
        order = np.argsort(outputs[counted], kind="stable")
        values, below = outputs[counted][order], np.concatenate([[0.0], np.cumsum(weights[counted][order])])
        return (below[-1] - below[np.searchsorted(values, cuts, side="right")],
                below[-1] + np.sum(weights[members & ~number]))

    tp, positives = above(positive)
    fp, negatives = above(~positive)
    scores = _measure(fitness, tp, fp, negatives - fp, positives - tp, balance)
    best = np.flatnonzero(scores == scores.max())
    return cuts[best[np.argmin(np.abs(cuts[best].astype(np.float64) - 0.5))]]


# best_threshold's measure for threshold="balanced": the mean of accuracy and balanced accuracy.
_BALANCED = -1


def _balanced_score(called, positive, balance=0.5):
    """(1 - balance) * accuracy + balance * balanced accuracy of the decisions `called`."""
    called, positive = np.asarray(called, dtype=bool), np.asarray(positive, dtype=bool)
    se = np.mean(called[positive]) if positive.any() else 0.0
    sp = np.mean(~called[~positive]) if (~positive).any() else 0.0
    return (1 - balance) * np.mean(called == positive) + balance * (se + sp) / 2


def _evidence(base, other, positive, balance=0.5):
    """How far the decisions `other` score above `base` on _balanced_score, in
    standard errors of that difference (McNemar's statistic, each row weighed by
    its share of the score): the rows where the two agree count for neither; 0
    when they agree everywhere."""
    base, other, positive = (np.asarray(v, dtype=bool) for v in (base, other, positive))
    count = np.where(positive, positive.sum(), (~positive).sum()).astype(np.float64)
    weight = (1 - balance) / len(positive) + balance / (2 * count)
    gain = weight * ((other == positive).astype(np.float64) - (base == positive))
    spread = np.sqrt(np.sum(gain ** 2))
    return float(np.sum(gain) / spread) if spread > 0 else 0.0


def _logit_distance(outputs, threshold):
    """logit(output) - logit(threshold), the outputs held inside (0, 1)."""
    o = np.clip(np.asarray(outputs, dtype=np.float64), 1e-7, 1 - 1e-7)
    t = min(max(float(threshold), 1e-7), 1 - 1e-7)
    return np.log(o / (1 - o)) - np.log(t / (1 - t))


def _fit_calibrator(method, outputs, positive, threshold):
    """The calibration of held-out outputs: ("sigmoid", a) with a >= 0 minimizing the
    log loss of 1 / (1 + exp(-a * _logit_distance)), or ("isotonic", the fitted
    IsotonicRegression). NaN outputs take no part."""
    number = ~np.isnan(outputs)
    outputs, positive = np.asarray(outputs, dtype=np.float64)[number], np.asarray(positive, dtype=bool)[number]
    if method == "isotonic":
        from sklearn.isotonic import IsotonicRegression
        return ("isotonic", IsotonicRegression(y_min=0.0, y_max=1.0, out_of_bounds="clip").fit(outputs, positive))
    from scipy.optimize import minimize_scalar
    d = _logit_distance(outputs, threshold)

    def loss(a):
        z = a * d
        # log(1 + exp(-z)) for the positives, log(1 + exp(z)) for the others.
        return np.sum(np.logaddexp(0.0, np.where(positive, -z, z)))

    found = minimize_scalar(loss, bounds=(0.0, 50.0), method="bounded")
    return ("sigmoid", float(found.x))


def _calibrated(calibrator, outputs, threshold):
    method, fitted = calibrator
    if method == "isotonic":
        return fitted.predict(np.nan_to_num(outputs, nan=0.0))
    with np.errstate(over="ignore"):
        return 1.0 / (1.0 + np.exp(-fitted * _logit_distance(outputs, threshold)))


def _without_history(result, keep_checkpoint=False):
    """A copy of a TrainingResult without its history and row lists (and its
    checkpoint, unless kept for a warm start)."""
    rebuild, (state,) = result.__reduce__()
    state = list(state)
    state[2] = []  # the history
    state[8:11] = [None, None, None]  # the training, validation and test rows
    if not keep_checkpoint:
        state[13] = None
    return rebuild(tuple(state))


def _joined(before, after):
    """The TrainingResult `after` (a run gone on from the checkpoint of `before`)
    with the history and the time of both, as the run never stopped would tell them."""
    rebuild, (state,) = after.__reduce__()
    state = list(state)
    state[2] = list(before.history) + list(state[2])  # the history
    state[6] = before.milliseconds + state[6]  # the time
    return rebuild(tuple(state))


class VostekClassifier(ClassifierMixin, BaseEstimator):
    """A two-class feed-forward network whose weights a genetic optimizer evolves:
    the training run of the tool (`vostek t`), as a scikit-learn classifier.

    The positive class is `pos_label` (default: the second of `classes_`, in sorted
    order): the tool's class 1, target output 0.9, the class that sensitivity, the
    predictive values and the F measures are about. The other is class 2, the
    negative class (target 0.1). A sample is the positive class when the network's
    output is strictly greater than `threshold`.

    Every parameter is checked when `fit` starts; one outside its range raises
    scikit-learn's InvalidParameterError (a ValueError) naming it.

    Parameters (the tool's own terms in brackets)
    ----------
    hidden : int or tuple of int, default (20,)
        Neurons of each hidden layer (each at least 1); the network is n_features,
        *hidden, 1, with the logistic sigmoid after every layer but the input. ()
        gives no hidden layer.
    epochs : int, default 400
        The most epochs to run [epochs] in each run; training may end sooner, by
        the stop rule (see tolerance) or n_iter_no_change. A negative count runs
        until the stop rule alone. With candidates="auto" the step candidates run
        four times as many. The defaults come from the wide sweep in
        docs/python.md (bench/wide_sweep.py).
    population : int, default 30
        Organisms the population is built around [population size]; at least 2.
        The command line's default is 50; 30 learned as well in the sweep, faster.
    crossover : int, default 2
        Crossover chance [crossover chance], at least 1: each gene vector of a child
        (one neuron's weights) takes a part from the second parent with a chance of
        1 in `crossover` (1: always).
    mutation : int, default 5
        Mutation chance [mutation chance], at least 1: 1 in `mutation` children gets
        bit flips in random genes. The command line's default is 1000; 5 learned
        better on every data set it was measured on (see docs/python.md).
    normalization : str or int, default "standard"
        Input normalization, by name or code: "standard" (each input centred on its
        training mean and scaled to a standard deviation of input_scale: the
        estimator computes the coefficients and stores them in the network, which
        then trains without a normalization of the tool's; the run takes them as
        the network file holds them, to six decimals), or the tool's own
        [normalization]: "none" (0), "minmax" (1: each input mapped to 0 ... 1 over
        the training set), "zscore" (2: shifted by its training minimum, divided by
        its standard deviation), "sigmoidal" (3, also "softmax": zscore through a
        sigmoid), "energy" (4: each sample divided by its length), "range_zscore"
        (5: each sample mapped to 0.1 ... 0.9, then zscore). The coefficients of
        "standard", 1, 2, 3 and 5 are stored in the network (the command line
        classifies with them); 4 and 5 are applied to each sample again at
        prediction. "minmax" learned better than "zscore" in every measurement, and
        "standard" at a small input_scale better than "minmax" on breast cancer and
        sonar, worse on ionosphere (see docs/python.md).
    input_scale : float, default 0.03
        With normalization="standard", the standard deviation each input is scaled
        to, within float32's normal range (1.18e-38 to 3.4e38); ignored by the other
        normalizations. Small inputs keep the
        hidden neurons' sums, under the initial weights of -1 ... 1, near the
        sigmoid's linear part: the network starts close to a linear model and
        bends only where the data make it. 0.03 to 0.1 learned best in the sweep
        (see docs/python.md), 1 (a plain standardization) no better than "minmax".
    fitness : str or int, default "mse"
        What the optimizer maximizes on the training set [fitness measure], by name
        or code: "mse" (0: 1/mse, the outputs' squared distance from the targets 0.9
        and 0.1), "accuracy" (1), "gmean" (2: sqrt(se*sp)), "fowlkes_mallows" (3:
        sqrt(se*ppv)), "gmean_acc" (4: cbrt(se*sp*acc)), "gmean_all" (5: the fifth
        root of se*sp*ppv*npv*acc), "f1" (6), "f1.5" (7), "f3" (8).
    threshold : float, "auto" or "balanced", default "balanced"
        Decision threshold [TH], strictly between 0 and 1: output > threshold is the
        positive class. Also the line the class means must straddle for a
        validation pass. "auto" trains with 0.5, then takes the threshold that
        maximizes the fitness measure (accuracy for "mse", which does not depend on
        it) on the held-out share's outputs, else the validation set's, else the
        training set's (see threshold_); "balanced" likewise maximizes (1 - balance)
        * accuracy + balance * balanced accuracy, so that on imbalanced data the
        minority class is predicted too.
    class_weight : "balanced", dict or None, default None
        Weights of the classes in the training fitness: {label: weight} (a label
        left out weighs 1), "balanced" (n_samples / (2 * the class's samples)) or
        None (each 1). They multiply sample_weight of fit.
    n_runs : int, default 8
        Independent training runs (an ensemble), at least 1 (with candidates="auto"
        the step candidates run a quarter as many, at least 1): run k takes the seed
        (seed + k * 0x9E3779B9) mod 2**32, run 0 the fit's seed (seed_), on the same data and the
        same validation split; predict, predict_proba and decision_function take
        the mean of their outputs, float32(sum of the outputs in float64, in run
        order, / n_runs). The runs go side by side on threads, sharing n_jobs'
        threads among them. network_ is run 0's network: what the command line
        (one network) runs is a model of n_runs=1.
    n_iter_no_change : int or None, default 150
        With a validation set (validation_fraction above 0), training stops once
        this many epochs have passed since the best validation pass (as "q" stops
        the command line); the network of that pass predicts. Without one, once
        this many epochs have passed since the best Organism's training fitness
        last rose by more than improvement_tol. None: no such stop.
    improvement_tol : float, default 0.02
        Without a validation set, the rise of the best training fitness that
        n_iter_no_change counts, relative to the last rise that counted (0 or more:
        0 counts any rise). With the 1/mse fitness the best Organism improves by a
        little almost every epoch long after the held-out accuracy has stopped
        rising; 0.02 ended the runs of the sweep's nonlinear sets sooner at no loss
        (see docs/python.md).
    tolerance : float, default 0.01
        The stop rule [error tolerance], 0 ... 1: training ends once the
        population's mean outputs on both classes have stayed within `tolerance` of
        0.9 and 0.1 for five epochs. The command line's default is 0.05, which often
        stops within a few dozen epochs; 0.02 trains longer and learned as well or
        better in every measurement, 0.01 longer still (see docs/python.md).
    validation_fraction : float, default 0.0
        Share of each class held out as the validation set [validation list], 0 up
        to 1: every epoch whose class means straddle `threshold` is scored on it,
        and the network of the best pass ("maxacur.nn") is the one that predicts. 0
        holds nothing out: the final network predicts.
    pos_label : label or None, default None
        The positive class (one of the labels of y); None: the second of `classes_`.
    n_jobs : int or None, default None
        The engine's threads. None: the limit set for the process when there is one
        (OMP_NUM_THREADS, which joblib's workers get, or a threadpoolctl limit),
        else every processor the process may run on; -1 all of those (-2 all but
        one, ...); a positive count. Results do not depend on it.
    verbose : int, default 0
        1: a line for each validation pass and one when training ends; 2: also the
        console's epoch lines.
    random_state : int, RandomState or None, default None
        The seed [the clock the tool reads]: an int from 0 to 2**32 - 1 gives the very
        run the command line makes under a clock frozen at that many seconds (with the
        same data in the same order); a RandomState draws one; None draws one from the
        operating system's entropy, as NumPy does, so two fits differ (seed_ tells it).
        It also draws the validation split and the held-out share.
    selection, tournament_size, elitism, crossover_operator, mutation_operator, step_size,
    step_rule, stagnation, patience, growth_limit
        The genetic operators, by name, as vostek.train takes them (see its
        documentation): selection "roulette" or "tournament" (the fittest of
        tournament_size picks); elitism 0 (the command line's culling) or the count of
        the fittest kept beside each generation of children; crossover_operator "cuts"
        or "uniform"; mutation_operator "bitflip" or "step" (one neuron's weights moved
        by step_size * 2**(level/4) times a unit step); step_rule "fixed",
        "self_adaptive" or "one_fifth"; stagnation "none", "grow" or "restart" after
        `patience` epochs without a rise of the best training fitness (grow: up to
        growth_limit times the first population). Defaults: the command line's.
    holdout : float, default 0.2
        Share of each class (0 up to 1, of what validation_fraction leaves) held out
        of training to choose on: among the candidates, the threshold ("auto",
        "balanced") and the calibration of predict_proba. 0: none (no choice, the
        threshold from the validation or training rows, predict_proba uncalibrated).
    candidates : "auto", list of dict or None, default "auto"
        Settings to choose between on the held-out share, each a dict of this
        estimator's parameters that it changes; each trains its own n_runs runs on the
        same rows and seeds, and the one whose decisions score best there (the mean
        below, weighed by `balance`) predicts (chosen_params_), if it beats the
        first candidate by more than `evidence`; else the first does. "auto", with
        normalization "standard": the command line's
        operators on inputs scaled to 0.03 (a near-linear start, n_runs runs of
        `epochs`), and step mutation by the one-fifth rule with every child mutated
        on inputs scaled to 0.03 and to 1 (a nonlinear start), each in n_runs // 4
        runs (at least 1) of 4 * epochs; None or holdout 0: the parameters as they
        are (a list's first entry).
    calibration : "sigmoid", "isotonic" or None, default "sigmoid"
        How predict_proba is calibrated on the held-out share: "sigmoid", 1 / (1 +
        exp(-a (logit(output) - logit(threshold_)))) with a >= 0 fitted by log loss
        (Platt's scaling with its midpoint held at the threshold, so that no decision
        changes), or "isotonic" (scikit-learn's IsotonicRegression of the outputs,
        held to its side of 0.5). Needs a held-out share.
    race : float, default 0.25
        With several candidates, each first trains this share of its epochs (0 ...
        1; 0 or 1: every candidate trains to its end); the one chosen on the
        held-out share then (by half the `evidence`) goes on from its checkpoints to
        its end, the very networks of a run that never stopped, and the others stop
        there.
    evidence : float, default 2.0
        How clearly the held-out share must favour a change before it is taken: a
        moved threshold ("auto", "balanced") over 0.5, another candidate over the
        first. The change is taken when its gain in score (accuracy for "auto",
        else the mean weighed by `balance`) is more than `evidence` standard errors
        of that gain (McNemar's statistic: only the rows where the two decisions
        differ count). 0: the best is taken, however small its lead.
    balance : float, default 0.25
        With threshold "balanced" and for the choice among candidates: the score is
        (1 - balance) * accuracy + balance * balanced accuracy, 0 ... 1.
    refit : bool, default False
        After the choice, train the chosen candidate again on every training row
        (the held-out share too); the threshold and calibration stay the held-out
        share's.
    keep_history : bool, default False
        Whether a pickle keeps the runs' histories (training_results_[k].history) and
        row lists; the fitted object has them either way, and a pickle always keeps
        what predict and the documented attributes need.
    warm_start : bool, default False
        When True, fit goes on from the previous fit's runs for `epochs` more epochs
        each, from their checkpoints (vostek.train's resume): given the same X, y,
        sample_weight and parameters, fit(epochs=a) then fit(epochs=b) with
        warm_start ends with the networks of one fit of a + b epochs, bit for bit.
        The previous fit's seed and chosen candidate are kept; other data or
        parameters raise ValueError saying what differs. Not with a held-out share
        and refit (the runs kept were trained on other rows). A pickle keeps the
        checkpoints only with warm_start=True.

    Attributes
    ----------
    classes_ : the two labels, sorted.
    n_features_in_ : features seen in fit.
    network_ : the vostek.Network that predicts (run 0's with n_runs above 1).
    networks_ : the networks of the runs, whose mean output predicts.
    training_result_ : the vostek.TrainingResult of the run (history, reports, both networks);
        run 0's with n_runs above 1.
    training_results_ : those of every run, in run order.
    n_iter_ : epochs run (by run 0; so are the curves and best_iteration_).
    n_iters_ : the epochs each run went, in run order.
    seed_ : the seed the fit took (random_state's, or the one drawn for None).
    chosen_params_ : the candidate's parameter changes that predict ({} without candidates).
    candidate_scores_ : each candidate's score on the held-out share (the losers' at the end of the
        race; None without a choice).
    calibrator_ : ("sigmoid", a), ("isotonic", the fitted IsotonicRegression) or None.
    fitness_curve_ : the best Organism's training fitness in each epoch (n_iter_ values).
    validation_curve_ : each epoch's validation fitness, NaN for an epoch without a pass.
    threshold_ : the decision threshold predict uses (float32): threshold, or the one
        "auto" chose.
    best_iteration_ : the epoch of the network that predicts: that of the best
        validation pass (the last of equally good ones, as "maxacur.nn" keeps it), or
        n_iter_ when the final network predicts.
    """

    _parameter_constraints = _constraints()

    def __init__(self, hidden=(20,), epochs=400, population=30, crossover=2, mutation=5,
                 normalization="standard", input_scale=0.03, fitness="mse", threshold="balanced", tolerance=0.01,
                 validation_fraction=0.0, n_iter_no_change=150, class_weight=None, n_runs=8, pos_label=None,
                 n_jobs=None, verbose=0, random_state=None, selection="roulette", tournament_size=2, elitism=0,
                 crossover_operator="cuts", mutation_operator="bitflip", step_size=0.1, step_rule="fixed",
                 stagnation="none", patience=50, growth_limit=4, holdout=0.2, candidates="auto",
                 calibration="sigmoid", keep_history=False, balance=0.25, refit=False, warm_start=False, race=0.25,
                 evidence=2.0, improvement_tol=0.02):
        self.hidden = hidden
        self.epochs = epochs
        self.population = population
        self.crossover = crossover
        self.mutation = mutation
        self.normalization = normalization
        self.input_scale = input_scale
        self.fitness = fitness
        self.threshold = threshold
        self.tolerance = tolerance
        self.validation_fraction = validation_fraction
        self.n_iter_no_change = n_iter_no_change
        self.class_weight = class_weight
        self.n_runs = n_runs
        self.pos_label = pos_label
        self.n_jobs = n_jobs
        self.verbose = verbose
        self.random_state = random_state
        self.selection = selection
        self.tournament_size = tournament_size
        self.elitism = elitism
        self.crossover_operator = crossover_operator
        self.mutation_operator = mutation_operator
        self.step_size = step_size
        self.step_rule = step_rule
        self.stagnation = stagnation
        self.patience = patience
        self.growth_limit = growth_limit
        self.holdout = holdout
        self.candidates = candidates
        self.calibration = calibration
        self.keep_history = keep_history
        self.warm_start = warm_start
        self.balance = balance
        self.refit = refit
        self.race = race
        self.evidence = evidence
        self.improvement_tol = improvement_tol

    # ---------------------------------------------------------------- tags

    def _more_tags(self):
        # A run follows the order of its rows, bit for bit: leaving out the rows of
        # weight 0 of a shuffled set trains on the other rows in another order.
        return {"binary_only": True, "_xfail_checks": {
            "check_sample_weights_invariance": "a weight of 0 leaves the sample out, but the run depends on the "
                                               "order of the rows, which that check shuffles"}}

    def __sklearn_tags__(self):  # scikit-learn 1.6 and later
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    # ---------------------------------------------------------------- helpers

    def _check_parameters(self):
        """Checks every parameter against its constraints; returns the hidden layer sizes."""
        self._validate_params()
        hidden = (self.hidden,) if isinstance(self.hidden, Integral) else self.hidden
        return tuple(int(h) for h in hidden)

    def _validate(self, X, y="no_validation", reset=False):
        """Checks X (and y, in fit) as scikit-learn estimators do; notes n_features_in_
        in fit, checks it afterwards."""
        kwargs = dict(dtype=[np.float64, np.float32], reset=reset)
        if _validate_data is not None:
            return _validate_data(self, X, y, **kwargs)
        return self._validate_data(X, y, **kwargs)

    def _seed(self):
        """The fit's seed: random_state's int, one drawn from a RandomState, or (None)
        one drawn from the operating system's entropy, as NumPy seeds itself."""
        state = self.random_state
        if state is None:
            return int(np.random.SeedSequence().generate_state(1, dtype=np.uint32)[0])
        if isinstance(state, numbers.Integral):
            return int(state)
        return int(check_random_state(state).randint(0, 2 ** 32, dtype=np.int64))

    def _split_generator(self, seed):
        """The generator of the held-out shares: random_state's (an int's own
        RandomState), or one seeded with the fit's seed when random_state is None."""
        return np.random.RandomState(seed) if self.random_state is None else check_random_state(self.random_state)

    @staticmethod
    def _share_split(positive, rows, fraction, rng, what):
        """Returns (rows kept, rows held out): `fraction` of each class of `rows`
        (at least one of each, and one of each left), or (rows, None) for 0."""
        if fraction == 0.0:
            return rows, None
        held = []
        for members in (rows[positive[rows]], rows[~positive[rows]]):
            n = int(round(fraction * len(members)))
            n = min(max(n, 1), len(members) - 1)
            if n < 1:
                raise ValueError("%s needs at least 2 samples of each class" % what)
            held.append(np.sort(rng.permutation(members)[:n]))
        held = np.concatenate(held)
        return np.setdiff1d(rows, held), held

    def _validation_split(self, positive, rng=None):
        """Returns (training rows, validation rows): validation_fraction of each class."""
        if rng is None:
            rng = self._split_generator(self._seed())
        return self._share_split(positive, np.arange(len(positive)), float(self.validation_fraction), rng,
                                 "validation_fraction")

    def _positive_index(self, classes):
        """Returns the index in classes of the positive class (pos_label's)."""
        if self.pos_label is None:
            return 1
        found = [i for i, label in enumerate(classes) if label == self.pos_label]
        if not found:
            _refuse("pos_label", "None or one of the labels of y %s" % list(classes), self.pos_label)
        return found[0]

    def _epoch_hook(self, name="VostekClassifier", stop=None, past=()):
        """The on_epoch hook of a run: verbose's printing, n_iter_no_change's stop,
        and the end of the ensemble's runs once `stop` (a threading.Event) is set.
        `past`: the epochs the run has had before (a run going on from its
        checkpoint), so that the stop counts as in the run never stopped."""
        show = self._epoch_printer(name)
        patience = self.n_iter_no_change
        if patience is None and stop is None:
            return show
        on_validation = self.validation_fraction > 0
        rise = 1.0 + float(self.improvement_tol)
        best = [None, None]  # the epoch of the best pass (or fitness), and that fitness

        def note(epoch):
            if on_validation:
                if epoch.validated:
                    best[0] = epoch.best_validation_epoch
            elif best[1] is None or epoch.best_fitness > best[1] * rise:
                # A rise counts once it is above improvement_tol of the last that counted.
                best[0], best[1] = epoch.epoch, epoch.best_fitness

        for epoch in past:
            note(epoch)

        def hook(epoch):
            if show is not None:
                show(epoch)
            if stop is not None and stop.is_set():
                return False
            if patience is None:
                return True
            note(epoch)
            return not (best[0] is not None and epoch.epoch - best[0] >= patience)

        return hook

    def _epoch_printer(self, name):
        """verbose's hook: a line per validation pass (and at 2 the console's epoch
        lines); None when quiet."""
        verbose = int(self.verbose)
        if verbose <= 0:
            return None

        def show(epoch):
            if verbose >= 2:
                print(epoch_text(epoch), end="", flush=True)
            if epoch.validated:
                s = epoch.validation_statistics
                print("[" + name + "] epoch %d: validation fitness %.4f (se %.2f sp %.2f acc %.2f), "
                      "best %.4f at epoch %d" % (epoch.epoch, epoch.validation_fitness, s.sensitivity,
                                                  s.specificity, s.accuracy, epoch.best_validation_fitness,
                                                  epoch.best_validation_epoch), flush=True)
        return show

    # ---------------------------------------------------------------- fit and predict

    def fit(self, X, y, sample_weight=None):
        """Trains the network on X (samples x features) and the two-class labels y;
        sample_weight (None, a number or one non-negative weight per sample) and
        class_weight weigh each sample in the training fitness."""
        hidden = self._check_parameters()
        X, y = self._validate(X, y, reset=True)
        check_classification_targets(y)
        weights = self._sample_weights(X, y, sample_weight)
        if weights is not None:  # a sample of weight 0 is left out, as if it were not given
            given = weights > 0
            X, y, weights = X[given], y[given], weights[given]
        classes = np.unique(y)
        if len(classes) < 2:
            raise ValueError("VostekClassifier needs samples of 2 classes, got %d class%s%s"
                             % (len(classes), "" if len(classes) else "es",
                                " (%r)" % (classes[0],) if len(classes) else ""))
        if len(classes) > 2:
            raise ValueError("VostekClassifier is a two-class classifier: y has %d classes"
                             % len(classes))
        index = self._positive_index(classes)
        X = self._float32(X)
        positive = y == classes[index]
        warm = self._previous_runs()
        seed = self.seed_ if warm else self._seed()
        rng = self._split_generator(seed)
        keep, held = self._validation_split(positive, rng)
        keep, chosen_on = self._share_split(positive, keep, float(self.holdout), rng, "holdout")
        if warm and self.refit and chosen_on is not None:
            raise ValueError("warm_start cannot go on with refit and a held-out share: the runs kept were "
                             "trained on every row, the fit trains on the rest; set refit=False or holdout=0")
        # A warm start goes on with the candidate the previous fit chose.
        candidates = [dict(self.chosen_params_)] if warm else self._candidate_list(chosen_on is not None)
        # The threshold (and, among candidates, the choice) is taken on the held-out
        # share, else on the validation set, else on the training rows.
        rows, where = ((chosen_on, "held-out") if chosen_on is not None else
                       (held, "validation") if held is not None else (keep, "training"))
        row_weights = None if weights is None else weights[rows]

        def judge(group):
            """The group's threshold on `rows` and its score there."""
            outputs = self._network_outputs(X[rows], group["networks"], group["per_vector"])
            group["threshold"] = self._choose_threshold(outputs, positive[rows], row_weights, where)
            group["outputs"] = outputs
            return _balanced_score(outputs > group["threshold"], positive[rows], self.balance)

        # A race: every candidate trains the first `race` share of its epochs, the
        # best on the held-out share goes on to its end, the others stop there.
        racing = [self._race_epochs(c) for c in candidates] if len(candidates) > 1 else None
        groups = []
        for k, overrides in enumerate(candidates):
            with self._changed(overrides):
                until = None if racing is None else racing[k]
                groups.append(self._train_group(X, positive, keep, held, weights, seed, warm, until))
        scores = [judge(group) for group in groups]
        chosen = int(np.argmax(scores))  # the first of equally good ones
        # The first candidate, unless the held-out share says clearly otherwise; in
        # a race, half as clearly (the others have shown only the start of a lead).
        raced = racing is not None and any(r is not None for r in racing)
        bar = float(self.evidence) / (2 if raced else 1)
        if chosen and bar > 0 and _evidence(groups[0]["outputs"] > groups[0]["threshold"],
                                            groups[chosen]["outputs"] > groups[chosen]["threshold"],
                                            positive[rows], self.balance) <= bar:
            chosen = 0
        group = groups[chosen]
        if racing is not None and racing[chosen] is not None:
            raced = group["results"]
            with self._changed(candidates[chosen]):
                group = self._train_group(X, positive, keep, held, weights, seed, raced, self.epochs)
            group["results"] = [r if r is before else _joined(before, r) for before, r in zip(raced, group["results"])]
            scores[chosen] = judge(group)
        if self.refit and chosen_on is not None:
            # The choice, the threshold and the calibration stay the held-out share's;
            # the networks learn from its rows too.
            every = np.sort(np.concatenate([keep, chosen_on]))
            with self._changed(candidates[chosen]):
                refitted = self._train_group(X, positive, every, held, weights, seed)
            group = dict(group, results=refitted["results"], networks=refitted["networks"])
        results, networks = group["results"], group["networks"]
        self.seed_ = seed
        self.chosen_params_ = dict(candidates[chosen])
        self.candidate_scores_ = [float(v) for v in scores] if len(groups) > 1 else None
        self.classes_ = classes
        self.training_results_ = results
        self.training_result_ = results[0]
        self.networks_ = networks
        self.network_ = networks[0]
        self._positive = index
        self._per_vector = group["per_vector"]
        self.threshold_ = group["threshold"]
        self.n_iters_ = [len(r.history) for r in results]
        self.calibrator_ = None
        if self.calibration is not None and chosen_on is not None:
            self.calibrator_ = _fit_calibrator(self.calibration, group["outputs"], positive[rows], self.threshold_)
        self._note_curves(results[0])
        if self.verbose:
            print("[VostekClassifier] training ended after %d epochs (%s) in %d ms; the network of "
                  "epoch %d predicts at threshold %.4f" % (self.n_iter_, results[0].ended, results[0].milliseconds,
                                                           self.best_iteration_, self.threshold_), flush=True)
        return self

    @contextlib.contextmanager
    def _changed(self, overrides):
        """This estimator with a candidate's parameters for the time of the block."""
        before = {name: getattr(self, name) for name in overrides}
        for name, value in overrides.items():
            setattr(self, name, value)
        try:
            yield self
        finally:
            for name, value in before.items():
                setattr(self, name, value)

    def _auto_candidates(self):
        """candidates="auto": the command line's operators on inputs scaled to 0.03
        (n_runs runs of `epochs`), and step mutation by the one-fifth rule (every
        child mutated) on inputs scaled to 0.03 and to 1, each in a quarter of the
        runs (at least one) of four times the epochs."""
        step = dict(mutation_operator="step", step_rule="one_fifth", mutation=1, n_runs=max(self.n_runs // 4, 1),
                    epochs=int(max(min(self.epochs * 4, _INT32), -_INT32 - 1)))
        return [dict(input_scale=0.03, mutation_operator="bitflip", step_rule="fixed"),
                dict(step, input_scale=0.03), dict(step, input_scale=1.0)]

    def _candidate_list(self, can_choose):
        """The parameter changes of each candidate: candidates "auto" (with
        normalization "standard") is a near-linear start (input_scale 0.03) and a
        nonlinear one (input_scale 1); None, or no held-out share to choose on: the
        parameters as they are (the first candidate's changes, when given)."""
        given = self.candidates
        if given == "auto":
            given = self._auto_candidates() if self.normalization == _STANDARD else None
        if not given:
            return [{}]
        return [dict(c) for c in given] if can_choose else [dict(given[0])]

    def _race_epochs(self, overrides):
        """The epochs a candidate trains in the race: the first `race` share of its
        own (at least 1), or None when it trains to its end at once (race 0 or 1,
        or epochs until the stop rule)."""
        with self._changed(overrides):
            epochs, share = self.epochs, float(self.race)
        if epochs <= 0 or not 0 < share < 1:
            return None
        return max(int(np.ceil(share * epochs)), 1)

    def _previous_runs(self):
        """The previous fit's TrainingResults to go on from (warm_start), or None."""
        results = getattr(self, "training_results_", None) if self.warm_start else None
        if not results:
            return None
        runs = dict(getattr(self, "chosen_params_", {})).get("n_runs", self.n_runs)  # the chosen candidate's
        if len(results) != runs or any(r.checkpoint is None for r in results):
            raise ValueError("warm_start goes on from the previous fit's %d runs, which keep no checkpoint here "
                             "or are not n_runs=%d (a pickle keeps them only with warm_start=True)"
                             % (len(results), runs))
        return results

    def _train_group(self, X, positive, keep, held, weights, seed, warm=None, until=None):
        """Trains this estimator's n_runs runs on the rows `keep` (held: the validation
        rows), or goes on with the runs of warm (to `until` epochs in all, when given);
        returns {"results", "networks", "per_vector"}."""
        hidden = self._check_parameters()
        standard = self.normalization == _STANDARD
        normalization = 0 if standard else normalization_code(self.normalization)
        validation = None
        if held is not None:
            validation = (X[held], np.where(positive[held], 1, 2))
        Xk, pk = X[keep], positive[keep]
        training_weights = None
        if weights is not None:  # the rows of X1, then those of X2
            training_weights = np.concatenate([weights[keep][pk], weights[keep][~pk]])
        training_threshold = self.threshold if isinstance(self.threshold, Real) else 0.5
        options = dict(population=self.population, crossover=self.crossover, mutation=self.mutation,
                       normalization=normalization, fitness=fitness_code(self.fitness), validation=validation,
                       threshold=training_threshold, tolerance=self.tolerance, sample_weight=training_weights,
                       **self._operator_options())
        coefficients = self._standard_coefficients(Xk) if standard else None
        results = self._train_runs(Xk[pk], Xk[~pk], [X.shape[1], *hidden, 1], coefficients, options, seed, warm,
                                   until)
        networks = [r.best_network if r.best_network is not None else r.network for r in results]
        return {"results": results, "networks": networks,
                "per_vector": normalization if normalization in (4, 5) else 0}

    def _choose_threshold(self, outputs, positive, weights, where):
        """The threshold predict uses: the one given, or the one that scores best on
        these outputs ("auto": the fitness measure, accuracy for "mse"; "balanced":
        the mean of accuracy and balanced accuracy)."""
        if isinstance(self.threshold, Real):
            return np.float32(self.threshold)
        if np.all(np.isnan(outputs)):
            raise ValueError(_TEXT["auto without outputs"] % (self.threshold, where))
        measure = _BALANCED if self.threshold == "balanced" else fitness_code(self.fitness)
        found = best_threshold(outputs, positive, measure, weights, self.balance)
        # The training threshold stays unless the cut found is better by more than
        # `evidence` standard errors (of accuracy for "auto", of the score for
        # "balanced"): on balanced data a moved cut is mostly noise.
        trained = np.float32(0.5)
        if self.evidence > 0 and _evidence(outputs > trained, outputs > found, positive,
                                           self.balance if self.threshold == "balanced" else 0.0) <= self.evidence:
            return trained
        return found

    def _sample_weights(self, X, y, sample_weight):
        """Returns each sample's weight (sample_weight times its class's weight,
        float64, scaled to a mean of 1 over the samples of nonzero weight, so that
        only the weights' ratios matter), or None when neither weighs anything.
        Refuses weights that are no finite numbers, and weights whose ratios the
        engine's float32 weights cannot keep."""
        if sample_weight is None and self.class_weight is None:
            return None
        weights = _check_sample_weight(sample_weight, X, dtype=np.float64, only_non_negative=True)
        if not np.all(np.isfinite(weights)):  # scikit-learn checks an array, not one number for all
            raise ValueError(_TEXT["weight not finite"] % (sample_weight,))
        if self.class_weight is not None:
            if isinstance(self.class_weight, dict):
                for label, weight in self.class_weight.items():
                    if isinstance(weight, bool) or not isinstance(weight, Real) or not 0 <= weight < np.inf:
                        raise ValueError("class_weight[%r] must be a non-negative finite number, got %r"
                                         % (label, weight))
            with np.errstate(over="ignore"):
                weights = weights * compute_sample_weight(self.class_weight, y)
        named = ("sample_weight" if self.class_weight is None else
                 "class_weight" if sample_weight is None or np.ndim(sample_weight) == 0 else
                 "sample_weight and class_weight")
        if not np.all(np.isfinite(weights)):
            raise ValueError(_TEXT["weights overflow"] % named)
        with np.errstate(over="ignore"):
            total = weights.sum()
        if not total > 0:
            raise ValueError("sample_weight and class_weight leave no sample of nonzero weight: no class to train")
        if total == np.inf:  # each weight is finite, their sum is not: scale by the largest first
            weights = weights / weights.max()
            total = weights.sum()
        # Scaled to a mean of 1, each is at most the count of nonzero weights: float32
        # holds them, unless the smallest falls below its normal range.
        scaled = weights * (np.count_nonzero(weights) / total)
        smallest = scaled[weights > 0].min()
        if smallest < np.finfo(np.float32).tiny:
            raise ValueError(_TEXT["weights beyond float32"] % (named, smallest))
        return scaled.astype(np.float32)

    _OPERATOR_PARAMETERS = ("selection", "tournament_size", "elitism", "crossover_operator", "mutation_operator",
                            "step_size", "step_rule", "stagnation", "patience", "growth_limit")

    def _operator_options(self):
        """The genetic operators' parameters, as vostek.train takes them (it checks them)."""
        return {name: getattr(self, name) for name in self._OPERATOR_PARAMETERS}

    def _standard_coefficients(self, X):
        """Returns the input shifts and scales (float32) of normalization "standard"
        over the training rows X: -mean and input_scale / sd (population sd, in
        float64); an input that does not vary (or whose scale float32 cannot hold)
        keeps input_scale, so its centred value stays 0."""
        rows = np.asarray(X, dtype=np.float64)
        mean, sd = rows.mean(axis=0), rows.std(axis=0)
        scale = float(self.input_scale)
        with np.errstate(divide="ignore", over="ignore", invalid="ignore"):
            scales = np.where(sd > 0, scale / sd, scale).astype(np.float32)
        scales = np.where(np.isfinite(scales) & (scales > 0), scales, np.float32(scale))
        return (-mean).astype(np.float32), scales

    @staticmethod
    def _new_network(sizes, coefficients):
        """A network of these sizes without weights, with the input coefficients given
        (None: the engine's 0 and 1, which its normalization replaces)."""
        network = _core.Network.from_sizes(sizes)
        if coefficients is not None:
            network.shifts, network.scales = coefficients
        return network

    def _run_seeds(self, seed):
        """The seed of each run: the fit's seed for run 0, then (seed + k * 0x9E3779B9) mod 2**32."""
        return [(seed + k * _SEED_STEP) % 2 ** 32 for k in range(self.n_runs)]

    def _train_runs(self, X1, X2, sizes, coefficients, options, seed, warm=None, until=None):
        """Runs vostek.train once per seed of _run_seeds, side by side on a pool of
        threads that share n_jobs' threads (or goes on with each run of warm for
        `epochs` more; with `until`, each run of warm that its epoch count ended
        goes on to `until` epochs in all, the others stay as they are); returns the
        TrainingResults in run order. A run that raises (or Ctrl-C) stops the others
        at their next epoch."""
        seeds = self._run_seeds(seed)

        def epochs_of(k):
            if until is not None:
                return until
            if warm is None or self.epochs < 0:
                return self.epochs
            return warm[k].epochs_done + self.epochs

        def resume_of(k):
            return None if warm is None else warm[k].checkpoint

        def past_of(k):
            return warm[k].history if until is not None and warm is not None else ()

        def done(k):  # a race's run that ended before its epoch count: nothing to go on with
            return until is not None and warm is not None and warm[k].ended != "epochs"

        if len(seeds) == 1:
            if done(0):
                return [warm[0]]
            return [train(X1, X2, self._new_network(sizes, coefficients), epochs_of(0), seed=seeds[0],
                          on_epoch=self._epoch_hook(past=past_of(0)), threads=self.n_jobs, resume=resume_of(0),
                          **options)]
        threads = thread_count(self.n_jobs)
        workers = min(len(seeds), threads)
        stop = threading.Event()

        def run(k):
            if stop.is_set():  # another run failed before this one started
                return None
            if done(k):
                return warm[k]
            try:
                return train(X1, X2, self._new_network(sizes, coefficients), epochs_of(k), seed=seeds[k],
                             on_epoch=self._epoch_hook("VostekClassifier run %d" % k, stop, past_of(k)),
                             threads=max(threads // workers, 1), resume=resume_of(k), **options)
            except BaseException:
                stop.set()
                raise

        results, failures = [None] * len(seeds), {}

        def settle(k, outcome):
            try:
                results[k] = outcome()
            except Exception as failure:  # raised once every run has ended: the first in run order
                failures[k] = failure

        # The calling thread runs its share too: run 0, then each run the pool has
        # not started yet, the last first; the pool's threads take the rest.
        pool = ThreadPoolExecutor(max_workers=workers - 1, thread_name_prefix="VostekClassifier") \
            if workers > 1 else None
        with pool or contextlib.nullcontext():
            helped = {k: pool.submit(run, k) for k in range(1, len(seeds))} if pool else {}
            try:
                settle(0, lambda: run(0))
                for k in reversed(range(1, len(seeds))):
                    if k not in helped or helped[k].cancel():
                        settle(k, lambda: run(k))
                wait(helped.values())  # Ctrl-C here too must stop the pool's runs
            except BaseException:  # Ctrl-C: the pool's runs end at their next epoch, and it waits for them
                stop.set()
                for later in helped.values():
                    later.cancel()
                raise
        for k, done in helped.items():
            if not done.cancelled():
                settle(k, done.result)
        if failures:
            raise failures[min(failures)]
        return results

    def _network_outputs(self, X, networks=None, per_vector=None):
        """The outputs that predict for float32 rows X: the network's, or the mean of
        the ensemble's, float32(sum in float64 in run order / n_runs); the fitted
        networks unless others are given."""
        if networks is None:
            networks, per_vector = getattr(self, "networks_", [self.network_]), self._per_vector
        if len(networks) == 1:
            return networks[0].predict(X, per_vector, threads=self.n_jobs)
        total = np.zeros(len(X))
        for network in networks:
            total += network.predict(X, per_vector, threads=self.n_jobs)
        return (total / len(networks)).astype(np.float32)

    def _note_curves(self, result):
        history = result.history
        self.n_iter_ = len(history)
        self.fitness_curve_ = np.array([e.best_fitness for e in history], dtype=np.float64)
        self.validation_curve_ = np.array(
            [e.validation_fitness if e.validated else np.nan for e in history], dtype=np.float64)
        passes = [e for e in history if e.validated]
        if result.best_network is not None and passes:
            self.best_iteration_ = int(passes[-1].best_validation_epoch)
        else:
            self.best_iteration_ = self.n_iter_

    @staticmethod
    def _float32(X):
        with np.errstate(over="ignore"):
            X = np.ascontiguousarray(X, dtype=np.float32)
        if not np.all(np.isfinite(X)):
            raise ValueError("Input contains values beyond the float32 range")
        return X

    def _outputs(self, X):
        check_is_fitted(self)
        X = self._float32(self._validate(X))
        return self._network_outputs(X)

    def decision_function(self, X):
        """Returns the network output minus the threshold, signed so that above 0 is
        classes_[1] (the output minus the threshold when that is the positive class)."""
        distance = self._outputs(X).astype(np.float64) - np.float64(self.threshold_)
        return distance if self._positive == 1 else -distance

    def predict(self, X):
        """Returns the positive class where the output is above the threshold, else the other."""
        above = self._outputs(X) > self.threshold_
        return self.classes_[np.where(above, self._positive, 1 - self._positive)]

    def predict_proba(self, X):
        """Returns two columns, for classes_[0] and classes_[1]. Calibrated on the
        held-out share (calibrator_): "sigmoid", 1 / (1 + exp(-a (logit(output) -
        logit(threshold_)))) with a fitted by log loss, or "isotonic", scikit-learn's
        IsotonicRegression of the outputs. Without one (calibration None, or holdout
        0): the output mapped piecewise linearly so that 0 gives 0, the threshold
        0.5 and 1 gives 1. Either way it sides like predict: above 0.5 for the
        positive class exactly where predict says so."""
        out = self._outputs(X).astype(np.float64)
        th = np.float64(self.threshold_)
        above = out > th
        calibrator = getattr(self, "calibrator_", None)
        if calibrator is not None:
            p = _calibrated(calibrator, out, th)
        else:
            with np.errstate(divide="ignore", invalid="ignore"):
                low = np.where(th > 0, 0.5 * out / th, 0.0)
                high = np.where(th < 1, 0.5 + 0.5 * (out - th) / (1.0 - th), 1.0)
            p = np.clip(np.where(above, high, low), 0.0, 1.0)
        # Tiny distances from the threshold must keep their side, and so must a tie
        # (argmax takes the first column).
        below = 0.5 if self._positive == 1 else np.nextafter(0.5, 0.0)
        p = np.where(above, np.maximum(p, np.nextafter(0.5, 1.0)), np.minimum(p, below))
        p = np.where(np.isnan(out), 0.0, p)
        columns = [1.0 - p, p] if self._positive == 1 else [p, 1.0 - p]
        return np.column_stack(columns)

    # ---------------------------------------------------------------- pickles

    def __getstate__(self):
        """What a pickle keeps: everything predict and the documented attributes need;
        the runs' histories and row lists only with keep_history=True."""
        state = dict(super().__getstate__())  # object's may be the instance's own dict
        if not self.keep_history and "training_results_" in state:
            lean = [_without_history(r, self.warm_start) for r in state["training_results_"]]
            state["training_results_"] = lean
            state["training_result_"] = lean[0]
        return state

    # ---------------------------------------------------------------- notebooks

    def _repr_html_inner(self):
        # scikit-learn's _repr_html_ returns this (when its display is "diagram"): its
        # diagram of the parameters and, once fitted, what the fit gave.
        from sklearn.utils import estimator_html_repr

        diagram = estimator_html_repr(self)
        if not hasattr(self, "network_"):
            return diagram
        result = self.training_result_
        epochs = sorted(self.n_iters_)  # the histories may have stayed out of a pickle
        positive, other = self.classes_[self._positive], self.classes_[1 - self._positive]
        rows = [("classes (positive first)", "%s, %s" % (positive, other)),
                ("inputs", self.n_features_in_), ("network", " ".join(map(str, self.network_.sizes))),
                ("runs", len(self.networks_)),
                ("epochs run", epochs[0] if epochs[0] == epochs[-1] else "%d to %d" % (epochs[0], epochs[-1])),
                ("run 0 ended by", result.ended), ("epoch of the network that predicts (run 0)", self.best_iteration_),
                ("threshold", "%g" % self.threshold_),
                ("best training fitness, last epoch (run 0)", "%.4f" % self.fitness_curve_[-1]
                 if len(self.fitness_curve_) else "no epoch")]
        if np.any(np.isfinite(self.validation_curve_)):
            rows.append(("best validation fitness (run 0)", "%.4f" % np.nanmax(self.validation_curve_)))
        rows.append(("training time (run 0)", "%d ms" % result.milliseconds))
        which = "best" if "best" in result.reports else "final"
        reports = [("run 0, %s set, %s network" % (name, "best validation" if which == "best" else "final"),
                    result.reports[which][name])
                   for name in ("training", "validation", "test") if name in result.reports[which]]
        return diagram + report_html.fitted_summary("VostekClassifier, fitted", rows, reports)

    def _repr_mimebundle_(self, **kwargs):
        output = super()._repr_mimebundle_(**kwargs)  # what notebooks ask for first
        if "text/html" in output:
            output["text/html"] = self._repr_html_inner()
        return output
