"""The provider from the command line: qgis_process.bin (Debian's
qgis_process wrapper passes --noversioncheck, which 3.22 refuses) with the
plugin installed by tools/qgis-plugin into a QGIS folder of the test's own."""

import json
import os
import shutil
import subprocess

import numpy as np
import pytest

from conftest import EXAMPLES, SOURCE, require_qgis, same_bits

require_qgis()

import cokmap  # noqa: E402
from osgeo import gdal  # noqa: E402

gdal.UseExceptions()
QGIS_PROCESS = shutil.which("qgis_process.bin")


@pytest.fixture(scope="module")
def qgis_env(tmp_path_factory):
    if QGIS_PROCESS is None:
        pytest.skip("QGIS tests skipped: no qgis_process.bin on the PATH (Debian's qgis)")
    folder = tmp_path_factory.mktemp("qgis-config")
    env = {**os.environ, "QGIS_CUSTOM_CONFIG_PATH": str(folder), "QT_QPA_PLATFORM": "offscreen"}
    done = subprocess.run([str(SOURCE / "tools" / "qgis-plugin"), "install", "--qgis-dir",
                           str(folder)], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    assert "enabled cokmap_provider" in done.stdout
    return env


def qgis_process(env, algorithm, **parameters):
    arguments = [QGIS_PROCESS, "--json", "run", f"cokmap:{algorithm}", "--"]
    for key, value in parameters.items():
        for v in value if isinstance(value, list) else [value]:
            arguments.append(f"{key}={v}")
    return subprocess.run(arguments, capture_output=True, text=True, env=env, timeout=300,
                          stdin=subprocess.DEVNULL)


def test_the_algorithms_run_from_the_command_line(qgis_env, meuse_gpkg, tmp_path):
    done = qgis_process(qgis_env, "makedeck", INPUT=meuse_gpkg, FIELDS=["zinc", "copper"],
                        LOGARITHM="true", CELL=40, OUTPUT=tmp_path / "meuse.dat",
                        PICTURE=tmp_path / "variograms.png")
    assert done.returncode == 0, done.stdout + done.stderr
    made = json.loads(done.stdout)
    assert made["results"]["OUTPUT"] == str(tmp_path / "meuse.dat")
    deck = cokmap.read_deck(tmp_path / "meuse.dat")
    assert deck == cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["log(zinc)", "log(copper)"],
                                         x="x", y="y", cell=40)

    done = qgis_process(qgis_env, "cokriging", DECK=tmp_path / "meuse.dat", CRS="EPSG:28992",
                        OUTPUT=tmp_path / "map.tif")
    assert done.returncode == 0, done.stdout + done.stderr
    results = json.loads(done.stdout)["results"]
    expected = cokmap.estimate(deck)
    assert results["ESTIMATED"] == np.count_nonzero(expected.estimated)
    raster = gdal.Open(results["OUTPUT"])  # kept open while its band is read
    got = raster.GetRasterBand(1).ReadAsArray()
    estimated = ~np.isnan(expected.estimate[0])
    assert same_bits(got[estimated], expected.estimate[0][estimated])

    done = qgis_process(qgis_env, "crossvalidation", DECK=tmp_path / "meuse.dat",
                        CRS="EPSG:28992", OUTPUT=tmp_path / "cv.gpkg")
    assert done.returncode == 0, done.stdout + done.stderr
    results = json.loads(done.stdout)["results"]
    summary = cokmap.cross_validate(deck).summary
    assert results["RMSE"] == summary[0]["root_mean_squared_error"]
    assert json.loads(results["SUMMARY"])[1]["name"] == "ln_copper"

    done = qgis_process(qgis_env, "checkdeck", DECK=tmp_path / "meuse.dat",
                        OUTPUT=tmp_path / "findings.gpkg")
    assert done.returncode == 0, done.stdout + done.stderr
    assert json.loads(done.stdout)["results"]["VERDICT"] == "ok"


@pytest.mark.parametrize("change, message", [
    ({"INPUT": "/nonexistent/samples.gpkg"}, "Could not load source layer for INPUT"),
    ({"FIELDS": ["zinc", "zink"]}, "there is no field 'zink'"),
    ({"FIELDS": ["zinc", "landuse"]}, "the field 'landuse' holds"),
    ({"INDEPENDENT": "true", "LOGARITHM": "false"}, "the model is illegal"),
], ids=["missing layer", "wrong field", "text field", "illegal model"])
def test_a_refusal_exits_1_with_its_message(qgis_env, meuse_gpkg, change, message, tmp_path):
    parameters = {"INPUT": meuse_gpkg, "FIELDS": ["zinc", "copper"], "LOGARITHM": "true",
                  "OUTPUT": tmp_path / "deck.dat"}
    parameters.update(change)
    done = qgis_process(qgis_env, "makedeck", **parameters)
    assert done.returncode == 1, done.stdout + done.stderr
    assert message in done.stdout + done.stderr
    assert not (tmp_path / "deck.dat").exists()
