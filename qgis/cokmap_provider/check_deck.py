# SPDX-License-Identifier: GPL-2.0-or-later
"""Check a deck: cokmap-check's findings as a table, and its verdict."""

from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessing,
                       QgsProcessingException, QgsProcessingOutputNumber,
                       QgsProcessingOutputString, QgsProcessingParameterFeatureSink,
                       QgsProcessingParameterFile, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

import cokmap

from .common import CokmapAlgorithm, run_module
from .make_deck import finding_line

COLUMNS = [("severity", QVariant.String), ("code", QVariant.String),
           ("message", QVariant.String), ("advice", QVariant.String), ("line", QVariant.Int),
           ("variable", QVariant.Int), ("pair", QVariant.String), ("points", QVariant.String)]


class CheckDeck(CokmapAlgorithm):
    NAME = "checkdeck"
    TITLE = "Check a deck"
    HELP = """<p>Checks a deck file before it is estimated, as <code>cokmap-check</code> does: whether the program can read it, its layout (decimal commas, records split over lines), its grid, its data and its model (a linear model of coregionalization that is not positive definite is illegal). The findings form a table (severity, code, message, advice, line, variable, pair, points), and the verdict is "ok" (readable, no error), "errors" or "unreadable".</p>
<h3>Parameters</h3>
<dl>
<dt>Deck</dt><dd>A deck file.</dd>
<dt>Findings</dt><dd>The table written.</dd>
</dl>
<p>See the man page cokmap-check(1), which lists every finding's code.</p>"""

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile("DECK", "Deck", extension="dat"))
        self.addParameter(QgsProcessingParameterFeatureSink(
            "OUTPUT", "Findings", QgsProcessing.TypeVector))
        self.addOutput(QgsProcessingOutputString("VERDICT", "Verdict"))
        self.addOutput(QgsProcessingOutputNumber("ERRORS", "Errors"))
        self.addOutput(QgsProcessingOutputNumber("WARNINGS", "Warnings"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        path = self.parameterAsFile(parameters, "DECK", context)
        fields = QgsFields()
        for name, kind in COLUMNS:
            fields.append(QgsField(name, kind))
        sink, sink_id = self.parameterAsSink(parameters, "OUTPUT", context, fields,
                                             QgsWkbTypes.NoGeometry)
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, "OUTPUT"))
        report = run_module(feedback, cokmap.check, path)
        for finding in report.findings:
            feature = QgsFeature(fields)
            feature.setAttributes([
                finding.severity, finding.code, finding.message, finding.advice, finding.line,
                finding.variable, None if finding.pair is None else "%d,%d" % finding.pair,
                ",".join(str(p) for p in finding.points)])
            sink.addFeature(feature, QgsFeatureSink.FastInsert)
            line = finding_line(finding)
            (feedback.reportError if finding.severity == "error" else feedback.pushInfo)(line)
        if not report.readable:
            verdict = "unreadable"
            feedback.reportError(f"{path}: the program cannot read it:\n"
                                 f"{report.read_failure.strip()}")
        else:
            verdict = "ok" if report.ok else "errors"
        feedback.pushInfo(f"verdict: {verdict}, {len(report.errors)} error(s), "
                          f"{len(report.warnings)} warning(s)")
        return {"OUTPUT": sink_id, "VERDICT": verdict, "ERRORS": len(report.errors),
                "WARNINGS": len(report.warnings)}
