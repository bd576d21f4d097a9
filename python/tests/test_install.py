"""cmake --install puts the package and its two commands under a prefix, and they
run from there without PYTHONPATH."""

import glob
import os
import subprocess
import sys

import pytest

from conftest import PACKAGE_DIR


def test_install_into_a_prefix(tmp_path, core):
    build = os.path.dirname(PACKAGE_DIR)
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        pytest.skip("the package under test is not in a build tree")
    subprocess.run(["cmake", "--install", build, "--prefix", str(tmp_path)], check=True,
                   stdout=subprocess.DEVNULL)
    packages = glob.glob(str(tmp_path / "lib" / "python3*" / "*-packages" / "vostek"))
    assert len(packages) == 1, os.listdir(tmp_path / "lib")
    installed = sorted(os.listdir(packages[0]))
    assert [f for f in installed if f.startswith("_core.")] and "sklearn.py" in installed
    assert {"_version.py", "_options.py", "_core.pyi", "py.typed"} <= set(installed)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    for command in ("convert", "report"):
        done = subprocess.run([str(tmp_path / "bin" / ("vostek-" + command)), "--help"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        assert done.returncode == 0 and done.stdout.startswith("usage: vostek-" + command), done.stdout
    done = subprocess.run([sys.executable, "-c", "import vostek; print(vostek._core.__file__)"],
                          env=dict(env, PYTHONPATH=os.path.dirname(packages[0])),
                          stdout=subprocess.PIPE, text=True, cwd=str(tmp_path))
    assert done.stdout.startswith(packages[0])


def test_vostek_sklearn_is_imported_on_first_use():
    """import vostek leaves scikit-learn alone; vostek.sklearn imports it, and says
    what it needs when scikit-learn is missing."""
    script = """
import sys
if sys.argv[1] == "missing":
    sys.modules["sklearn"] = None  # as if scikit-learn were not installed
import vostek
assert "sklearn" not in sys.modules or sys.modules["sklearn"] is None
if sys.argv[1] == "missing":
    assert not hasattr(vostek, "sklearn")
    try:
        vostek.sklearn
    except AttributeError as error:
        assert "needs scikit-learn" in str(error), error
else:
    assert vostek.sklearn.VostekClassifier.__module__ == "vostek.sklearn" and "sklearn" in dir(vostek)
print("ok")
"""
    env = dict(os.environ, PYTHONPATH=PACKAGE_DIR)
    for case in ("present", "missing"):
        done = subprocess.run([sys.executable, "-c", script, case], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        assert done.stdout == "ok\n", (case, done.stdout)


def test_the_package_does_not_import_without_its_engine(tmp_path):
    """The package's sources without the compiled vostek._core: import vostek fails at
    once and says how to build the engine (no pure-Python stand-in is left)."""
    import shutil

    source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vostek")
    shutil.copytree(source, tmp_path / "vostek", ignore=shutil.ignore_patterns("_core.*.so", "_core*.pyd"))
    done = subprocess.run([sys.executable, "-c", "import vostek"], cwd=str(tmp_path),
                          env=dict(os.environ, PYTHONPATH=str(tmp_path)), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    assert done.returncode != 0
    last = done.stdout.strip().splitlines()[-1]
    assert last.startswith("ImportError: vostek needs its compiled engine vostek._core"), done.stdout
    assert "cmake -S . -B build -DVOSTEK_PYTHON=ON" in last
