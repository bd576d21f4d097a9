"""vostek.Network: the file format both ways, coefficients and weights as arrays,
pickling, and predict bit for bit as mode r (and as the engine's own mode r)."""

import copy
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import vostek
from conftest import PACKAGE_DIR, run_tool, sample_lines, write_complete_network
from vostek import files


def bits(a):
    return np.asarray(a, dtype=np.float32).view(np.uint32)


def test_file_round_trip(core, tmp_path):
    write_complete_network(str(tmp_path / "a.nn"), 4, hidden=3)
    net = vostek.Network.load(tmp_path / "a.nn")
    assert net.sizes == (4, 3, 1) and net.activations == (0, 1) and net.complete
    assert len(net.weights) == 3 * 5 + 4 and net.layer_weights(1).shape == (3, 5)
    assert np.array_equal(net.layer_weights(2).ravel(), net.weights[15:])
    net.save(str(tmp_path / "b.nn"))
    assert (tmp_path / "b.nn").read_text() == net.to_text() == (tmp_path / "a.nn").read_text()
    assert vostek.Network.from_text(net.to_text()).to_text() == net.to_text()


def test_from_sizes_is_a_file_of_sizes(core, tmp_path):
    files.write_network_sizes(str(tmp_path / "s.nn"), [3, 4, 2, 1])
    loaded = vostek.Network.load(tmp_path / "s.nn")
    made = vostek.Network.from_sizes([3, 4, 2, 1])
    assert made.to_text() == loaded.to_text() and not made.complete and not loaded.complete
    assert made.activations == (0, 1) and list(made.scales) == [1, 1, 1] and list(made.shifts) == [0, 0, 0]
    ident = vostek.Network.from_sizes([2, 1], "identity", "identity", input_activation="sigmoid")
    assert ident.activations == (1, 0)
    assert vostek.Network.from_sizes([2, 1], 7, 7).activations == (0, 7)


@pytest.mark.parametrize("sizes, kwargs, message", [
    ([3], {}, "at least 2 layers"),
    ([3, 0, 1], {}, "layer 1 need at least one neuron"),
    ([0, 2, 1], {}, "input layer and layer 1 need at least one neuron"),
    ([3, 2, -1, 1], {}, "never negative"),
    ([3, 2, 2], {}, "exactly one neuron"),
    ([3, 2, 1], dict(output_activation="identity"), "must be the same"),
    ([3, 2, 1], dict(hidden_activation="tanh", output_activation="tanh"), "neither"),
])
def test_from_sizes_refusals(core, sizes, kwargs, message):
    with pytest.raises(ValueError, match=message):
        vostek.Network.from_sizes(sizes, **kwargs)


def test_from_sizes_takes_what_the_file_takes(core, tmp_path):
    # A later hidden layer of 0 neurons: the output neuron sees only its bias.
    (tmp_path / "zero.nn").write_text("4\n4 4 0 1\n")
    made = vostek.Network.from_sizes([4, 4, 0, 1])
    assert made.to_text() == vostek.Network.load(tmp_path / "zero.nn").to_text()
    assert made.sizes == (4, 4, 0, 1) and len(made.weights) == 4 * 5 + 1


MEMORY_CHECK = """
import resource, sys
import vostek
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
for make in (lambda: vostek.Network.from_sizes([2 ** 31 - 1, 1]),
             lambda: vostek.Network.from_sizes([2 ** 28, 1]),
             lambda: vostek.Network.from_text("2\\n%d 1\\n" % 2 ** 28)):
    try:
        make()
        print("made")
    except MemoryError as e:
        print("MemoryError:", e)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("small", vostek.Network.from_sizes([3, 2, 1]).sizes, peak < 512 * 1024)
"""


def test_networks_beyond_the_memory_the_process_can_get_are_refused_first(core):
    """Every way of making a network checks the memory first: 2**28 inputs need
    3 GB under a 2 GB address-space limit; nothing large is touched before."""
    done = subprocess.run([sys.executable, "-c", MEMORY_CHECK], env=dict(os.environ, PYTHONPATH=PACKAGE_DIR),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    lines = done.stdout.splitlines()
    assert done.returncode == 0, done.stdout
    assert lines[0].startswith("MemoryError: out of memory: a network of these sizes needs 25769803768 bytes")
    assert lines[1].startswith("MemoryError: out of memory: a network of these sizes needs 3221225476 bytes")
    assert lines[2].startswith("MemoryError: out of memory: the network's layer sizes")
    assert lines[3] == "small (3, 2, 1) True"


def test_loading_refusals(core, tmp_path):
    with pytest.raises(OSError):
        vostek.Network.load(tmp_path / "none.nn")
    (tmp_path / "bad.nn").write_text("2\n3 2\n")  # the output layer has 2 neurons
    with pytest.raises(ValueError, match="failed to load network"):
        vostek.Network.load(tmp_path / "bad.nn")
    with pytest.raises(FileNotFoundError) as raised:
        vostek.Network.from_sizes([2, 1]).save(tmp_path / "no" / "such" / "folder.nn")
    assert raised.value.filename == str(tmp_path / "no" / "such" / "folder.nn")


@pytest.mark.parametrize("load", ["network", "list"])
def test_paths_that_are_no_files_say_what_they_are(core, tmp_path, load):
    read = vostek.Network.load if load == "network" else vostek.load_list
    what = "network file" if load == "network" else "class list"
    with pytest.raises(IsADirectoryError, match="is a folder, not a %s" % what):
        read(tmp_path)
    with pytest.raises(OSError, match="is a device, not a %s" % what):
        read("/dev/zero")
    with pytest.raises(FileNotFoundError, match="No such file"):
        read(tmp_path / "none")


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_round_trips(core, protocol):
    net = vostek.Network.from_sizes([4, 3, 1])
    net.weights = np.float32(np.arange(19) / 7)
    for network in (net, vostek.Network.from_sizes([4, 3, 1])):
        again = pickle.loads(pickle.dumps(network, protocol=protocol))
        assert again.to_text() == network.to_text() and again.complete == network.complete
        assert np.array_equal(bits(again.weights), bits(network.weights))


@pytest.mark.parametrize("state", [
    (), ([4, 1], 0, 1, 0, b"", b"", b""), ([4, 1], 0, 1, 7, b"\0" * 16, b"\0" * 16, b"\0" * 20),
    ([4, 0], 0, 1, 1, b"", b"", b""),
])
def test_a_damaged_pickle_state_is_refused(core, state):
    with pytest.raises(ValueError):
        core._network_from_state(state)


# Pickles written by the earlier release (pybind11's own pickling: Network.__new__ and
# then __setstate__), of a 4-3-1 network with the weights, shifts and scales of
# earlier_network() at protocols 2 and 4, and of a 4-3-1 network without weights at
# protocol 2. Stored pickles must keep loading, bit for bit.
EARLIER_P2 = (
    b'\x80\x02cvostek._core\nNetwork\nq\x00)\x81q\x01(]q\x02(K\x04K\x03K\x01eK\x00K\x01K'
    b'\x00c_codecs\nencode\nq\x03X\x13\x00\x00\x00\x00\x00\x00?\x00\x00\xc2\x80\xc2\xbf'
    b'\x00\x00\x00@\x00\x00\xc2\x80>q\x04X\x06\x00\x00\x00latin1q\x05\x86q\x06Rq\x07h\x03X'
    b'\x11\x00\x00\x00\x00\x00\xc2\x80?\x00\x00\x00@\x00\x00\x00?\x00\x00@@q\x08h\x05\x86q'
    b'\tRq\nh\x03Xf\x00\x00\x00\x00\x00\xc2\x80\xc2\xbf\xc2\xb7m[\xc2\xbfn\xc3\x9b6\xc2'
    b'\xbf%I\x12\xc2\xbf\xc2\xb7m\xc3\x9b\xc2\xbe%I\xc2\x92\xc2\xbe%I\x12\xc2\xbe\x00\x00'
    b'\x00\x00%I\x12>%I\xc2\x92>\xc2\xb7m\xc3\x9b>%I\x12?n\xc3\x9b6?\xc2\xb7m[?\x00\x00'
    b'\xc2\x80?%I\xc2\x92?I\xc2\x92\xc2\xa4?n\xc3\x9b\xc2\xb6?\xc2\x92$\xc3\x89?q\x0bh'
    b'\x05\x86q\x0cRq\rtq\x0eb.')
EARLIER_P4 = (
    b'\x80\x04\x95\xa8\x00\x00\x00\x00\x00\x00\x00\x8c\x0cvostek._core\x94\x8c\x07Network'
    b'\x94\x93\x94)\x81\x94(]\x94(K\x04K\x03K\x01eK\x00K\x01K\x00C\x10\x00\x00\x00?\x00'
    b'\x00\x80\xbf\x00\x00\x00@\x00\x00\x80>\x94C\x10\x00\x00\x80?\x00\x00\x00@\x00\x00'
    b'\x00?\x00\x00@@\x94CL\x00\x00\x80\xbf\xb7m[\xbfn\xdb6\xbf%I\x12\xbf\xb7m\xdb\xbe%I'
    b'\x92\xbe%I\x12\xbe\x00\x00\x00\x00%I\x12>%I\x92>\xb7m\xdb>%I\x12?n\xdb6?\xb7m[?\x00'
    b'\x00\x80?%I\x92?I\x92\xa4?n\xdb\xb6?\x92$\xc9?\x94t\x94b.')
EARLIER_WEIGHTLESS_P2 = (
    b'\x80\x02cvostek._core\nNetwork\nq\x00)\x81q\x01(]q\x02(K\x04K\x03K\x01eK\x00K\x01K'
    b'\x01c_codecs\nencode\nq\x03X\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    b'\x00\x00\x00\x00\x00\x00\x00q\x04X\x06\x00\x00\x00latin1q\x05\x86q\x06Rq\x07h\x03X'
    b'\x14\x00\x00\x00\x00\x00\xc2\x80?\x00\x00\xc2\x80?\x00\x00\xc2\x80?\x00\x00\xc2\x80?'
    b'q\x08h\x05\x86q\tRq\nh\x03XL\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    b'\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    b'\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    b'\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    b'\x00\x00\x00\x00\x00\x00q\x0bh\x05\x86q\x0cRq\rtq\x0eb.')


def earlier_network():
    net = vostek.Network.from_sizes([4, 3, 1])
    net.weights = np.float32(np.arange(19) / 7 - 1)
    net.shifts = np.float32([0.5, -1, 2, 0.25])
    net.scales = np.float32([1, 2, 0.5, 3])
    return net


@pytest.mark.parametrize("name", ["EARLIER_P2", "EARLIER_P4", "EARLIER_WEIGHTLESS_P2"])
def test_pickles_of_the_earlier_release_load(core, name):
    expected = vostek.Network.from_sizes([4, 3, 1]) if "WEIGHTLESS" in name else earlier_network()
    loaded = pickle.loads(globals()[name])
    assert type(loaded) is vostek.Network
    assert loaded.to_text() == expected.to_text() and loaded.complete == expected.complete
    for part in ("weights", "shifts", "scales"):
        assert np.array_equal(bits(getattr(loaded, part)), bits(getattr(expected, part))), part
    again = pickle.loads(pickle.dumps(loaded))
    assert np.array_equal(bits(again.weights), bits(expected.weights))


# One use of every attribute of Network but __new__, __setstate__ and the makers (the
# property setters are tried beside).
EMPTY_NETWORK_USES = {
    "__copy__": copy.copy,
    "__deepcopy__": copy.deepcopy,
    "__reduce__": pickle.dumps,
    "__repr__": repr,
    "activations": lambda n: n.activations,
    "complete": lambda n: n.complete,
    "layer_weights": lambda n: n.layer_weights(1),
    "predict": lambda n: n.predict(np.zeros((1, 4), np.float32)),
    "save": lambda n: n.save(os.path.join(os.sep, "no", "such", "folder", "net.nn")),
    "scales": lambda n: n.scales,
    "shifts": lambda n: n.shifts,
    "sizes": lambda n: n.sizes,
    "to_text": lambda n: n.to_text(),
    "weights": lambda n: n.weights,
}


def test_a_network_never_filled_raises_on_every_use_but_setstate(core):
    no_uses = {"__new__", "__setstate__", "__init__", "__doc__", "__module__", "load", "from_text", "from_sizes"}
    assert set(vars(vostek.Network)) - no_uses == set(EMPTY_NETWORK_USES)
    empty = vostek.Network.__new__(vostek.Network)
    for name, use in sorted(EMPTY_NETWORK_USES.items()):
        with pytest.raises(RuntimeError, match="holds no network yet"):
            use(empty)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(RuntimeError, match="holds no network yet"):
            pickle.dumps(empty, protocol=protocol)
    for setter in ("shifts", "scales", "weights"):
        with pytest.raises(RuntimeError, match="holds no network yet"):
            setattr(empty, setter, np.ones(4, np.float32))
    with pytest.raises(RuntimeError, match="holds no network yet"):
        vostek.train(np.zeros((2, 4), np.float32), np.ones((2, 4), np.float32), empty, 1, seed=1)

    # A damaged state leaves it empty; a sound one fills it, once.
    with pytest.raises(ValueError):
        empty.__setstate__(([4, 1], 0, 1, 7, b"\0" * 16, b"\0" * 16, b"\0" * 20))
    with pytest.raises(RuntimeError, match="holds no network yet"):
        empty.sizes
    net = earlier_network()
    empty.__setstate__(net.__reduce__()[1][0])
    assert empty.to_text() == net.to_text() and repr(empty) == "Network(sizes=(4, 3, 1), complete=True)"
    with pytest.raises(RuntimeError, match="fills only the empty Network"):
        empty.__setstate__(net.__reduce__()[1][0])
    with pytest.raises(RuntimeError, match="fills only the empty Network"):
        net.__setstate__(vostek.Network.from_sizes([2, 1]).__reduce__()[1][0])
    assert net.sizes == (4, 3, 1)


def test_networks_come_only_from_their_makers(core):
    with pytest.raises(TypeError):
        vostek.Network()
    with pytest.raises(TypeError, match="Network.from_sizes"):
        vostek.Network.__new__(vostek.Network, [4, 3, 1])

    class Derived(vostek.Network):
        pass

    with pytest.raises(TypeError, match="Network.from_sizes"):
        Derived()


def test_coefficients_and_weights_read_and_write(core):
    net = vostek.Network.from_sizes([3, 2, 1])
    weights = np.float32(np.arange(11) / 8 - 0.5)
    net.weights = weights
    assert net.complete and np.array_equal(net.weights, weights)
    net.shifts = [1, 2, 3]
    net.scales = np.float64([0.5, 0.25, 2])
    assert net.shifts.dtype == np.float32 and list(net.scales) == [0.5, 0.25, 2]
    with pytest.raises(ValueError, match="read-only"):
        net.weights[0] = 1  # a copy: changing it would change nothing
    with pytest.raises(ValueError, match="1-D array of 11 values"):
        net.weights = np.zeros(10)
    with pytest.raises(ValueError, match="1-D array of 3 values"):
        net.scales = np.zeros((3, 1))
    text = net.to_text().split("\n")
    assert text[6:9] == ["1.000000 0.500000", "2.000000 0.250000", "3.000000 2.000000"]


def test_pickle_and_copy_keep_every_bit(core):
    net = vostek.Network.from_sizes([4, 3, 1])
    rng = np.random.default_rng(2)
    net.weights = rng.integers(0, 2 ** 32, 19, dtype=np.uint64).astype(np.uint32).view(np.float32)
    net.scales = np.float32([1e-30, np.inf, -np.nan, 3])
    for other in (pickle.loads(pickle.dumps(net)), copy.copy(net), copy.deepcopy(net)):
        assert np.array_equal(bits(other.weights), bits(net.weights))
        assert np.array_equal(bits(other.scales), bits(net.scales))
        assert other.sizes == net.sizes and other.complete
    other = copy.copy(net)
    other.weights = np.zeros(19)
    assert not np.array_equal(bits(other.weights), bits(net.weights))
    assert not pickle.loads(pickle.dumps(vostek.Network.from_sizes([2, 1]))).complete


def labelled_folder(root, rows=40, length=6, seed=3):
    """A list of every form (values of all magnitudes) and a complete network for it."""
    rng = np.random.default_rng(seed)
    X = np.float32(rng.normal(0, 2, (rows, length)) * rng.uniform(0.1, 10, length))
    y = rng.choice([1, 2], rows)
    vostek.save_list(root / "b.lst", X[:20], y[:20], "binary", base=root)
    vostek.save_list(root / "t.lst", X[20:30], y[20:30], "text", base=root)
    vostek.save_list(root / "i.lst", X[30:], y[30:], "inline", base=root)
    (root / "l.lst").write_text("".join((root / n).read_text() for n in ("b.lst", "t.lst", "i.lst")))
    write_complete_network(str(root / "net.nn"), length, hidden=4, seed=seed)
    return X, y


@pytest.mark.parametrize("normalization", [0, 4, 5])
def test_predict_is_mode_r(core, tmp_path, tool, monkeypatch, normalization):
    X, y = labelled_folder(tmp_path)
    net = vostek.Network.load(tmp_path / "net.nn")
    outputs = net.predict(X, normalization)
    assert outputs.dtype == np.float32 and outputs.shape == (len(X),)
    status, out = run_tool(tool, ["r", "net.nn", "l.lst", "0.5", normalization], tmp_path)
    assert status == 0, out
    lines = sample_lines(out)
    assert [l[1] for l in lines] == ["%f" % o for o in outputs]
    assert [int(l[2]) for l in lines] == list(np.where(outputs > np.float32(0.5), 1, 2))
    # The engine's mode r and its list reader give the very bits.
    monkeypatch.chdir(tmp_path)
    names, core_outputs, labels = core.classify("net.nn", "l.lst", normalization)
    assert np.array_equal(bits(core_outputs), bits(outputs)) and list(labels) == list(y)
    loaded, _, _ = vostek.load_list("l.lst", normalization=normalization)
    assert np.array_equal(bits(net.predict(loaded)), bits(outputs))


def test_predict_on_many_rows_shares_them_among_threads_and_changes_nothing(core, tmp_path):
    write_complete_network(str(tmp_path / "net.nn"), 6, hidden=5)
    net = vostek.Network.load(tmp_path / "net.nn")
    X = np.float32(np.random.default_rng(4).normal(0, 3, (5000, 6)))
    whole = net.predict(X)
    pieces = np.concatenate([net.predict(X[i:i + 100]) for i in range(0, 5000, 100)])
    assert np.array_equal(bits(whole), bits(pieces))


def test_predict_refusals_and_the_narrower_warning(core, tmp_path):
    with pytest.raises(ValueError, match="no weights"):
        vostek.Network.from_sizes([3, 1]).predict(np.zeros((2, 3)))
    write_complete_network(str(tmp_path / "net.nn"), 3, hidden=2)
    net = vostek.Network.load(tmp_path / "net.nn")
    with pytest.raises(ValueError, match="input layer neurons 3 are more than data dimension 2"):
        net.predict(np.zeros((2, 2)))
    with pytest.raises(ValueError, match="2-D"):
        net.predict(np.zeros(3))
    X = np.float32(np.random.default_rng(1).normal(size=(4, 5)))
    with pytest.warns(UserWarning, match="input layer neurons 3 are less than data dimension 5"):
        wide = net.predict(X)
    assert np.array_equal(bits(wide), bits(net.predict(X[:, :3])))
