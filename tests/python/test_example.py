"""examples/meuse.py runs as written and leaves what it says."""

import os
import subprocess
import sys

from osgeo import gdal

import cokmap
from conftest import EXAMPLES


def test_meuse_example_runs(tmp_path):
    done = subprocess.run([sys.executable, str(EXAMPLES / "meuse.py"), str(tmp_path)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "check: ok" in done.stdout and "MSSE" in done.stdout
    deck = cokmap.read_deck(tmp_path / "meuse-zn-cu.dat")
    assert deck.nv == 2 and len(deck) == 155
    raster = gdal.Open(str(tmp_path / "meuse.tif"))
    assert raster.RasterCount == 5
    assert raster.GetRasterBand(1).GetDescription() == "estimate log(zinc)"


def test_cmake_install_gives_an_importable_package(tmp_path):
    from conftest import BIN
    subprocess.run(["cmake", "--install", str(BIN), "--prefix", str(tmp_path)], check=True,
                   capture_output=True)
    found = list(tmp_path.glob("lib*/python3*/site-packages/cokmap/_cokmap*.so"))
    assert len(found) == 1
    done = subprocess.run([sys.executable, "-c", "import cokmap; print(cokmap.__file__)"],
                          env={**os.environ, "PYTHONPATH": str(found[0].parents[1])},
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(tmp_path))
