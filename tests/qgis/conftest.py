"""Shared fixtures of the QGIS plugin's tests: QGIS started headless with
the provider registered, and the Meuse samples as a GeoPackage with their
CRS. Where QGIS's Python cannot be imported, or cannot load this build's
module, every test skips with one line that says why."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

SOURCE = pathlib.Path(os.environ.get("COKMAP_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2])).resolve()
BIN = pathlib.Path(os.environ.get("COKMAP_BIN_DIR", SOURCE / "build")).resolve()
EXAMPLES = SOURCE / "examples"
PLUGINS = SOURCE / "qgis"
PROCESSING_PLUGINS = "/usr/share/qgis/python/plugins"  # Debian's, with processing
SKIP = "QGIS tests skipped: "

os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
os.environ.setdefault("XDG_RUNTIME_DIR", f"/tmp/runtime-{os.getuid()}")
for path in (str(PLUGINS), PROCESSING_PLUGINS):
    if path not in sys.path:
        sys.path.append(path)

# What a session's QGIS needs from this build: the module beside QGIS's
# own libraries in one process (a sanitizer build's runtime preloaded).
PROBE = """
from qgis.core import QgsApplication
app = QgsApplication([], False)
app.initQgis()
import cokmap
cokmap.estimate(cokmap.read_deck({deck!r}), threads=2)
app.exitQgis()
"""


def qgis_problem():
    """Why the tests cannot run here, or None."""
    try:
        import qgis.core  # noqa: F401
    except ImportError as error:
        return (f"{sys.executable} cannot import qgis.core ({error}); tools/setup installs "
                "Debian's qgis and python3-qgis")
    if os.environ.get("COKMAP_SANITIZED"):
        done = subprocess.run([sys.executable, "-c", PROBE.format(deck=str(EXAMPLES /
                                                                           "meuse.dat"))],
                              capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            last = (done.stderr.strip().splitlines() or ["no message"])[-1]
            return f"QGIS's Python cannot load this sanitizer build's module ({last})"
    return None


PROBLEM = qgis_problem()


def require_qgis():
    """Skips the calling test module, with the reason, where QGIS cannot run."""
    if PROBLEM:
        pytest.skip(SKIP + PROBLEM, allow_module_level=True)


def command(name):
    return str(BIN / name)


@pytest.fixture(scope="session")
def qgis_app():
    from qgis.core import QgsApplication
    app = QgsApplication([], False)
    app.initQgis()
    from processing.core.Processing import Processing
    Processing.initialize()
    from cokmap_provider.plugin import CokmapProviderPlugin
    plugin = CokmapProviderPlugin(None)
    plugin.initProcessing()
    assert plugin.problem is None, plugin.problem
    yield app
    plugin.unload()


@pytest.fixture(scope="session")
def meuse_gpkg(tmp_path_factory):
    """examples/meuse.csv as a GeoPackage point layer in EPSG:28992 (its
    numbers as numeric fields, soil classes and land use as text)."""
    from osgeo import gdal
    gdal.UseExceptions()
    path = tmp_path_factory.mktemp("samples") / "meuse.gpkg"
    csv = gdal.OpenEx(str(EXAMPLES / "meuse.csv"), gdal.OF_VECTOR, open_options=[
        "X_POSSIBLE_NAMES=x", "Y_POSSIBLE_NAMES=y", "AUTODETECT_TYPE=YES"])
    gdal.VectorTranslate(str(path), csv, format="GPKG", layerName="meuse",
                         options=["-a_srs", "EPSG:28992"])
    return path


def same_bits(a, b):
    a = np.asarray(a, dtype=np.float32)
    b = np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
