"""The tool's training run on NumPy arrays: `train`, its records, and the console
text of an epoch.

`train` runs the very steps of `vostek t` (the same phases in the same order, the
same draws of the one random generator), on vectors given as arrays instead of
list files, and writes no file: the final network and the network of the best
validation pass come back in memory, as their files ("net.nn", "maxacur.nn")
would give them back. With the same data in the same order and `seed` equal to the
clock a command-line run reads, every figure it prints and both networks are the
same, bit for bit.
"""

import os
import warnings
import numpy as np

from . import _core
from ._options import fitness_code, normalization_code, thread_count

__all__ = ["train", "Epoch", "SetReport", "TrainingResult", "FITNESS", "epoch_text", "set_report_text"]

# Fitness measures by code, as the command line takes them ("mse" reads as 0): the engine's table.
FITNESS = dict(_core.FITNESS)

# The engine's records: an Epoch per epoch (its figures by name, or by position as
# the named tuple of earlier releases), a SetReport per closing report.
Epoch = _core.Epoch
SetReport = _core.SetReport
ClassStatistics = _core.ClassStatistics


# What train returns: the engine's typed result (its fields are described in its docstring).
TrainingResult = _core.TrainingResult


def _training_result_from_state(state):
    """Rebuilds a pickled TrainingResult (a compiled function cannot be pickled by name)."""
    return _core._training_result_from_state(state)


def _rows(X, what):
    a = np.ascontiguousarray(X, dtype=np.float32)
    if a.ndim != 2:
        raise ValueError("%s must be 2-D: one vector per row, got shape %s" % (what, np.shape(X)))
    if a.shape[1] < 1:
        raise ValueError("%s needs at least one value per row" % what)
    return a


def _check_set(given, what, width):
    if given is None:
        return None
    if isinstance(given, str):
        if given != "carve":
            raise ValueError('%s is None, "carve" or an (X, y) pair, got %r' % (what, given))
        return given
    try:
        X, y = given
    except (TypeError, ValueError):
        raise ValueError('%s is None, "carve" or an (X, y) pair' % what) from None
    X = _rows(X, what + " X")
    y = np.asarray(y)
    if y.ndim != 1 or len(y) != len(X):
        raise ValueError("%s: y needs one label per row of X (%d rows, y of shape %s)"
                         % (what, len(X), y.shape))
    if len(X) == 0:
        raise ValueError('%s has no rows: give "carve" to carve it from the training data' % what)
    if X.shape[1] != width:
        raise ValueError("%s X has %d values per row, X1 and X2 have %d" % (what, X.shape[1], width))
    if not np.issubdtype(y.dtype, np.integer) and not np.all(np.equal(np.mod(y, 1), 0)):
        raise ValueError("%s: labels are integers (1 class 1, 2 class 2, 0 none)" % what)
    # A label beyond 32 bits would wrap into another label (2**32 + 2 into 2).
    outside = (y < -2 ** 31) | (y > 2 ** 31 - 1)
    if np.any(outside):
        raise ValueError("%s: label %s is beyond the 32-bit labels of the tool"
                         % (what, y[np.flatnonzero(outside)[0]]))
    y = y.astype(np.int32)
    if len(np.unique(y)) < 2:
        raise ValueError("%s needs Samples of two labels (1 and 2), got only %s" % (what, np.unique(y)))
    return (X, y)


def _check_weights(sample_weight, rows):
    """Returns the weights as float32 (None stays None); ValueError for a wrong
    shape, a weight that is NaN, infinite (beyond float32) or below 0."""
    if sample_weight is None:
        return None
    given = np.asarray(sample_weight)
    if given.ndim != 1 or len(given) != rows:
        raise ValueError("sample_weight needs one weight per row of X1 and X2 (%d), got shape %s"
                         % (rows, given.shape))
    if not np.issubdtype(given.dtype, np.number) or np.issubdtype(given.dtype, np.complexfloating):
        raise ValueError("sample_weight holds real numbers, got dtype %s" % given.dtype)
    with np.errstate(over="ignore", invalid="ignore"):
        weights = np.ascontiguousarray(given, dtype=np.float32)
    bad = np.flatnonzero(~np.isfinite(weights) | (weights < 0))
    if len(bad):
        raise ValueError("sample_weight[%d] is %r: weights are finite float32 numbers, 0 or more"
                         % (bad[0], given[bad[0]]))
    return weights


def train(X1, X2, network, epochs, population=50, crossover=2, mutation=1000, normalization=0,
          fitness=0, validation=None, test=None, threshold=0.5, tolerance=0.05, seed=None,
          on_epoch=None, threads=None, sample_weight=None, selection="roulette", tournament_size=2, elitism=0,
          crossover_operator="cuts", mutation_operator="bitflip", step_size=0.1, step_rule="fixed",
          stagnation="none", patience=50, growth_limit=4, checkpoint=None, checkpoint_every=0, resume=None):
    """Runs the tool's training ("vostek t") on arrays and returns a TrainingResult.

    X1, X2: the vectors of class 1 (positive, target output 0.9) and of class 2
        (negative, target 0.1), one per row, as the two class lists would give them:
        class 1 first, each in its order. Copied as float32.
    network: the starting Network (or the path of a network file); one without
        weights (Network.from_sizes, a file of sizes only) gets them drawn from the seed.
    epochs: the epoch count; 0 runs none, a negative count runs until the stop rule.
    population, crossover, mutation: population size (at least 2), crossover chance
        (1 in N per gene vector) and mutation chance (1 in N per child, not 0).
    normalization: 0 none, 1 minmax, 2 zscore, 3 sigmoidal, 4 energy (each vector by
        its length), 5 each vector to 0.1-0.9 then zscore, or its name ("none",
        "minmax", "zscore", "sigmoidal", "energy", "range_zscore"). 4 and 5 change
        each vector (give Network.predict the same code); the others live in the
        network.
    fitness: the measure the optimizer maximizes (FITNESS: 0 1/mse, 1 accuracy, ...),
        by code or name ("mse", "accuracy", "gmean", "fowlkes_mallows", "gmean_acc",
        "gmean_all", "f1", "f1.5", "f3").
    validation, test: None (no such set), "carve" (carved from the training data as
        the command line carves for an empty list: 25 % of each class for validation and
        35 % of the rest for test, or 50 % when only one is carved), or an (X, y) pair
        whose labels y (1, 2; 0 for none) are taken as given.
    threshold, tolerance: TH (output > TH is class 1) and the stop rule's tolerance.
    seed: the value the command line takes from the calendar clock (0 ... 2**32 - 1):
        the generator is seeded with it first, and it stands for the clock when the
        run draws weights and creates the population. None reads the clock.
    on_epoch: called with each Epoch after its epoch step (where the command line reads
        its "q" key); returning False ends training, as "q" does. An exception it
        raises ends training and propagates once the run has stopped.
    threads: the engine's threads. None: the limit set for the process (joblib's
        workers' OMP_NUM_THREADS, threadpoolctl's limits), else every processor the
        process may run on; -1 every processor (-2 all but one, ...); a count. The
        results are the same, bit for bit, on any number.
    sample_weight: None, or one weight per row of np.vstack([X1, X2]) (finite, 0 or
        more, taken as float32): each training Sample's weight multiplies its terms
        in the training fitness (the squared errors and the mean squared error's
        count, and the confusion counts the ratios are taken from), wherever
        carving moves it. The class means (the stop rule, the validation pass's
        condition), the reports and the validation and test passes stay
        unweighted. Weights of 1 give the run without weights, bit for bit.
    The generation step's operators, by name; the defaults are the command line's own
    (roulette, culling, one- or two-point crossover, bit flips), which no other
    choice changes:
    selection: "roulette" (each parent by its share of the total fitness) or
        "tournament" (the fittest of tournament_size uniform picks, at least 2).
    elitism: 0 (the fittest survive the culling to the drawn size and parent the
        children) or e >= 1 (every Organism may parent; only the e fittest live on
        beside the children).
    crossover_operator: "cuts" (one or two points per child, the command line's) or
        "uniform" (each gene of a crossed gene vector from either parent).
    mutation_operator: "bitflip" (the command line's) or "step": a mutated child
        (1 in `mutation`) has every weight moved by step_size * 2**(level/4) times a
        step of unit spread.
    step_rule (with "step"): "fixed" (level 0), "self_adaptive" (each child takes
        its first parent's level, moved by -1, 0 or +1 at random) or "one_fifth"
        (one level for the population: up when more than a fifth of the last
        children beat their first parent, down when fewer).
    stagnation: "none", "grow" (after `patience` epochs without a rise of the best
        training fitness the population's size grows by half, up to growth_limit
        times the first) or "restart" (then the max(elitism, 1) fittest stay and the
        rest are drawn anew).

    Checkpoints (the command line's `vostek train --checkpoint`, `--resume`):
    checkpoint: None, or the path of a file the run writes its state to, atomically,
        when on_epoch stops it, and every checkpoint_every epochs (0: only then).
    resume: None, or a checkpoint to go on from: a file's path, or the bytes of a
        result's `checkpoint` (the state as its epochs ended). The data, network and
        settings must be those it was made with (epochs may be more: the count in
        all); the run then gives exactly the epochs, networks and reports the run
        never stopped would have given. ValueError says what differs.

    The engine runs without the GIL; calls on other threads run at the same time.
    Raises ValueError where the command line would stop.
    """
    X1 = _rows(X1, "X1")
    X2 = _rows(X2, "X2")
    if len(X1) == 0 or len(X2) == 0:
        raise ValueError("training needs Samples of both classes: X1 has %d rows, X2 %d"
                         % (len(X1), len(X2)))
    if isinstance(network, (str, bytes, os.PathLike)):
        network = _core.Network.load(network)
    if not isinstance(network, _core.Network):
        raise TypeError("network is a vostek.Network or the path of a network file")
    fitness = fitness_code(fitness)
    normalization = normalization_code(normalization)
    threads = thread_count(threads)
    width = X1.shape[1]
    validation = _check_set(validation, "validation", width)
    test = _check_set(test, "test", width)
    weights = _check_weights(sample_weight, len(X1) + len(X2))
    if seed is not None:
        seed = int(seed)
        if not 0 <= seed < 2 ** 32:
            raise ValueError("seed is a 32-bit clock value, 0 ... 2**32 - 1, got %d" % seed)

    hook = None
    if on_epoch is not None:
        def hook(epoch):
            answer = on_epoch(epoch)
            return answer is False or (isinstance(answer, np.bool_) and not answer)

    operators = dict(selection=selection, tournament_size=int(tournament_size), elitism=int(elitism),
                     crossover_operator=crossover_operator, mutation_operator=mutation_operator,
                     step_size=float(step_size), step_rule=step_rule, stagnation=stagnation,
                     patience=int(patience), growth_limit=int(growth_limit))
    result = _core.train(X1, X2, network, int(epochs), int(population), int(crossover), int(mutation),
                         int(normalization), int(fitness), float(threshold), float(tolerance),
                         validation, test, seed, hook, threads, weights, operators,
                         None if checkpoint is None else os.fspath(checkpoint), int(checkpoint_every),
                         resume if resume is None or isinstance(resume, bytes) else os.fspath(resume))
    for message in result.warnings:
        warnings.warn(message, stacklevel=2)
    return result


def epoch_text(epoch):
    """Returns what the console prints for an Epoch: its epoch line, its bOrg line and,
    after a validation pass, the best pass so far (for on_epoch=lambda e:
    print(epoch_text(e), end=""))."""
    return _core.epoch_text(epoch)


def set_report_text(kind, report):
    """Returns a closing report as the console prints it; kind is "training",
    "validation" or "test"."""
    return _core.set_report_text(kind, report)
