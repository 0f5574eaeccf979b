# SPDX-License-Identifier: GPL-2.0-or-later
"""The Processing provider "cokmap": four algorithms over the module."""

import cokmap
from qgis.core import QgsProcessingProvider

from .check_deck import CheckDeck
from .cokriging import Cokriging
from .cross_validation import CrossValidation
from .make_deck import MakeDeck


class CokmapProvider(QgsProcessingProvider):
    def id(self):
        return "cokmap"

    def name(self):
        return "cokmap co-kriging"

    def longName(self):  # noqa: N802
        return f"cokmap co-kriging (module cokmap {cokmap.__version__})"

    def versionInfo(self):  # noqa: N802
        return cokmap.__version__

    def loadAlgorithms(self):  # noqa: N802
        for algorithm in (MakeDeck(), Cokriging(), CrossValidation(), CheckDeck()):
            self.addAlgorithm(algorithm)

    # The module writes its rasters as GeoTIFF, as cokmap-map does.
    def supportedOutputRasterLayerExtensions(self):  # noqa: N802
        return ["tif"]
