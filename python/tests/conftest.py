"""Shared fixtures: the tool's binary, running it, and hand-written network files."""

import glob
import os
import re
import signal
import subprocess
import threading

import numpy as np
import pytest

import vostek as package

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The folder the package under test was imported from (build/python, or an
# installed package's): subprocesses get it as PYTHONPATH.
PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(package.__file__)))
# The clock frozen_clock_env freezes the tool at (2026-01-01 00:00:00 UTC): the seed of its runs.
FROZEN_SECONDS = 1767225600


def binary_path():
    """The binary under test: VOSTEK_BINARY (tests only), else build/app/vostek."""
    return os.environ.get("VOSTEK_BINARY") or os.path.join(REPO, "build", "app", "vostek")


@pytest.fixture
def vostek():
    path = binary_path()
    if not os.access(path, os.X_OK):
        pytest.skip("no vostek binary at %s: build it with cmake (or set VOSTEK_BINARY)" % path)
    return path


@pytest.fixture
def tool(vostek):
    """The binary under test, for tests that also use the vostek package by that name."""
    return vostek


@pytest.fixture
def core():
    """The compiled engine (the package does not import without it)."""
    return package._core


def frozen_clock_env():
    """The environment of a process whose clock stands at FROZEN_SECONDS: the faketime
    library preloaded by hand. Its wrapper program keeps a semaphore and shared memory
    named after its process number, and those a killed run leaves behind make a later
    wrapper of the same number fail ("sem_open: File exists") or run on the live clock.
    Skips the test when the library is not installed."""
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not found:
        pytest.skip("the faketime library (/usr/lib/*/faketime/libfaketime.so.1, Debian package "
                    "faketime) is missing")
    preload = " ".join(filter(None, [found[0], os.environ.get("LD_PRELOAD")]))
    return dict(os.environ, LD_PRELOAD=preload, FAKETIME="2026-01-01 00:00:00", TZ="UTC")


@pytest.fixture
def frozen_clock():
    """The environment of a frozen clock (frozen_clock_env) for the tool's runs."""
    return frozen_clock_env()


def run_tool(binary, args, cwd, frozen=False):
    """Runs the binary with args in cwd (under a clock frozen at FROZEN_SECONDS when
    frozen); returns (exit status, stdout text)."""
    command = [binary] + [str(a) for a in args]
    env = frozen_clock_env() if frozen else None
    done = subprocess.run(command, cwd=str(cwd), env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return done.returncode, done.stdout.decode("utf-8", "surrogateescape")


_SAMPLE_LINE = re.compile(r"^  (.*)   (\S+)   cls (\d+)  ([+-]?)$")


def sample_lines(stdout):
    """Returns (file name, output text, class, mark) of each per-sample line of mode r."""
    return [m.groups() for m in map(_SAMPLE_LINE.match, stdout.splitlines()) if m]


def write_complete_network(path, inputs, hidden=3, seed=7):
    """Writes a complete inputs-hidden-1 network (sigmoid after the inputs) with
    fixed random weights, laid out as the tool saves it."""
    rng = np.random.default_rng(seed)
    lines = ["3", "%d %d 1 " % (inputs, hidden), "", "0", "1", ""]
    lines += ["0.000000 1.000000"] * inputs + [""]
    for neurons, fan_in in ((hidden, inputs), (1, hidden)):
        lines += ["%f" % w for w in rng.uniform(-1.5, 1.5, neurons * (fan_in + 1))] + [""]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_picking_network(path, inputs, pick, scale=2 ** 20):
    """Writes a complete inputs-1-1 network of identity neurons whose output is input
    pick times scale, exactly: with a power of two as scale, the six decimals the
    tool prints show every bit of a value near 1."""
    lines = ["3", "%d 1 1 " % inputs, "", "0", "0", ""]
    lines += ["0.000000 %f" % scale] * inputs + [""]
    lines += ["0.000000"] + ["%f" % (i == pick) for i in range(inputs)] + [""]
    lines += ["0.000000", "1.000000", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def standard_network(sizes, X, scale=0.03):
    """A network of these sizes without weights whose input coefficients are those of
    the estimator's normalization "standard" over the rows X (float32): shift -mean,
    scale `scale` / sd, the statistics in float64; what the estimator trains from."""
    rows = np.float64(np.float32(X))
    sd = rows.std(axis=0)
    network = package.Network.from_sizes(sizes)
    network.shifts = np.float32(-rows.mean(axis=0))
    network.scales = np.where(sd > 0, np.float32(scale / np.where(sd > 0, sd, 1)), np.float32(scale))
    return network


# The estimator as one vostek.train call per run reads it: the settings it had before
# the held-out share, the choice among candidates, the step operators and the evidence
# a moved threshold needs, pinned for
# the tests that compare it with vostek.train or the command line.
PLAIN = dict(hidden=(20,), epochs=400, population=30, mutation=5, input_scale=0.03, tolerance=0.01, n_runs=12,
             n_iter_no_change=None, threshold=0.5, selection="roulette", elitism=0, crossover_operator="cuts",
             mutation_operator="bitflip", step_rule="fixed", stagnation="none", holdout=0.0, candidates=None,
             evidence=0.0)


def plain_classifier(**params):
    """A VostekClassifier of the PLAIN settings, changed by params."""
    from vostek.sklearn import VostekClassifier
    return VostekClassifier(**dict(PLAIN, **params))


@pytest.fixture
def ctrl_c_raises():
    """SIGINT as an interactive Python has it, whatever the test command inherited:
    Python's handler, which raises KeyboardInterrupt, and SIGINT not blocked on this
    thread. A command started with SIGINT ignored (nohup, a shell's background job)
    keeps it ignored in Python, and a Ctrl-C test would then see nothing."""
    handler = signal.signal(signal.SIGINT, signal.default_int_handler)
    mask = signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    yield
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    signal.signal(signal.SIGINT, handler)


def ctrl_c_when(ready):
    """Starts a thread that, once the Event ready is set, sends SIGINT to itself (so
    Python's handler has noted it before the call returns, while the main thread
    runs on) and then sets the Event it returns, with the thread as .thread."""
    sent = threading.Event()

    def send():
        ready.wait()
        signal.pthread_kill(threading.get_ident(), signal.SIGINT)
        sent.set()

    sent.thread = threading.Thread(target=send)
    sent.thread.start()
    return sent
