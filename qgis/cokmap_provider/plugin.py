# SPDX-License-Identifier: GPL-2.0-or-later
"""The plugin: registers the provider for Processing (initProcessing, which
qgis_process calls without a GUI) and, in QGIS's window, says on load when
the module cokmap cannot be imported."""

import sys

from qgis.core import Qgis, QgsApplication, QgsMessageLog

from .module_import import import_cokmap


class CokmapProviderPlugin:
    def __init__(self, iface):
        self.iface = iface
        self.provider = None
        self.problem = None

    def initProcessing(self):  # noqa: N802 - the name QGIS calls
        if self.provider is not None or self.problem is not None:
            return
        cokmap, self.problem = import_cokmap()
        if self.problem:
            QgsMessageLog.logMessage(self.problem, "cokmap", Qgis.Critical)
            if self.iface is None:  # qgis_process: its user reads standard error
                print(self.problem, file=sys.stderr)
            return
        from .provider import CokmapProvider
        self.provider = CokmapProvider()
        QgsApplication.processingRegistry().addProvider(self.provider)

    def initGui(self):  # noqa: N802
        self.initProcessing()
        if self.problem and self.iface is not None:
            # The bar's line says what is wrong; "Show more" where it looked
            # and how to install the module.
            first = self.problem.partition("\n")[0]
            self.iface.messageBar().pushMessage("cokmap", first, self.problem,
                                                level=Qgis.Critical, duration=0)

    def unload(self):
        if self.provider is not None:
            QgsApplication.processingRegistry().removeProvider(self.provider)
            self.provider = None
