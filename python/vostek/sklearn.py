"""A scikit-learn estimator over the tool's training run: VostekClassifier."""

import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted, check_random_state

try:  # scikit-learn 1.6 and later
    from sklearn.utils.validation import validate_data as _validate_data
except ImportError:  # earlier: the estimator's own method
    _validate_data = None

from . import _core
from .training import train

__all__ = ["VostekClassifier"]


class VostekClassifier(ClassifierMixin, BaseEstimator):
    """A two-class feed-forward network whose weights a genetic optimizer evolves:
    the training run of the tool (`vostek t`), as a scikit-learn classifier.

    The first of `classes_` (in sorted order) is the tool's class 2, the negative
    class (target output 0.1); the second is class 1, the positive class (target
    0.9). A sample is the positive class when the network's output is strictly
    greater than `threshold`.

    Parameters (the tool's own terms in brackets)
    ----------
    hidden : tuple of int, default (20,)
        Neurons of each hidden layer; the network is n_features, *hidden, 1, with the
        logistic sigmoid after every layer but the input. () gives no hidden layer.
    epochs : int, default 2000
        The most epochs to run [epochs]; training usually ends sooner, by the stop
        rule (see tolerance). A negative count runs until the stop rule alone.
    population : int, default 50
        Organisms the population is built around [population size]; at least 2.
    crossover : int, default 2
        Crossover chance [crossover chance]: each gene vector of a child (one
        neuron's weights) takes a part from the second parent with a chance of 1 in
        `crossover` (1 or less: always).
    mutation : int, default 5
        Mutation chance [mutation chance]: 1 in `mutation` children gets bit flips in
        random genes. The command line's default is 1000; 5 learned better on every
        data set it was measured on (see README).
    normalization : int, default 1
        Input normalization [normalization]: 0 none, 1 minmax (each input mapped to
        0 ... 1 over the training set), 2 zscore (shifted by its training minimum,
        divided by its standard deviation), 3 sigmoidal (zscore through a sigmoid),
        4 energy (each sample divided by its length), 5 each sample mapped to
        0.1 ... 0.9, then zscore. The coefficients of 1, 2, 3 and 5 are stored in the
        network; 4 and 5 are applied to each sample again at prediction. 1 and 2 make
        the features' scales not matter; 1 learned better than 2 in every
        measurement (see README).
    fitness : int, default 0
        What the optimizer maximizes on the training set [fitness measure]: 0 1/mse
        (the outputs' squared distance from the targets 0.9 and 0.1), 1 accuracy,
        2 sqrt(se*sp), 3 sqrt(se*ppv), 4 cbrt(se*sp*acc), 5 the fifth root of
        se*sp*ppv*npv*acc, 6 F1, 7 F1.5, 8 F3.
    threshold : float, default 0.5
        Decision threshold [TH]: output > threshold is the positive class. Also the
        line the class means must straddle for a validation pass.
    tolerance : float, default 0.02
        The stop rule [error tolerance]: training ends once the population's mean
        outputs on both classes have stayed within `tolerance` of 0.9 and 0.1 for
        five epochs. The command line's default is 0.05, which often stops within
        a few dozen epochs; 0.02 trains longer and learned as well or better in
        every measurement (see README).
    validation_fraction : float, default 0.0
        Share of each class held out as the validation set [validation list]: every
        epoch whose class means straddle `threshold` is scored on it, and the network
        of the best pass ("maxacur.nn") is the one that predicts. 0 holds nothing out:
        the final network predicts.
    random_state : int, RandomState or None, default None
        The seed [the clock the tool reads]: an int from 0 to 2**32 - 1 gives the very
        run the command line makes under a clock frozen at that many seconds (with the
        same data in the same order); a RandomState draws one; None reads the clock.
        It also draws the validation split.

    Attributes
    ----------
    classes_ : the two labels; classes_[1] is the positive class.
    n_features_in_ : features seen in fit.
    network_ : the vostek.Network that predicts.
    training_result_ : the vostek.TrainingResult of the run (history, reports, both networks).
    """

    def __init__(self, hidden=(20,), epochs=2000, population=50, crossover=2, mutation=5,
                 normalization=1, fitness=0, threshold=0.5, tolerance=0.02,
                 validation_fraction=0.0, random_state=None):
        self.hidden = hidden
        self.epochs = epochs
        self.population = population
        self.crossover = crossover
        self.mutation = mutation
        self.normalization = normalization
        self.fitness = fitness
        self.threshold = threshold
        self.tolerance = tolerance
        self.validation_fraction = validation_fraction
        self.random_state = random_state

    # ---------------------------------------------------------------- tags

    def _more_tags(self):
        return {"binary_only": True}

    def __sklearn_tags__(self):  # scikit-learn 1.6 and later
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    # ---------------------------------------------------------------- helpers

    def _validate(self, X, y="no_validation", reset=False):
        """Checks X (and y, in fit) as scikit-learn estimators do; notes n_features_in_
        in fit, checks it afterwards."""
        kwargs = dict(dtype=[np.float64, np.float32], reset=reset)
        if _validate_data is not None:
            return _validate_data(self, X, y, **kwargs)
        return self._validate_data(X, y, **kwargs)

    def _seed(self):
        state = self.random_state
        if state is None:
            return None
        if isinstance(state, numbers.Integral):
            if not 0 <= state < 2 ** 32:
                raise ValueError("random_state is a 32-bit clock value, 0 ... 2**32 - 1, got %d"
                                 % state)
            return int(state)
        return int(check_random_state(state).randint(0, 2 ** 32, dtype=np.int64))

    def _validation_split(self, positive):
        """Returns (training rows, validation rows): validation_fraction of each class."""
        fraction = float(self.validation_fraction)
        if not 0.0 <= fraction < 1.0:
            raise ValueError("validation_fraction is from 0 up to 1, got %r" % fraction)
        if fraction == 0.0:
            return np.arange(len(positive)), None
        rng = check_random_state(self.random_state)
        held = []
        for members in (np.flatnonzero(positive), np.flatnonzero(~positive)):
            n = int(round(fraction * len(members)))
            n = min(max(n, 1), len(members) - 1)
            if n < 1:
                raise ValueError("validation_fraction needs at least 2 samples of each class")
            held.append(np.sort(rng.permutation(members)[:n]))
        held = np.concatenate(held)
        keep = np.setdiff1d(np.arange(len(positive)), held)
        return keep, held

    # ---------------------------------------------------------------- fit and predict

    def fit(self, X, y):
        """Trains the network on X (samples x features) and the two-class labels y."""
        if _core is None:
            raise ImportError("VostekClassifier needs the compiled engine vostek._core")
        X, y = self._validate(X, y, reset=True)
        check_classification_targets(y)
        classes = np.unique(y)
        if len(classes) < 2:
            raise ValueError("VostekClassifier needs samples of 2 classes, got 1 class (%r)"
                             % (classes[0],))
        if len(classes) > 2:
            raise ValueError("VostekClassifier is a two-class classifier: y has %d classes"
                             % len(classes))
        X = self._float32(X)
        positive = y == classes[1]
        hidden = (self.hidden,) if isinstance(self.hidden, numbers.Integral) else tuple(self.hidden)
        network = _core.Network.from_sizes([X.shape[1], *[int(h) for h in hidden], 1])
        keep, held = self._validation_split(positive)
        validation = None
        if held is not None:
            validation = (X[held], np.where(positive[held], 1, 2))
        Xk, pk = X[keep], positive[keep]
        result = train(Xk[pk], Xk[~pk], network, self.epochs, population=self.population,
                       crossover=self.crossover, mutation=self.mutation,
                       normalization=self.normalization, fitness=self.fitness,
                       validation=validation, threshold=self.threshold, tolerance=self.tolerance,
                       seed=self._seed())
        self.classes_ = classes
        self.training_result_ = result
        self.network_ = result.best_network if result.best_network is not None else result.network
        return self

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
        return self.network_.predict(X, self.normalization if self.normalization in (4, 5) else 0)

    def decision_function(self, X):
        """Returns the network output minus the threshold: above 0 is classes_[1]."""
        th = np.float32(self.threshold)
        return self._outputs(X).astype(np.float64) - np.float64(th)

    def predict(self, X):
        """Returns classes_[1] where the output is above the threshold, else classes_[0]."""
        above = self._outputs(X) > np.float32(self.threshold)
        return self.classes_[above.astype(int)]

    def predict_proba(self, X):
        """Returns two columns, for classes_[0] and classes_[1]: the output mapped
        piecewise linearly so that 0 gives 0, the threshold 0.5 and 1 gives 1 (with
        the default threshold, the output itself, clipped to 0 ... 1). Ranks like the
        output, sides like predict; not a calibrated probability."""
        out = self._outputs(X).astype(np.float64)
        th = np.float64(np.float32(self.threshold))
        above = out > th
        with np.errstate(divide="ignore", invalid="ignore"):
            low = np.where(th > 0, 0.5 * out / th, 0.0)
            high = np.where(th < 1, 0.5 + 0.5 * (out - th) / (1.0 - th), 1.0)
        p = np.clip(np.where(above, high, low), 0.0, 1.0)
        # Tiny distances from the threshold must keep their side.
        p = np.where(above, np.maximum(p, np.nextafter(0.5, 1.0)), np.minimum(p, 0.5))
        p = np.where(np.isnan(out), 0.0, p)
        return np.column_stack([1.0 - p, p])
