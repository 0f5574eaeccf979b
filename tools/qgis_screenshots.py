"""Run by tools/qgis-screenshots inside QGIS (qgis --code): each of the
provider's dialogs and the maps it makes, saved as screenshots of the
screen. Every step waits for the window to draw before its picture."""

import os
import sys

import processing
from qgis.core import QgsProject, QgsVectorLayer
from qgis.PyQt.QtCore import QTimer
from qgis.PyQt.QtWidgets import QApplication
from qgis.utils import iface

OUT = os.environ["COKMAP_SHOTS_OUT"]
WORK = os.environ["COKMAP_SHOTS_WORK"]
SAMPLES = os.path.join(WORK, "meuse.gpkg") + "|layername=meuse"
DECK = os.path.join(WORK, "meuse-zn-cu.dat")
steps = []
dialogs = []


def shot(name, widget=None):
    QApplication.processEvents()
    screen = QApplication.primaryScreen()
    picture = (widget.grab() if widget is not None else screen.grabWindow(0))
    picture.save(os.path.join(OUT, f"qgis-{name}.png"))
    print(f"screenshot {name}", flush=True)


def step(function):
    steps.append(function)
    return function


@step
def load_samples():
    # No window manager under Xvfb: the window takes the screen itself.
    iface.mainWindow().setGeometry(QApplication.primaryScreen().availableGeometry())
    samples = QgsVectorLayer(SAMPLES, "meuse", "ogr")
    QgsProject.instance().addMapLayer(samples)
    QgsProject.instance().setCrs(samples.crs())
    iface.setActiveLayer(samples)
    iface.zoomToActiveLayer()


def dialog(algorithm, parameters):
    window = processing.createAlgorithmDialog(algorithm, parameters)
    window.resize(900, 760)
    window.show()
    dialogs.append(window)
    return window


@step
def deck_dialog():
    dialog("cokmap:makedeck", {"INPUT": SAMPLES, "FIELDS": ["zinc", "copper"],
                               "LOGARITHM": True, "CELL": 40, "OUTPUT": DECK,
                               "PICTURE": os.path.join(OUT, "qgis-variograms.png")})


@step
def deck_shot():
    shot("makedeck", dialogs[-1])


@step
def deck_run():
    dialogs[-1].runAlgorithm()


@step
def deck_log():
    shot("makedeck-log", dialogs[-1])
    dialogs[-1].close()


@step
def cokriging_dialog():
    dialog("cokmap:cokriging", {"DECK": DECK, "CRS": "EPSG:28992",
                                "OUTPUT": os.path.join(WORK, "meuse-zn-cu.tif")})


@step
def cokriging_shot():
    shot("cokriging", dialogs[-1])


@step
def cokriging_run():
    dialogs[-1].close()
    processing.runAndLoadResults("cokmap:cokriging", {
        "DECK": DECK, "CRS": "EPSG:28992", "OUTPUT": os.path.join(WORK, "meuse-zn-cu.tif")})
    samples = QgsProject.instance().mapLayersByName("meuse")[0]
    root = QgsProject.instance().layerTreeRoot()
    node = root.findLayer(samples.id())
    root.insertChildNode(0, node.clone())  # the samples over the map
    root.removeChildNode(node)
    iface.mapCanvas().refreshAllLayers()


@step
def map_shot():
    shot("map")


@step
def cv_dialog():
    dialog("cokmap:crossvalidation", {"DECK": DECK, "CRS": "EPSG:28992",
                                      "OUTPUT": os.path.join(WORK, "cv.gpkg")})


@step
def cv_run():
    dialogs[-1].runAlgorithm()


@step
def cv_shot():
    shot("crossvalidation", dialogs[-1])
    dialogs[-1].close()


@step
def check_dialog():
    dialog("cokmap:checkdeck", {"DECK": DECK, "OUTPUT": "TEMPORARY_OUTPUT"})


@step
def check_run():
    dialogs[-1].runAlgorithm()


@step
def check_shot():
    shot("checkdeck", dialogs[-1])
    dialogs[-1].close()


def next_step():
    if not steps:
        print("screenshots done", flush=True)
        os._exit(0)  # QGIS 3.22 may crash tearing down a project at exit
    function = steps.pop(0)
    try:
        function()
    except Exception as error:  # noqa: BLE001 - reported, then QGIS quits
        print(f"step {function.__name__} failed: {error!r}", file=sys.stderr, flush=True)
        os._exit(1)
    QTimer.singleShot(2500, next_step)


QTimer.singleShot(3000, next_step)
