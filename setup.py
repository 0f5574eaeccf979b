"""Builds the extension cokmap._cokmap with the project's CMake build.

As pybind11's cmake_example does: CMake configures and builds in
setuptools' build_temp, for the interpreter that runs this file
(-DPython3_EXECUTABLE=sys.executable, so the module, its numpy and its
tests are that interpreter's); CMAKE_ARGS in the environment adds
arguments to the configure step (``CMAKE_ARGS="-DCOKMAP_WERROR=ON"``),
CMAKE_BUILD_PARALLEL_LEVEL (or COKMAP_JOBS) sets the parallel jobs (default:
every CPU), DEBUG=1 builds without optimisation.

The version is the project's one: the file VERSION, from which CMake
generates the header (core/version.h) that the module's __version__ reads.
"""

import os
import pathlib
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version() -> str:
    return (ROOT / "VERSION").read_text().strip()


class CMakeExtension(Extension):
    """An extension that CMake builds: no sources of setuptools' own."""

    def __init__(self, name: str, target: str) -> None:
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    """Configures the project in build_temp, builds the module's target and
    takes the module it made."""

    def build_extension(self, ext: CMakeExtension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configuration = "Debug" if int(os.environ.get("DEBUG", "0")) else "Release"
        arguments = [
            f"-DCMAKE_BUILD_TYPE={configuration}",
            "-DCOKMAP_TESTS=OFF",
            "-DCOKMAP_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        arguments += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL",
                              os.environ.get("COKMAP_JOBS", str(os.cpu_count() or 1)))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *arguments], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target,
                        "--config", configuration, f"-j{jobs}"], check=True)
        built = next((build / "python" / "cokmap").glob("_cokmap*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=project_version(), ext_modules=[CMakeExtension("cokmap._cokmap", "cokmap_python")],
      cmdclass={"build_ext": CMakeBuild})
