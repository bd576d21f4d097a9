"""Builds the Python package vostek: its modules from python/vostek, and the engine
vostek._core compiled by the project's own CMake build (python/CMakeLists.txt)
with the interpreter that runs this build. The metadata is in pyproject.toml; the
version is the file VERSION, which the CMake build reads too.

    pip install --no-build-isolation .            # offline, with Debian's packages
    python3 -m build --no-isolation --wheel       # a wheel in dist/

CMAKE_BUILD_PARALLEL_LEVEL sets the compile jobs (default: the processors this
process may run on, at most 8).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
VERSION = (ROOT / "VERSION").read_text().strip()


class CMakeExtension(Extension):
    """An extension that the CMake build makes: no sources of its own here."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Configures and builds the one CMake target of each extension in build_temp,
    then copies the module, and the _version.py the build wrote, into the package."""

    def run(self):
        if shutil.which("cmake") is None:
            raise RuntimeError("building vostek needs cmake 3.18 or later on PATH (Debian: cmake)")
        super().run()

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DVOSTEK_PYTHON=ON", "-DVOSTEK_TESTS=OFF", "-DVOSTEK_WITH_MPI=OFF",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        try:  # pybind11 from the build environment (python3-pybind11, or the index's)
            import pybind11
            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:  # then CMake's search (pybind11-dev)
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, len(os.sched_getaffinity(0))))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target, "-j", jobs], check=True)
        package = build / "python" / "vostek"
        built = sorted(package.glob("_core.*.so")) or sorted(package.glob("_core*.so"))
        if not built:
            raise RuntimeError("the CMake build made no vostek._core in %s" % package)
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        shutil.copyfile(package / "_version.py", target.parent / "_version.py")


setup(
    version=VERSION,
    packages=["vostek"],
    package_dir={"vostek": "python/vostek"},
    package_data={"vostek": ["py.typed", "_core.pyi"]},
    include_package_data=False,
    ext_modules=[CMakeExtension("vostek._core", target="vostek_core")],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/: that is where the CMake build of the command line lives.
    options={"build": {"build_base": "build-python"}},
)
