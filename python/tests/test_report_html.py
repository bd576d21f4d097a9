"""vostek-report --html: the page of a real training run opened in headless chromium.
It must load without a console error or a fetch of anything but itself, show every plot
with something drawn in it, and show each figure of --json's record as the text report
prints it."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import browser
from conftest import PACKAGE_DIR, REPO, binary_path, frozen_clock_env

PLOTS = ("means", "fitness", "roc", "pr", "outputs")


def report(folder, *args):
    return subprocess.run([sys.executable, "-m", "vostek.report"] + list(args), cwd=str(folder),
                          env=dict(os.environ, PYTHONPATH=PACKAGE_DIR), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    if browser.chromium_path() is None:
        if os.environ.get("CI") or os.environ.get("VOSTEK_TEST_COMMAND"):
            pytest.fail("chromium is missing, though the test command installs it (Debian package chromium)")
        pytest.skip("chromium is missing (Debian package chromium): the HTML report is not opened in a browser")
    with browser.Browser(str(tmp_path_factory.mktemp("chromium"))) as b:
        yield b


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """The example trained for 300 epochs under a frozen clock: its folder, with the
    console output in run.log."""
    vostek = binary_path()
    if not os.access(vostek, os.X_OK):
        pytest.skip("no vostek binary at %s" % vostek)
    folder = tmp_path_factory.mktemp("run")
    shutil.copytree(os.path.join(REPO, "examples"), str(folder), dirs_exist_ok=True)
    with open(folder / "run.log", "w") as log:
        subprocess.run([vostek, "t", "net.nn", "class1.txt", "class2.txt", "300", "50", "2", "50",
                        "validation.txt", "test.txt", "0.5", "0", "1"], cwd=str(folder),
                       env=frozen_clock_env(), stdout=log, check=True)
    return folder


def leaves(record, prefix=""):
    """(key path, value) of every number and string of a --json record."""
    for key, value in record.items():
        if isinstance(value, dict):
            yield from leaves(value, prefix + key + ".")
        elif not isinstance(value, list):
            yield prefix + key, value


def drawn(chromium, plot):
    """What a plot draws: its size on the page and the size of each series."""
    return chromium.evaluate("""(() => {
        const figure = document.getElementById('plot-%s');
        if (!figure) return null;
        const box = figure.querySelector('svg').getBoundingClientRect();
        return {width: box.width, height: box.height, series: [...figure.querySelectorAll('.series')].map(
            s => { const b = s.getBBox(); return [s.dataset.series, b.width, b.height]; })};
    })()""" % plot)


def test_the_page_renders_every_plot_and_the_figures_of_json(run, chromium):
    options = ["maxacur.nn", "test.txt", "--choose-on", "validation.txt"]
    done = report(run, *options, "--html", "page.html", "--log", "run.log", "--trace", "macurtrace.txt")
    assert done.returncode == 0, done.stderr
    as_json = report(run, *options, "--json")
    assert as_json.returncode == 0, as_json.stderr
    record = json.loads(as_json.stdout)
    assert done.stdout == report(run, *options).stdout  # --html writes the page beside the text report

    events = chromium.open(run / "page.html")
    assert browser.problems(events) == []
    assert set(browser.fetched(events)) == {"file://" + str(run / "page.html")}  # nothing but itself
    for plot in PLOTS:
        figure = drawn(chromium, plot)
        assert figure is not None, "no plot %s" % plot
        assert figure["width"] > 100 and figure["height"] > 100, (plot, figure)
        assert figure["series"] and all(w > 0 or h > 0 for _, w, h in figure["series"]), (plot, figure)
    assert {s for s, _, _ in drawn(chromium, "fitness")["series"]} == {"best training fitness",
                                                                        "validation fitness"}
    shown = chromium.evaluate("""Object.fromEntries([...document.querySelectorAll('[data-key]')].map(
        e => [e.dataset.key, [e.textContent, e.dataset.digits === undefined ? null : +e.dataset.digits]]))""")
    for key, value in leaves(record):
        if key in ("network", "list", "best.measure", "best.chosen_on"):
            continue  # the names, in the settings and the title
        assert key in shown, "the page does not show %s" % key
        text, digits = shown[key]
        assert text == (str(value) if digits is None else "%.*f" % (digits, value)), (key, text, value)
    embedded = chromium.evaluate("JSON.parse(document.getElementById('report-record').textContent)")
    assert embedded == record
    assert chromium.evaluate("document.getElementById('confusion-best').textContent").count("TP ") == 1
    assert chromium.evaluate("document.getElementById('text-report').textContent") == done.stdout


def test_a_page_without_a_log_and_of_one_class(run, chromium):
    with open(run / "one.txt", "w") as f:
        f.write("data/test1.f32 1\n")
    done = report(run, "net.nn", "one.txt", "--html", "one.html", "--trace", "macurtrace.txt")
    assert done.returncode == 0, done.stderr
    events = chromium.open(run / "one.html")
    assert browser.problems(events) == []
    figure = drawn(chromium, "fitness")
    assert [s for s, _, _ in figure["series"]] == ["validation fitness"]
    assert drawn(chromium, "roc") is None and drawn(chromium, "means") is None
    assert chromium.evaluate("document.getElementById('no-curves-of-both') !== null")
    assert chromium.evaluate("document.querySelector('[data-key=\"counts.TP\"]').textContent") == \
        str(json.loads(report(run, "net.nn", "one.txt", "--json").stdout)["counts"]["TP"])


@pytest.mark.parametrize("arguments, message", [
    (["--html", "x.html", "--log", "missing.log"], "missing.log"),
    (["--html", "x.html", "--log", "class1.txt"], "no epoch lines in class1.txt"),
    (["--html", "x.html", "--trace", "class1.txt"], "class1.txt line 1 is no validation fitness"),
    (["--html", "x.html", "--log", "run.log", "--trace", "short.txt"], "not the same run"),
    (["--html", "nowhere/x.html"], "does not exist"),
    (["--log", "run.log"], "--log and --trace go with --html"),
])
def test_curves_that_do_not_read_end_with_status_2_before_any_work(run, arguments, message):
    with open(run / "short.txt", "w") as f:
        f.write("1.0\n")
    done = report(run, "maxacur.nn", "test.txt", *arguments)
    assert done.returncode == 2 and message in done.stderr and done.stdout == "", done.stderr
    assert not os.path.exists(run / "x.html")
