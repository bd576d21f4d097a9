"""Engine errors in Python: each kind raises one exception class (OSError with errno
and filename for a file that cannot be read, ValueError for content and arguments,
MemoryError), and the message is the command line's wording without its leading
blanks or line break."""

import errno
import os
import signal
import threading

import numpy as np
import pytest

import vostek
from vostek import files

from conftest import ctrl_c_when, run_tool, write_complete_network


def folder_of_files(root, monkeypatch):
    """The files the failing calls name, written in root, the working directory from here on."""
    monkeypatch.chdir(root)
    files.write_binary_sample_file("x.f32", np.arange(10, dtype=np.float32).reshape(2, 5))
    files.write_binary_sample_file("y.f32", np.arange(12, dtype=np.float32).reshape(3, 4))
    files.write_list("l.lst", [("x.f32", 1)])
    files.write_list("mixed.lst", [("x.f32", 1), ("y.f32", 2)], check=False)
    (root / "inline.lst").write_text("gone\nnext\n1 2\n")
    (root / "empty.lst").write_text("")
    write_complete_network("net.nn", 5)
    write_complete_network("wide.nn", 7)
    files.write_network_sizes("sizes.nn", [5, 2, 1])
    (root / "bad.nn").write_text("1\n5\n")  # one layer: no network
    (root / "folder").mkdir()


def classify(network, listed):
    return lambda: vostek._core.classify(network, listed)


def one_class_training():
    X1 = np.ones((4, 5), dtype=np.float32)
    X2 = np.zeros((0, 5), dtype=np.float32)
    return vostek._core.train(X1, X2, vostek.Network.from_sizes([5, 2, 1]), 3, 4, 2, 1000, 0, 0, 0.5, 0.05,
                              None, None, 1, None, 1)


# (id, the call, the exception class, its message, the mode r arguments that fail
# alike: the tool's last line is the message, blanks and line break aside).
FAILURES = [
    ("classify list missing", classify("net.nn", "none.lst"), FileNotFoundError, None, None),
    ("classify list a folder", classify("net.nn", "folder"), IsADirectoryError, None, None),
    ("classify network missing", classify("none.nn", "l.lst"), FileNotFoundError, None, None),
    ("classify bad vector", classify("net.nn", "mixed.lst"), ValueError,
     "fmt1.*: vector y.f32 (lenght 4) is not equal to vector_length: 5", ["net.nn", "mixed.lst"]),
    ("classify inline vector empty", classify("net.nn", "inline.lst"), ValueError,
     "fmt2: vector gone has zero lenght", ["net.nn", "inline.lst"]),
    ("classify empty list", classify("net.nn", "empty.lst"), ValueError, "no files loaded from: empty.lst.",
     ["net.nn", "empty.lst"]),
    ("classify unusable network", classify("bad.nn", "l.lst"), ValueError, "failed to load network: bad.nn",
     ["bad.nn", "l.lst"]),
    ("classify weightless network", classify("sizes.nn", "l.lst"), ValueError,
     "failed to load network: sizes.nn: the file holds layer sizes but no weights (a network to train, not to "
     "classify with)", None),
    ("classify wider network", classify("wide.nn", "l.lst"), ValueError,
     "input layer neurons 7 are more than data dimension 5", ["wide.nn", "l.lst"]),
    ("load_list missing", lambda: vostek.load_list("none.lst"), FileNotFoundError, None, None),
    ("load_list bad vector", lambda: vostek.load_list("inline.lst"), files.ListError,
     "fmt2: vector gone has zero lenght", None),
    ("load network missing", lambda: vostek.Network.load("none.nn"), FileNotFoundError, None, None),
    ("load unusable network", lambda: vostek.Network.load("bad.nn"), ValueError, "failed to load network: bad.nn",
     None),
    ("save into a missing folder", lambda: vostek.Network.from_sizes([5, 2, 1]).save("none/x.nn"), FileNotFoundError,
     None, None),
    ("train one class", one_class_training, ValueError, "cls: 1 loaded", None),
    ("train population", lambda: vostek.train(np.ones((4, 5)), np.zeros((4, 5)), vostek.Network.from_sizes([5, 2, 1]),
                                              3, population=1), ValueError, "population size must be at least 2",
     None),
    ("network too large", lambda: vostek.Network.from_sizes([2 ** 30, 2 ** 30, 1]), MemoryError, None, None),
    # Memory the engine cannot get (std::bad_alloc) is the kind OutOfMemory.
    ("population beyond memory", lambda: vostek.train(np.ones((4, 5)), np.zeros((4, 5)),
                                                      vostek.Network.from_sizes([5, 2, 1]), 1, population=2 ** 30,
                                                      seed=1, threads=1), MemoryError, "out of memory", None),
]


@pytest.mark.parametrize("case_id, call, error, message, tool_arguments", FAILURES, ids=[c[0] for c in FAILURES])
def test_failing_calls_raise_the_class_of_their_kind(tmp_path, monkeypatch, case_id, call, error, message,
                                                     tool_arguments):
    folder_of_files(tmp_path, monkeypatch)
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    text = str(raised.value)
    assert text == text.strip() and "\n" not in text
    if message is not None:
        assert text == message


@pytest.mark.parametrize("case_id, call, error, message, tool_arguments",
                         [c for c in FAILURES if c[4] is not None], ids=[c[0] for c in FAILURES if c[4] is not None])
def test_the_message_is_the_tools_last_line(tmp_path, monkeypatch, vostek, case_id, call, error, message,
                                           tool_arguments):
    folder_of_files(tmp_path, monkeypatch)
    status, out = run_tool(vostek, ["r"] + tool_arguments, tmp_path)
    assert status == 1
    assert out.splitlines()[-1].strip(" ") == message


FILE_FAILURES = [
    ("classify list", classify("net.nn", "none.lst"), "none.lst", errno.ENOENT),
    ("classify list a folder", classify("net.nn", "folder"), "folder", errno.EISDIR),
    ("classify network", classify("none.nn", "l.lst"), "none.nn", errno.ENOENT),
    ("load_list", lambda: vostek.load_list("folder"), "folder", errno.EISDIR),
    # A save tells the reason of the step that failed.
    ("save into a missing folder", lambda: vostek.Network.from_sizes([5, 2, 1]).save("none/x.nn"), "none/x.nn",
     errno.ENOENT),
    ("save under a regular file", lambda: vostek.Network.from_sizes([5, 2, 1]).save("l.lst/x.nn"), "l.lst/x.nn",
     errno.ENOTDIR),
    ("save over a folder", lambda: vostek.Network.from_sizes([5, 2, 1]).save("folder"), "folder", errno.EISDIR),
]


@pytest.mark.parametrize("case_id, call, filename, number", FILE_FAILURES, ids=[c[0] for c in FILE_FAILURES])
def test_a_file_that_cannot_be_read_is_an_oserror_naming_it(tmp_path, monkeypatch, case_id, call, filename, number):
    folder_of_files(tmp_path, monkeypatch)
    with pytest.raises(OSError) as raised:
        call()
    assert raised.value.errno == number and raised.value.filename == filename


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write into a read-only folder")
def test_a_save_into_a_read_only_folder_is_a_permission_error_naming_the_file(tmp_path):
    folder = tmp_path / "read-only"
    folder.mkdir()
    folder.chmod(0o555)
    try:
        with pytest.raises(PermissionError) as raised:
            vostek.Network.from_sizes([5, 2, 1]).save(folder / "x.nn")
    finally:
        folder.chmod(0o755)
    assert raised.value.errno == errno.EACCES and raised.value.filename == str(folder / "x.nn")
    assert list(folder.iterdir()) == []


def test_ctrl_c_ends_a_run_with_keyboard_interrupt(ctrl_c_raises):
    """SIGINT while the epochs run (Python's handler notes it, the run sees it at its
    next epoch step, as the command line reads "q") ends the run with KeyboardInterrupt,
    never with a result. The run has no end of its own: the hook stops it, and train
    returns, only if it goes on after the signal."""
    rng = np.random.default_rng(3)
    X1 = rng.normal(1.0, 1.0, (20, 5)).astype(np.float32)
    X2 = rng.normal(-1.0, 1.0, (20, 5)).astype(np.float32)
    seen = []
    begun = threading.Event()
    sent = ctrl_c_when(begun)

    def on_epoch(epoch):
        seen.append(epoch.epoch)
        if len(seen) == 3:
            begun.set()
        return not sent.is_set()

    with pytest.raises(KeyboardInterrupt):
        vostek.train(X1, X2, vostek.Network.from_sizes([5, 3, 1]), 10 ** 9, tolerance=0.0, seed=1, threads=1,
                     on_epoch=on_epoch)
    sent.thread.join()
    assert len(seen) >= 3
