"""The installed package's smoke test: run by tools/test_wheel.sh with the
interpreter of the environment the wheel was installed into, from a folder outside
the source tree, with the project's version as its argument."""

import importlib.metadata
import inspect
import os
import sys
import warnings

import numpy as np


def main(version):
    import vostek

    here = os.path.dirname(os.path.abspath(vostek.__file__))
    assert here.startswith(sys.prefix + os.sep), (here, sys.prefix)
    assert vostek.__version__ == version == importlib.metadata.version("vostek"), vostek.__version__
    assert vostek._core is not None and os.path.dirname(vostek._core.__file__) == here
    for typed in ("py.typed", "_core.pyi"):
        assert os.path.isfile(os.path.join(here, typed)), typed
    assert "threads" in inspect.signature(vostek.train).parameters
    assert "threads" in inspect.signature(vostek.Network.predict).parameters

    rng = np.random.default_rng(0)
    X = rng.normal(size=(120, 4)).astype(np.float32)
    y = (X[:, 0] + 0.5 * X[:, 1] > 0).astype(int)
    runs = [vostek.train(X[y == 1], X[y == 0], vostek.Network.from_sizes([4, 3, 1]), 30, mutation=5,
                         normalization="minmax", seed=7, threads=t) for t in (1, None)]
    assert runs[0].network.to_text() == runs[1].network.to_text()

    model = vostek.sklearn.VostekClassifier(hidden=(3,), epochs=60, random_state=1).fit(X, y)
    assert model.score(X, y) > 0.8 and model.n_iter_ == len(model.training_result_.history)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        outputs = model.network_.predict(X, threads=2)
    assert np.array_equal(outputs, model.network_.predict(X))
    print("vostek %s from %s: smoke test passed" % (vostek.__version__, here))


if __name__ == "__main__":
    main(sys.argv[1])
