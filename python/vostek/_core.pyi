# The compiled engine vostek._core (python/src/core.cpp): its types for type
# checkers and editors. vostek.train and vostek.Network's users see these.
import os
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Activation = Union[str, int]
_ArrayLike = npt.ArrayLike

class Network:
    """A feed-forward network of the tool."""

    @staticmethod
    def load(path: _Path) -> Network: ...
    @staticmethod
    def from_text(text: str) -> Network: ...
    @staticmethod
    def from_sizes(
        sizes: List[int],
        hidden_activation: _Activation = "sigmoid",
        output_activation: _Activation = "sigmoid",
        input_activation: _Activation = "identity",
    ) -> Network: ...
    def save(self, path: _Path) -> None: ...
    def to_text(self) -> str: ...
    @property
    def sizes(self) -> Tuple[int, ...]: ...
    @property
    def activations(self) -> Tuple[int, int]: ...
    @property
    def complete(self) -> bool: ...
    @property
    def shifts(self) -> npt.NDArray[np.float32]: ...
    @shifts.setter
    def shifts(self, values: _ArrayLike) -> None: ...
    @property
    def scales(self) -> npt.NDArray[np.float32]: ...
    @scales.setter
    def scales(self, values: _ArrayLike) -> None: ...
    @property
    def weights(self) -> npt.NDArray[np.float32]: ...
    @weights.setter
    def weights(self, values: _ArrayLike) -> None: ...
    def layer_weights(self, layer: int) -> npt.NDArray[np.float32]: ...
    def predict(self, X: _ArrayLike, normalization: int = 0, threads: Optional[int] = None) -> npt.NDArray[np.float32]: ...
    def __copy__(self) -> Network: ...
    def __deepcopy__(self, memo: Any) -> Network: ...
    def __getstate__(self) -> tuple: ...
    def __setstate__(self, state: tuple) -> None: ...

# The raw run behind vostek.train, which checks and converts its arguments.
def train(
    X1: _ArrayLike,
    X2: _ArrayLike,
    network: Network,
    epochs: int,
    population: int,
    crossover: int,
    mutation: int,
    normalization: int,
    fitness: int,
    threshold: float,
    tolerance: float,
    validation: Union[None, str, Tuple[_ArrayLike, _ArrayLike]],
    test: Union[None, str, Tuple[_ArrayLike, _ArrayLike]],
    seed: Optional[int],
    hook: Optional[Callable[[tuple], bool]],
    threads: int,
) -> Dict[str, Any]: ...
def load_list(
    path: _Path, list_label: int = 0, normalization: int = 0
) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.int32], List[str]]: ...
# (names, outputs, labels), and with width the (input layer neurons, data dimension)
# of a network narrower than the vectors (None otherwise) as a fourth item.
def classify(
    network_path: _Path, list_path: _Path, normalization: int = 0, threshold: float = 0.5, width: bool = False
) -> Tuple[Any, ...]: ...
