# SPDX-License-Identifier: GPL-2.0-or-later
"""Cross-validation: cokmap-cv's leave-one-out as a point layer of the
samples, a row per point with each variable's columns, and its summary."""

import json
import math

from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsGeometry,
                       QgsPointXY, QgsProcessing, QgsProcessingException,
                       QgsProcessingOutputNumber, QgsProcessingOutputString,
                       QgsProcessingParameterBoolean, QgsProcessingParameterCrs,
                       QgsProcessingParameterFeatureSink, QgsProcessingParameterFile, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

import cokmap

from .common import (NEIGHBOURHOOD_HELP, CokmapAlgorithm, add_neighbourhood_parameters,
                     neighbourhood_keywords, progress_bridge, read_deck, run_module)

# cv.csv's columns of a validated value, as the layer's columns of each
# variable (NAME_observed, ...): the column and its type.
VALUE_COLUMNS = [("observed", QVariant.Double), ("estimate", QVariant.Double),
                 ("variance", QVariant.Double), ("error", QVariant.Double),
                 ("standardized_error", QVariant.Double), ("neighbours", QVariant.Int),
                 ("system_variance", QVariant.Double)]


def layer_fields(names):
    fields = QgsFields()
    fields.append(QgsField("point", QVariant.Int))
    for name in names:
        for column, kind in VALUE_COLUMNS:
            fields.append(QgsField(f"{name}_{column}", kind))
    return fields


def number(value):
    """A value of the table, NULL for NaN (not estimable)."""
    value = float(value)
    return None if math.isnan(value) else value


class CrossValidation(CokmapAlgorithm):
    NAME = "crossvalidation"
    TITLE = "Cross-validation"
    HELP = """<p>Leave-one-out cross-validation as <code>cokmap-cv</code> runs it: every sampled value is estimated with the program's own estimator at its point, the point left out with all of its values (or, with "keep the point's other values", the value alone). The output is a point layer of the samples: for each variable NAME, NAME_observed, NAME_estimate, NAME_variance, NAME_error (estimate less observed), NAME_standardized_error, NAME_neighbours and NAME_system_variance, the columns of cokmap-cv's cv.csv; NULL where a value is missing or not estimable. The summary (mean error, RMSE, MSSE, correlation per variable) goes to the log and to the outputs RMSE and MSSE (of the first variable) and SUMMARY (every variable, as JSON).</p>
<h3>Parameters</h3>
<dl>
<dt>Deck</dt><dd>A deck file.</dd>
<dt>Keep the point's other values</dt><dd>Leave out one value at a time (cokmap-cv --keep-others); the standardized errors then divide by the system variance.</dd>
<dt>CRS</dt><dd>The CRS of the deck's coordinates; default the project's.</dd>
""" + NEIGHBOURHOOD_HELP + """
<dt>Cross-validation</dt><dd>The point layer written.</dd>
</dl>
<p>A mean squared standardized error near 1 says the variances fit the errors. See the man page cokmap-cv(1).</p>"""

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFile("DECK", "Deck", extension="dat"))
        self.addParameter(QgsProcessingParameterBoolean(
            "KEEP_OTHERS", "Keep the point's other values", defaultValue=False))
        self.addParameter(QgsProcessingParameterCrs(
            "CRS", "CRS of the deck's coordinates", defaultValue="ProjectCrs", optional=True))
        add_neighbourhood_parameters(self)
        self.addParameter(QgsProcessingParameterFeatureSink(
            "OUTPUT", "Cross-validation", QgsProcessing.TypeVectorPoint))
        self.addOutput(QgsProcessingOutputNumber("RMSE", "Root mean squared error (variable 1)"))
        self.addOutput(QgsProcessingOutputNumber(
            "MSSE", "Mean squared standardized error (variable 1)"))
        self.addOutput(QgsProcessingOutputString("SUMMARY", "Summary of every variable (JSON)"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        deck = read_deck(self.parameterAsFile(parameters, "DECK", context))
        keep_others = self.parameterAsBoolean(parameters, "KEEP_OTHERS", context)
        crs = self.parameterAsCrs(parameters, "CRS", context)
        names = [name.replace(" ", "_") for name in deck.names]
        cv = run_module(feedback, cokmap.cross_validate, deck, keep_others=keep_others,
                        **neighbourhood_keywords(self, parameters, context),
                        progress=progress_bridge(feedback, "Leaving each sample out"))
        # The layer is made once the job is done: a cancelled run leaves none.
        fields = layer_fields(names)
        sink, sink_id = self.parameterAsSink(parameters, "OUTPUT", context, fields,
                                             QgsWkbTypes.Point, crs)
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, "OUTPUT"))
        columns = cv.columns
        rows = {}
        for r in range(len(cv)):
            point = int(columns["point"][r])
            row = rows.setdefault(point, [point] + [None] * (len(names) * len(VALUE_COLUMNS)))
            first = 1 + (int(columns["variable"][r]) - 1) * len(VALUE_COLUMNS)
            for offset, (column, kind) in enumerate(VALUE_COLUMNS):
                value = columns[column][r]
                row[first + offset] = int(value) if kind == QVariant.Int else number(value)
        for point in sorted(rows):
            feature = QgsFeature(fields)
            feature.setGeometry(QgsGeometry.fromPointXY(
                QgsPointXY(float(deck.x[point - 1]), float(deck.y[point - 1]))))
            feature.setAttributes(rows[point])
            sink.addFeature(feature, QgsFeatureSink.FastInsert)
        summary = [{key: (value if not isinstance(value, float) or math.isfinite(value) else None)
                    for key, value in entry.items()} for entry in cv.summary]
        for entry in summary:
            feedback.pushInfo(
                f"{entry['name']}: {entry['validated']} validated, {entry['not_estimable']} not "
                f"estimable; mean error {entry['mean_error']}, RMSE "
                f"{entry['root_mean_squared_error']}, MSSE "
                f"{entry['mean_squared_standardized_error']}, correlation {entry['correlation']}")
        return {"OUTPUT": sink_id, "RMSE": summary[0]["root_mean_squared_error"],
                "MSSE": summary[0]["mean_squared_standardized_error"],
                "SUMMARY": json.dumps(summary)}
