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
