"""The package is typed: mypy (when installed) finds it and a user's script
that uses every public name clean, and that script runs."""

import os
import re
import shutil
import subprocess
import sys

import pytest

import cokmap
from conftest import EXAMPLES, SOURCE

USER = SOURCE / "tests" / "python" / "typing_user.py"
PACKAGE = SOURCE / "python" / "cokmap"


def test_the_package_ships_its_types():
    assert (PACKAGE / "py.typed").exists() and (PACKAGE / "_cokmap.pyi").exists()
    installed = os.path.dirname(cokmap.__file__)
    assert os.path.exists(os.path.join(installed, "py.typed"))
    # The script uses every public name.
    used = set(re.findall(r"cokmap\.(\w+)", USER.read_text()))
    assert set(cokmap.__all__) <= used, set(cokmap.__all__) - used


def test_a_users_script_runs(tmp_path):
    done = subprocess.run([sys.executable, str(USER), str(EXAMPLES), str(tmp_path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    # One cache for both runs: numpy and xarray are analysed once.
    return tmp_path_factory.mktemp("mypy")


@pytest.mark.skipif(shutil.which("mypy") is None, reason="mypy is not installed")
@pytest.mark.parametrize("target", [PACKAGE, USER], ids=["package", "user script"])
def test_mypy_is_clean(target, mypy_cache):
    done = subprocess.run([shutil.which("mypy"), "--python-executable", sys.executable,
                           "--cache-dir", str(mypy_cache), "--no-error-summary",
                           "--disallow-untyped-defs", "--disallow-incomplete-defs",
                           "--warn-unused-ignores", str(target)],
                          capture_output=True, text=True, cwd=mypy_cache,
                          env={**os.environ, "MYPYPATH": str(PACKAGE.parent)})
    assert done.returncode == 0, done.stdout + done.stderr
