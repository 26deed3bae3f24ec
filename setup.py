"""Builds the Python package's compiled part with CMake: the pybind11 module,
the conversion and engine libraries it loads from beside itself and the
default font map, staged by the CMake target qvsdm_python_package and
copied into the package."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        jobs = os.environ.get("QVSDM_BUILD_JOBS", str(min(os.cpu_count() or 2, 6)))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DQVSDM_BUILD_PYTHON=ON",
            "-DQVSDM_BUILD_TESTS=OFF",
            "-DQVSDM_BUILD_EXAMPLES=OFF",
            "-DPython_EXECUTABLE=" + sys.executable,
        ])
        subprocess.check_call(["cmake", "--build", build, "-j", jobs,
                               "--target", "qvsdm_python_package"])
        staged = os.path.join(build, "python", "qvsdm")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(staged):
            if name.endswith(".py"):
                continue  # the Python sources come from python/qvsdm itself
            shutil.copy2(os.path.join(staged, name), os.path.join(target, name))


setup(
    ext_modules=[Extension("qvsdm._qvsdm", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    package_data={"qvsdm": ["default.fontmap", "*.so.*"]},
)
