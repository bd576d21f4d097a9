"""Python side of vostek: the tool's file formats, a CSV converter and a report.

`files`, `convert` and `report` are plain Python and need only numpy (matplotlib
for plots). The compiled extension `vostek._core` (training, classification and the
tool's own readers over the C++ engine) is optional: when it is not built,
`_core` is None and `report` classifies by running the `vostek` binary instead.
"""

try:
    from . import _core
except ImportError:  # the extension is not built: the pure parts still work
    _core = None

from . import files  # noqa: E402

__all__ = ["files", "_core"]
