"""A daemon thread inside the engine when the main thread returns: run as
`python3 daemon_probe.py train|predict THREADS`.

The thread waits, inside vostek.train's on_epoch hook, on a lock (or runs long
Network.predict calls) until an object lets go of the lock while the interpreter
is ending: the thread's next try to take the GIL ends it, by unwinding, from
inside the engine call. That object then waits for the thread to be gone, so that
the process ends only after the unwinding, whichever way it went. The object is
garbage of a reference cycle, with the collector off until the interpreter's last
collections: those run once it is ending."""

import gc
import os
import signal
import sys
import threading
import time

import numpy as np

import vostek

what, threads = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(0)
X1 = np.float32(rng.normal(size=(200, 5)))
X2 = np.float32(rng.normal(0.3, 1, size=(200, 5)))
inside = threading.Event()
gate = threading.Lock()
gate.acquire()


def wait_at_the_gate(epoch):
    inside.set()
    with gate:  # taking the GIL back here ends the thread
        return True


def work():
    if what == "train":
        vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), 1000, seed=1, threads=threads,
                     on_epoch=wait_at_the_gate)
    else:
        network = vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), 1, seed=1).network
        rows = np.float32(rng.normal(size=(400000, 5)))
        while True:
            inside.set()
            network.predict(rows, threads=threads)


# SIGHUP, SIGINT and SIGTERM as bits of a signal mask.
WANTED = sum(1 << (s - 1) for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM))


def gone_or_parked(task, open=open, int=int, next=next, wanted=WANTED):
    """Whether the thread has ended, or is parked with every signal blocked (what
    the binding does with a thread the interpreter ends on its way back). Takes
    the builtins it needs along: they may be gone while the interpreter ends."""
    try:
        with open(task + "/status") as f:
            blocked = int(next(line for line in f if line.startswith("SigBlk:")).split()[1], 16)
    except (OSError, StopIteration):
        return True
    return blocked & wanted == wanted


class OpensTheGate:
    """Collected as garbage once the interpreter is ending; keeps what it needs then."""

    def __init__(self, thread):
        self.task = "/proc/self/task/%d" % thread.native_id
        self.cycle = self
        self.finalizing, self.stderr, self.print = sys.is_finalizing, sys.stderr, print
        self.clock, self.sleep, self.release, self.ended = time.monotonic, time.sleep, gate.release, gone_or_parked

    def __del__(self):
        if not self.finalizing():
            self.print("collected before the interpreter was ending", file=self.stderr)
        self.release()
        deadline = self.clock() + 60
        while not self.ended(self.task) and self.clock() < deadline:
            self.sleep(0.001)  # the GIL goes back and forth: the thread asks for it
        if not self.ended(self.task):
            self.print("the thread still runs", file=self.stderr)


gc.disable()
thread = threading.Thread(target=work, daemon=True)
thread.start()
inside.wait()
OpensTheGate(thread)
