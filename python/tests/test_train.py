"""vostek.train against the command line: the same data as arrays and as lists, the
clock frozen for the tool and given as the seed to train, and every figure the tool
prints, "net.nn", "maxacur.nn", "macurtrace.txt" and the carved sets the same."""

import re
import threading

import numpy as np
import pytest

import vostek
from conftest import FROZEN_SECONDS, run_tool, write_complete_network
from vostek import files


def two_classes(seed, n1=36, n2=44, width=5):
    """Two overlapping classes: class 1 shifted up, and a held-out labelled set of each kind."""
    rng = np.random.default_rng(seed)

    def draw(n, shift):
        return np.float32(rng.normal(shift, 1.0, (n, width)) * rng.uniform(0.5, 3, width))

    X1, X2 = draw(n1, 0.7), draw(n2, -0.3)
    checks = {}
    for name in ("validation", "test"):
        X = np.vstack([draw(9, 0.7), draw(11, -0.3)])
        checks[name] = (X, np.r_[np.ones(9, int), np.full(11, 2)])
    return X1, X2, checks


def write_folder(root, X1, X2, checks):
    """The lists the tool trains on in root, from the same arrays (binary files keep every bit)."""
    vostek.save_list(root / "class1.lst", X1, base=root)
    vostek.save_list(root / "class2.lst", X2, base=root)
    for name, (X, y) in checks.items():
        vostek.save_list(root / ("%s.lst" % name), X, y, base=root)
    (root / "empty.lst").write_text("")
    files.write_network_sizes(str(root / "sizes.nn"), [X1.shape[1], 4, 1])
    write_complete_network(str(root / "complete.nn"), X1.shape[1], hidden=3, seed=11)


# (id, network file, epochs, population, crossover, mutation, validation, test, TH, fitness,
#  normalization, tolerance); validation and test: a list name, "carve" (an empty list) or
#  None (a list that does not open). The short layout has neither.
CASES = [
    ("given lists minmax", "sizes.nn", 40, 20, 2, 50, "validation", "test", 0.5, 0, 1, 0.05),
    ("carve both zscore", "sizes.nn", 30, 16, 3, 20, "carve", "carve", 0.5, 3, 2, 0.05),
    ("carve validation sigmoidal", "sizes.nn", 30, 16, 1, 10, "carve", None, 0.45, 6, 3, 0.05),
    ("carve test energy", "complete.nn", 30, 12, 2, 5, "validation", "carve", 0.5, 2, 4, 0.05),
    ("test only range", "sizes.nn", 25, 10, 2, 1000, None, "test", 0.55, 5, 5, 0.05),
    ("complete network accuracy", "complete.nn", 25, 20, 2, 30, "validation", "test", 0.5, 1, 0, 0.05),
    ("stop rule", "sizes.nn", 400, 20, 2, 10, "validation", "test", 0.5, 0, 1, 0.3),
    ("short layout", "sizes.nn", 30, 14, 2, 40, "short", "short", 0.5, 0, 1, 0.05),
]


def command_line(case):
    _, net, epochs, population, crossover, mutation, validation, test, th, fitness, norm, tol = case
    head = ["t", "net.nn", "class1.lst", "class2.lst", epochs, population, crossover, mutation]
    if validation == "short":
        return head + [norm, tol]
    lists = [{"carve": "empty.lst", None: "none.lst"}.get(v, "%s.lst" % v) for v in (validation, test)]
    return head + lists + [th, fitness, norm, tol]


def python_sets(case, checks):
    return [None if v in (None, "short") else v if v == "carve" else checks[v] for v in case[6:8]]


def section(text, start, end=None):
    """The console text from the line after `start` up to the line `end` (or the end)."""
    lines = text.splitlines(keepends=True)
    first = next(i for i, l in enumerate(lines) if l.startswith(start)) + 1
    last = next((i for i, l in enumerate(lines) if end and l.startswith(end)), len(lines))
    return "".join(lines[first:last])


def expected_reports(result, layout_short):
    """The closing reports as the console prints them, from the result."""
    text = ""
    for name, file in (("best", "maxacur.nn"), ("final", "net.nn")):
        if name not in result.reports:
            text += "failed to load %s for classification\n" % file
            continue
        text += "\nclassification results: %s\n" % file
        for kind in ("training", "validation", "test"):
            if kind in result.reports[name]:
                text += vostek.set_report_text(kind, result.reports[name][kind])
    return text


def carved_rows(listing, n1, title):
    """The rows of [X1; X2] a section of "dbgsets.txt" lists, from the names save_list gave."""
    block = listing.split(title)[1].split("\n\n\n")[0]
    rows = []
    for line in block.splitlines()[1:]:
        m = re.match(r"class([12])\.lst_samples/class[12]_run0\.f32_(\d+)  \d+$", line)
        rows.append(int(m.group(2)) + (n1 if m.group(1) == "2" else 0))
    return rows


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_train_equals_a_frozen_clock_command_line_run(tmp_path, core, tool, frozen_clock, case):
    X1, X2, checks = two_classes(CASES.index(case))
    write_folder(tmp_path, X1, X2, checks)
    (tmp_path / "net.nn").write_bytes((tmp_path / case[1]).read_bytes())
    status, out = run_tool(tool, command_line(case), tmp_path, frozen=True)
    assert status == 0, out

    _, net, epochs, population, crossover, mutation, _, _, th, fitness, norm, tol = case
    validation, test = python_sets(case, checks)
    short = case[6] == "short"
    result = vostek.train(X1, X2, vostek.Network.load(tmp_path / net), epochs, population,
                          crossover, mutation, norm, 0 if short else fitness, validation, test,
                          0.5 if short else th, tol, seed=FROZEN_SECONDS)
    assert result.seed == FROZEN_SECONDS

    # The epoch lines, the stop messages and the closing reports.
    told = "".join(vostek.epoch_text(e) for e in result.history)
    told += {"stop rule": "training done.\n", "stopped": "training stoped.\n"}.get(result.ended, "")
    assert section(out, "training...", "training time:") == told
    assert section(out, "training time:") == expected_reports(result, short)
    assert (result.ended == "stop rule") == ("training done.\n" in out)
    carved = ["validaton size: %d %d" % (c1, c2) for c1, c2, _ in result.carved]
    assert [l.strip() for l in out.splitlines() if l.startswith(" validaton size")] == carved

    # The files: the networks, the trace of validation passes, the carved sets.
    assert result.network.to_text() == (tmp_path / "net.nn").read_text()
    if result.best_network is None:
        assert not (tmp_path / "maxacur.nn").exists()
    else:
        assert result.best_network.to_text() == (tmp_path / "maxacur.nn").read_text()
        result.best_network.save(tmp_path / "saved.nn")
        assert (tmp_path / "saved.nn").read_bytes() == (tmp_path / "maxacur.nn").read_bytes()
    trace = ["%f\n" % e.validation_fitness for e in result.history if e.validated]
    assert (tmp_path / "macurtrace.txt").read_text() == "".join(trace)
    listing = (tmp_path / "dbgsets.txt").read_text()
    for rows, title in ((result.validation_rows, "VALIDATION SET"), (result.test_rows, "TEST SET")):
        if rows is not None:
            assert list(rows) == carved_rows(listing, len(X1), title)
    kept = int(re.search(r"TRAINING SET: (\d+)", listing).group(1))
    assert len(result.training_rows) == kept


def small_run(**kwargs):
    X1, X2, checks = two_classes(5)
    arguments = dict(population=16, mutation=20, normalization=1, validation=checks["validation"],
                     seed=77)
    arguments.update(kwargs)
    return vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), arguments.pop("epochs", 30),
                        **arguments)


def test_on_epoch_sees_every_epoch_and_false_stops_as_q_does(core):
    seen = []
    full = small_run(on_epoch=seen.append)
    assert seen == full.history and full.ended == "epochs" and len(seen) == 30
    stopped = small_run(epochs=30, on_epoch=lambda e: e.epoch != 12)
    assert stopped.ended == "stopped" and stopped.history == full.history[:12]
    # Stopping after epoch 12 is a run of 12 epochs, networks and reports included.
    twelve = small_run(epochs=12)
    assert stopped.network.to_text() == twelve.network.to_text()
    assert stopped.best_network.to_text() == twelve.best_network.to_text()
    assert stopped.reports == twelve.reports
    assert small_run(on_epoch=lambda e: np.bool_(e.epoch < 3)).ended == "stopped"
    assert small_run(on_epoch=lambda e: None).history == full.history


def test_an_exception_in_on_epoch_ends_the_run_and_propagates(core):
    class Stop(Exception):
        pass

    def hook(epoch):
        if epoch.epoch == 4:
            raise Stop("at 4")

    with pytest.raises(Stop, match="at 4"):
        small_run(on_epoch=hook)
    # The engine is free again, and runs as before.
    assert small_run(epochs=5).history == small_run(epochs=30).history[:5]


def engine_calls(tmp):
    """An engine call of each kind on files made in tmp, each giving what it gives
    as comparable values: a save (the bytes written), a list load, a classification
    and a whole training run."""
    trained = small_run(epochs=2)
    trained.network.save(tmp / "a.nn")
    X, y = two_classes(6)[2]["test"]
    vostek.save_list(tmp / "b.lst", X, y, base=tmp)

    def save():
        trained.network.save(tmp / "x.nn")
        return (tmp / "x.nn").read_bytes()

    def load_list():
        X, y, names = vostek.load_list(tmp / "b.lst")
        return X.tobytes(), y.tobytes(), names

    def classify():
        names, outputs, labels = vostek._core.classify(tmp / "a.nn", tmp / "b.lst")
        return names, outputs.tobytes(), labels.tobytes()

    def train():
        run = small_run(epochs=3, seed=5)
        return run.history, run.network.to_text()

    return {"save": save, "load_list": load_list, "classify": classify, "train": train}


@pytest.mark.parametrize("call", ["save", "load_list", "classify", "train"])
def test_engine_calls_from_on_epoch_run_and_leave_the_run_as_it_was(core, tmp_path, monkeypatch, call):
    """Each run owns its state, so an engine call made from on_epoch runs at once
    (nothing waits for the run that waits for it), gives what it gives outside a
    run, and the run goes on exactly as without it."""
    monkeypatch.chdir(tmp_path)  # where the list's names open
    calls = engine_calls(tmp_path)
    alone = calls[call]()
    inside = []

    def hook(epoch):
        if epoch.epoch in (2, 4):
            inside.append(calls[call]())

    undisturbed = small_run(epochs=5)
    run = small_run(epochs=5, on_epoch=hook)
    assert inside == [alone, alone]
    assert run.history == undisturbed.history
    assert run.network.to_text() == undisturbed.network.to_text()


def test_two_trainings_on_two_threads_run_at_once_and_each_as_alone(core):
    """Two trainings on two Python threads: each one's first on_epoch waits until
    the other has told its first epoch, so both are under way at the same time
    (run one after the other, the first would wait for ever; the guard turns that
    into a failure). Each gives, bit for bit, what it gives run alone."""
    X1, X2, checks = two_classes(5, n1=200, n2=240)
    Y1, Y2, _ = two_classes(8, n1=150, n2=170, width=3)
    jobs = {
        "a": dict(X1=X1, X2=X2, sizes=[5, 4, 1], seed=77, validation=checks["validation"]),
        "b": dict(X1=Y1, X2=Y2, sizes=[3, 3, 1], seed=99, validation="carve"),
    }

    def run(name, on_epoch=None):
        job = jobs[name]
        result = vostek.train(job["X1"], job["X2"], vostek.Network.from_sizes(job["sizes"]), 12, population=16,
                              mutation=20, normalization=1, seed=job["seed"], validation=job["validation"],
                              threads=2, on_epoch=on_epoch)
        return result.history, result.network.to_text(), result.best_network.to_text(), result.reports

    alone = {name: run(name) for name in jobs}
    first_epoch = {name: threading.Event() for name in jobs}
    events = []
    results = {}
    failures = []

    def hook_of(name, other):
        def hook(epoch):
            events.append((name, epoch.epoch))
            if epoch.epoch == 1:
                first_epoch[name].set()
                # A guard only: a run that never overlaps the other fails here instead of hanging.
                if not first_epoch[other].wait(timeout=120):
                    raise AssertionError("%s: the other training never told its first epoch" % name)
        return hook

    def worker(name, other):
        try:
            results[name] = run(name, hook_of(name, other))
        except BaseException as error:  # noqa: B902 - reported below
            failures.append(error)
            first_epoch[name].set()

    threads = [threading.Thread(target=worker, args=pair) for pair in (("a", "b"), ("b", "a"))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures, failures
    # Both first epochs were told before either run went past its first.
    firsts = [events.index((name, 1)) for name in jobs]
    seconds = [events.index((name, 2)) for name in jobs]
    assert max(firsts) < min(seconds), events
    assert results == alone


def test_labels_beyond_32_bits_are_refused(core):
    X1, X2, checks = two_classes(5)
    X, y = checks["validation"]
    for labels in (np.where(y == 2, 2 ** 32 + 2, 1), np.where(y == 2, -2 ** 31 - 1, 1).astype(float)):
        with pytest.raises(ValueError, match="beyond the 32-bit labels"):
            small_run(validation=(X, labels))
        with pytest.raises(ValueError, match="beyond the 32-bit labels"):
            small_run(validation=None, test=(X, labels))


def test_training_lets_other_threads_run(core):
    """The GIL is released while the engine works: a Python thread counting meanwhile
    has counted on between the first epoch and the last. The epochs are long enough
    (thousands of Samples on one thread) for that thread to wake while they run."""
    X1, X2, _ = two_classes(5, n1=3000, n2=3000)
    count = [0]
    running = threading.Event()
    seen = []

    def counter():
        while not running.is_set():
            count[0] += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), 20, population=16, seed=77, threads=1,
                     on_epoch=lambda e: seen.append(count[0]))
    finally:
        running.set()
        thread.join()
    assert seen[-1] > seen[0]


def test_the_same_seed_gives_the_same_run_and_none_reads_the_clock(core):
    import time
    a, b = small_run(), small_run()
    assert a.history == b.history and a.network.to_text() == b.network.to_text()
    assert small_run(seed=78).history != a.history
    before = int(time.time())
    clocked = small_run(seed=None, epochs=3)
    assert before <= clocked.seed <= int(time.time())


def test_a_network_of_sizes_trains_as_a_file_of_sizes(core, tmp_path):
    files.write_network_sizes(str(tmp_path / "sizes.nn"), [5, 4, 1])
    from_file = vostek.Network.load(tmp_path / "sizes.nn")
    assert from_file.to_text() == vostek.Network.from_sizes([5, 4, 1]).to_text()
    X1, X2, checks = two_classes(5)
    a = vostek.train(X1, X2, from_file, 10, seed=3)
    b = vostek.train(X1, X2, vostek.Network.from_sizes([5, 4, 1]), 10, seed=3)
    assert a.history == b.history and a.network.to_text() == b.network.to_text()
    assert not from_file.complete and a.network.complete  # the start is not changed


REFUSALS = [
    # (id, changes to the arguments, error, message part)
    ("population", dict(population=1), ValueError, "population size must be at least 2"),
    ("mutation", dict(mutation=0), ValueError, "mutation chance must not be 0"),
    ("seed", dict(seed=2 ** 32), ValueError, "32-bit clock value"),
    ("widths", dict(X2=np.zeros((3, 4))), ValueError, "X2: vectors of 4 values, the run's vector_length is 5"),
    ("empty class", dict(X2=np.zeros((0, 5))), ValueError, "X2 0"),
    ("one-dimensional", dict(X1=np.zeros(5)), ValueError, "must be 2-D"),
    ("validation word", dict(validation="cut"), ValueError, '"carve"'),
    ("validation width", dict(validation=(np.zeros((4, 3)), [1, 2, 1, 2])), ValueError,
     "validation X has 3 values per row"),
    ("validation one label", dict(validation=(np.zeros((4, 5)), [1, 1, 1, 1])), ValueError,
     "two labels"),
    ("validation empty", dict(validation=(np.zeros((0, 5)), [])), ValueError, "carve"),
    ("validation labels", dict(validation=(np.zeros((4, 5)), [1, 2])), ValueError,
     "one label per row"),
    ("network wider", dict(network="wide"), ValueError,
     "input layer neurons 7 are more than data dimension 5"),
    ("network type", dict(network=3), TypeError, "vostek.Network"),
]


@pytest.mark.parametrize("case_id, changes, error, message", REFUSALS, ids=[c[0] for c in REFUSALS])
def test_refusals(core, case_id, changes, error, message):
    X1, X2, _ = two_classes(1)
    arguments = dict(X1=X1, X2=X2, network=vostek.Network.from_sizes([5, 3, 1]), epochs=3)
    arguments.update(changes)
    if arguments["network"] == "wide":
        arguments["network"] = vostek.Network.from_sizes([7, 3, 1])
    with pytest.raises(error, match=re.escape(message)):
        vostek.train(**arguments)


def test_a_narrower_network_warns_as_the_tool_prints(core):
    X1, X2, _ = two_classes(1)
    with pytest.warns(UserWarning, match="input layer neurons 3 are less than data dimension 5"):
        result = vostek.train(X1, X2, vostek.Network.from_sizes([3, 2, 1]), 3, seed=1)
    assert result.network.sizes == (3, 2, 1)


def test_epochs_and_reports_are_the_engines_named_records(core):
    """Each Epoch and SetReport reads by name and, as the named tuples of earlier
    releases, by position (validation_statistics at 12, best_validation_statistics at
    15); the statistics are the engine's ClassStatistics; all of them pickle."""
    import pickle

    result = small_run(epochs=12, test="carve")
    assert isinstance(result.history[0], core.Epoch) and vostek.Epoch is core.Epoch
    passes = [e for e in result.history if e.validated]
    quiet = [e for e in result.history if not e.validated]
    assert passes
    for e in result.history:
        assert tuple(e) == tuple(getattr(e, name) for name in e._fields) and len(e) == 16
        assert e[12] is None if not e.validated else e[12] == e.validation_statistics
        assert e[15] == e.best_validation_statistics and e[-1] == e[15] and e[:2] == (e.epoch, e.mean1)
        assert e._asdict() == dict(zip(e._fields, e))
        assert pickle.loads(pickle.dumps(e)) == e and vostek.Epoch(*e) == e
    assert all(e.validation_fitness is None and e.best_validation_epoch is None for e in quiet)
    s = passes[-1].best_validation_statistics
    assert isinstance(s, core.ClassStatistics) and s.accuracy.dtype == np.float32
    assert s._fields == ("sensitivity", "specificity", "positivePredictive", "negativePredictive", "accuracy")
    for kind, report in result.reports["final"].items():
        assert isinstance(report, vostek.SetReport) and report.set == kind
        class1, class2, statistics = report
        assert (class1, class2, statistics) == (report.class1, report.class2, report.statistics)
        assert pickle.loads(pickle.dumps(report)).set == kind
    with pytest.raises(AttributeError):
        s.accuracy = 1.0
    with pytest.raises(TypeError, match="needs best_age"):
        vostek.Epoch(*tuple(passes[0])[:9])
