"""The build backend: setuptools' own, which asks for the cmake package from the
index only when no cmake is on PATH (a Debian machine builds offline with its own)."""

import shutil

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403

_CMAKE = ["cmake>=3.18"]


def _cmake():
    return [] if shutil.which("cmake") else list(_CMAKE)


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings) + _cmake()


def get_requires_for_build_editable(config_settings=None):
    return _setuptools.get_requires_for_build_editable(config_settings) + _cmake()
