"""The plugin as QGIS sees it: its metadata, its zip, and what it says on
load when the module cokmap cannot be imported."""

import configparser
import os
import shutil
import subprocess
import sys
import textwrap
import zipfile

import pytest

from conftest import PLUGINS, SOURCE, require_qgis

require_qgis()

import cokmap  # noqa: E402

PLUGIN = PLUGINS / "cokmap_provider"


def test_the_metadata_declares_a_processing_provider_of_the_modules_version():
    metadata = configparser.ConfigParser()
    metadata.read(PLUGIN / "metadata.txt")
    general = metadata["general"]
    assert general["hasProcessingProvider"] == "yes"
    assert general["version"] == cokmap.__version__
    assert general["qgisMinimumVersion"] == "3.22"
    assert "GNU GENERAL PUBLIC LICENSE" in (PLUGIN / "LICENSE").read_text()


def test_the_zip_holds_the_plugin_folder(tmp_path):
    out = tmp_path / "cokmap_provider.zip"
    done = subprocess.run([str(SOURCE / "tools" / "qgis-plugin"), "zip", str(out)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    names = zipfile.ZipFile(out).namelist()
    expected = sorted(f"cokmap_provider/{p.relative_to(PLUGIN)}" for p in PLUGIN.rglob("*")
                      if p.is_file() and "__pycache__" not in p.parts)
    assert sorted(names) == expected
    assert "cokmap_provider/metadata.txt" in names and "cokmap_provider/LICENSE" in names


WITHOUT_MODULE = textwrap.dedent("""
    import sys
    sys.modules["cokmap"] = None  # as where it is not installed
    sys.path.append({plugins!r})
    from qgis.core import QgsApplication
    app = QgsApplication([], False)
    app.initQgis()
    from cokmap_provider.plugin import CokmapProviderPlugin
    plugin = CokmapProviderPlugin(None)
    plugin.initProcessing()
    assert plugin.provider is None
    assert QgsApplication.processingRegistry().providerById("cokmap") is None
""")


def test_without_the_module_the_plugin_says_where_it_looked_and_how_to_install_it():
    done = subprocess.run([sys.executable, "-c", WITHOUT_MODULE.format(plugins=str(PLUGINS))],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "cannot import the Python module cokmap" in done.stderr
    assert "It looked in:" in done.stderr and "cmake --install build --prefix ~/.local" in (
        done.stderr)
    assert "Traceback" not in done.stderr


def test_qgis_process_without_the_module_lists_no_algorithm_and_says_why(tmp_path):
    qgis_process = shutil.which("qgis_process.bin")
    if qgis_process is None:
        pytest.skip("QGIS tests skipped: no qgis_process.bin on the PATH (Debian's qgis)")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(HOME=str(tmp_path), QGIS_CUSTOM_CONFIG_PATH=str(tmp_path / "qgis"),
               QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([str(SOURCE / "tools" / "qgis-plugin"), "install", "--qgis-dir",
                           str(tmp_path / "qgis")], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    done = subprocess.run([qgis_process, "list"], capture_output=True, text=True, env=env,
                          timeout=120, stdin=subprocess.DEVNULL)
    if "cannot import" not in done.stderr and "cokmap:cokriging" in done.stdout:
        pytest.skip("cokmap is installed where QGIS's Python finds it without PYTHONPATH")
    assert done.returncode == 0
    assert "cannot import the Python module cokmap" in done.stderr
    assert "cokmap:" not in done.stdout
