"""Builds the extension cokmap._cokmap with the project's CMake build.

The version is the project's own, from the file VERSION. COKMAP_JOBS sets the
parallel build jobs (default: every CPU).
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version() -> str:
    return (ROOT / "VERSION").read_text().strip()


class CMakeBuild(build_ext):
    """Configures and builds the target cokmap_python, then takes its module."""

    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("COKMAP_JOBS", str(os.cpu_count() or 1))
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DCOKMAP_TESTS=OFF", "-DCOKMAP_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}",
        ])
        subprocess.check_call(["cmake", "--build", str(build), "--target", "cokmap_python",
                               f"-j{jobs}"])
        built = next((build / "python" / "cokmap").glob("_cokmap*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=project_version(), ext_modules=[Extension("cokmap._cokmap", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
