"""vostek for Python: the tool's engine on NumPy arrays, a scikit-learn estimator,
the tool's own files, a CSV converter and a report.

- `Network`: a network of the tool (load, save, weights as arrays, `predict`).
- `train`: the training run of `vostek t` on arrays, bit for bit.
- `load_list`, `save_list`: class lists and their sample files as (X, y, names).
- `vostek.sklearn.VostekClassifier`: a scikit-learn estimator over `train`
  (`vostek.sklearn` is imported on first use: scikit-learn is not needed before).
- `files`, `convert`, `report`: the file formats, `vostek-convert`, `vostek-report`.

Everything runs on the compiled engine `vostek._core`: the package does not
import without it.
"""

try:
    from ._version import version as __version__
except ImportError:  # the sources themselves, not a build or an install
    __version__ = "unknown"

try:
    from . import _core
except ImportError as error:
    raise ImportError(
        "vostek needs its compiled engine vostek._core, which is not built or not found (%s): build it with "
        "cmake -S . -B build -DVOSTEK_PYTHON=ON && cmake --build build and put build/python on PYTHONPATH, "
        "or install the package with pip install ." % error) from error

from . import files  # noqa: E402
from .data import load_list, save_list  # noqa: E402
from .training import Epoch, SetReport, TrainingResult, epoch_text, set_report_text, train  # noqa: E402

Network = _core.Network


def _network_from_state(state):
    """Rebuilds a pickled Network (its __reduce__ names this function: a function of
    the compiled module cannot be pickled by name)."""
    return _core._network_from_state(state)


__all__ = ["Network", "train", "Epoch", "SetReport", "TrainingResult", "epoch_text",
           "set_report_text", "load_list", "save_list", "files", "_core", "__version__"]


def __getattr__(name):
    # vostek.sklearn imports scikit-learn: only when it is asked for.
    if name == "sklearn":
        import importlib

        try:
            return importlib.import_module(".sklearn", __name__)
        except ImportError as error:
            raise AttributeError("vostek.sklearn needs scikit-learn (%s)" % error) from error
    raise AttributeError("module 'vostek' has no attribute %r" % name)


def __dir__():
    return sorted(set(globals()) | {"sklearn"})
