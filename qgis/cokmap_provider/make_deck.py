# SPDX-License-Identifier: GPL-2.0-or-later
"""Variograms and model from points: cokmap-deck's deck maker on a point
layer, then cokmap-check's findings on the deck it made."""

from qgis.core import (QgsProcessing, QgsProcessingException, QgsProcessingOutputNumber,
                       QgsProcessingOutputString, QgsProcessingParameterBoolean,
                       QgsProcessingParameterEnum, QgsProcessingParameterExtent,
                       QgsProcessingParameterFeatureSource, QgsProcessingParameterField,
                       QgsProcessingParameterFileDestination, QgsProcessingParameterNumber,
                       QgsProcessingParameterString)

import cokmap

from .common import (CokmapAlgorithm, parse_expressions, point_samples, progress_bridge,
                     run_module, variable_names)

MODELS = [("Sph", "Spherical"), ("Gau", "Gaussian"), ("Lin", "Linear")]
RANGE_FITS = [("first", "First variable's range"), ("joint", "Joint fit of every variogram"),
              ("scaled", "Scaled: each variogram's own range, weighed")]
ANISOTROPIES = [("none", "None (isotropic)"), ("auto", "Fitted to the directional variograms"),
                ("held", "Held at the angle and ratio below")]
DUPLICATES = [("refuse", "Refuse them"), ("mean", "Average them"), ("first", "Keep the first")]


def finding_line(finding):
    where = f" (line {finding.line})" if finding.line else ""
    advice = f" -- {finding.advice}" if finding.advice else ""
    return f"{finding.severity}: {finding.code}{where}: {finding.message}{advice}"


class MakeDeck(CokmapAlgorithm):
    NAME = "makedeck"
    TITLE = "Variograms and model from points"
    HELP = """<p>Computes the experimental variograms of 1 to 5 numeric fields of a point layer and fits a model to them (a linear model of coregionalization, or each variogram on its own), as <code>cokmap-deck</code> does, and writes the deck that the other algorithms estimate from, with the picture of the variograms and their models. The deck is then checked as <code>cokmap-check</code> checks it: its findings go to the log, and a model the check calls illegal (a coregionalization that is not positive definite, for one) is an error that lists them.</p>
<h3>Parameters</h3>
<dl>
<dt>Point layer</dt><dd>The samples, one point each; its CRS is the deck's (the deck itself holds none: give the same CRS to the co-kriging).</dd>
<dt>Variables</dt><dd>1 to 5 numeric fields; a NULL value is a missing sample (the deck is then undersampled).</dd>
<dt>Natural logarithm</dt><dd>Co-krige the logarithm of each field (the variables are named ln_FIELD).</dd>
<dt>Variables as expressions</dt><dd>More variables (or all of them), one a line as NAME = EXPRESSION, any QGIS expression of the feature, e.g. <code>lnzn = ln("zinc")</code> or <code>ratio = "copper" / "zinc"</code>; NULL is a missing sample. The fields come first, then the expressions, 5 variables at most.</dd>
<dt>Cell size</dt><dd>The grid's cell; default about 100 cells along the longer side of the samples' box.</dd>
<dt>Grid extent</dt><dd>The grid's area; default the samples' box, moved out to whole cells.</dd>
<dt>Cutoff, bin width</dt><dd>Of the experimental variograms; default gstat's, a third of the diagonal of the samples' box and a fifteenth of the cutoff.</dd>
<dt>Model</dt><dd>Spherical, Gaussian or linear.</dd>
<dt>Range fit</dt><dd>How the coregionalization's common range is chosen; or a fixed range.</dd>
<dt>Fit each variogram on its own</dt><dd>Instead of a linear model of coregionalization; the set is then analysed and may be illegal.</dd>
<dt>Anisotropy</dt><dd>None, fitted to four directional variograms, or held at an angle (degrees counter-clockwise from east) and a ratio.</dd>
<dt>Search distance</dt><dd>The neighbourhood: how far a node looks for its 10 nearest samples; default the range.</dd>
<dt>Samples at one location</dt><dd>Refused, averaged or the first kept.</dd>
<dt>Deck</dt><dd>The deck file written.</dd>
<dt>Variogram picture</dt><dd>A PNG of every experimental variogram with its model.</dd>
</dl>
<p>See the man pages cokmap-deck(1) and cokmap-check(1) for every detail.</p>"""

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            "INPUT", "Point layer", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterField(
            "FIELDS", "Variables (1 to 5 numeric fields)", parentLayerParameterName="INPUT",
            type=QgsProcessingParameterField.Numeric, allowMultiple=True, optional=True))
        self.addParameter(QgsProcessingParameterBoolean(
            "LOGARITHM", "Natural logarithm of each field", defaultValue=False))
        self.addParameter(QgsProcessingParameterString(
            "EXPRESSIONS", "Variables as expressions (NAME = EXPRESSION, one a line)",
            multiLine=True, optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            "CELL", "Cell size (default: about 100 cells)", QgsProcessingParameterNumber.Double,
            optional=True, minValue=0))
        self.addParameter(QgsProcessingParameterExtent("EXTENT", "Grid extent", optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            "CUTOFF", "Variogram cutoff", QgsProcessingParameterNumber.Double, optional=True,
            minValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            "WIDTH", "Variogram bin width", QgsProcessingParameterNumber.Double, optional=True,
            minValue=0))
        self.addParameter(QgsProcessingParameterEnum(
            "MODEL", "Model", options=[m[1] for m in MODELS], defaultValue=0))
        self.addParameter(QgsProcessingParameterEnum(
            "RANGE_FIT", "Range fit", options=[r[1] for r in RANGE_FITS], defaultValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            "RANGE", "Fixed range (instead of fitting it)", QgsProcessingParameterNumber.Double,
            optional=True, minValue=0))
        self.addParameter(QgsProcessingParameterBoolean(
            "INDEPENDENT", "Fit each variogram on its own", defaultValue=False))
        self.addParameter(QgsProcessingParameterEnum(
            "ANISOTROPY", "Anisotropy", options=[a[1] for a in ANISOTROPIES], defaultValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            "ANGLE", "Anisotropy angle (degrees from east)", QgsProcessingParameterNumber.Double,
            defaultValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            "RATIO", "Anisotropy ratio", QgsProcessingParameterNumber.Double, defaultValue=1,
            minValue=0))
        self.addParameter(QgsProcessingParameterNumber(
            "INFLUENCE", "Search distance (default: the range)",
            QgsProcessingParameterNumber.Double, optional=True, minValue=0))
        self.addParameter(QgsProcessingParameterEnum(
            "DUPLICATES", "Samples at one location", options=[d[1] for d in DUPLICATES],
            defaultValue=0))
        self.addParameter(QgsProcessingParameterFileDestination(
            "OUTPUT", "Deck", fileFilter="Decks (*.dat)"))
        self.addParameter(QgsProcessingParameterFileDestination(
            "PICTURE", "Variogram picture", fileFilter="PNG pictures (*.png)", optional=True,
            createByDefault=True))
        self.addOutput(QgsProcessingOutputString("CRS", "The point layer's CRS"))
        self.addOutput(QgsProcessingOutputString("FINDINGS", "The check's findings"))
        self.addOutput(QgsProcessingOutputNumber("WARNINGS", "Warnings of the check"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = self.parameterAsSource(parameters, "INPUT", context)
        if source is None:
            raise QgsProcessingException(self.invalidSourceError(parameters, "INPUT"))
        layer_name = source.sourceName() or "the point layer"
        fields = self.parameterAsFields(parameters, "FIELDS", context)
        logarithm = self.parameterAsBoolean(parameters, "LOGARITHM", context)
        expressions = parse_expressions(self.parameterAsString(parameters, "EXPRESSIONS",
                                                               context))
        x, y, values = point_samples(source, fields, logarithm, expressions,
                                     self.createExpressionContext(parameters, context, source),
                                     layer_name, feedback)
        options = {}
        for key, name in (("CELL", "cell"), ("CUTOFF", "cutoff"), ("WIDTH", "width"),
                          ("RANGE", "range"), ("INFLUENCE", "influence")):
            if parameters.get(key) is not None:
                options[name] = self.parameterAsDouble(parameters, key, context)
        if parameters.get("EXTENT") is not None:
            extent = self.parameterAsExtent(parameters, "EXTENT", context, source.sourceCrs())
            options["extent"] = (extent.xMinimum(), extent.yMinimum(), extent.xMaximum(),
                                 extent.yMaximum())
        options["model"] = MODELS[self.parameterAsEnum(parameters, "MODEL", context)][0]
        options["range_fit"] = RANGE_FITS[self.parameterAsEnum(parameters, "RANGE_FIT",
                                                               context)][0]
        options["independent"] = self.parameterAsBoolean(parameters, "INDEPENDENT", context)
        options["duplicates"] = DUPLICATES[self.parameterAsEnum(parameters, "DUPLICATES",
                                                               context)][0]
        anisotropy = ANISOTROPIES[self.parameterAsEnum(parameters, "ANISOTROPY", context)][0]
        if anisotropy == "auto":
            options.update(anisotropy="auto", directions=4)
        elif anisotropy == "held":
            options["anisotropy"] = (self.parameterAsDouble(parameters, "ANGLE", context),
                                     self.parameterAsDouble(parameters, "RATIO", context))
        picture = self.parameterAsFileOutput(parameters, "PICTURE", context)
        if picture:
            options["plot"] = picture
        deck_path = self.parameterAsFileOutput(parameters, "OUTPUT", context)

        feedback.pushInfo(f"{len(x)} samples of "
                          f"{', '.join(variable_names(fields, logarithm, expressions))} from "
                          f"{layer_name}")
        deck = run_module(feedback, cokmap.Deck.from_samples, x, y, values,
                          names=variable_names(fields, logarithm, expressions),
                          source=layer_name,
                          progress=progress_bridge(feedback, "Variograms and their fit"),
                          **options)
        for variogram, name in zip(deck.variograms, deck.names):
            feedback.pushInfo(f"{name}: model {variogram.model}, nugget {variogram.nugget:.6g}, "
                              f"sill {variogram.sill:.6g}, range {variogram.range:.6g}, "
                              f"angle {variogram.angle:.6g}, ratio {variogram.ratio:.6g}")
        report = cokmap.check(deck)
        lines = [finding_line(f) for f in report.findings]
        for line in lines:
            (feedback.reportError if line.startswith("error") else feedback.pushInfo)(line)
        if not report.ok:
            raise QgsProcessingException(
                "the model is illegal, so no deck was written; the check found:\n"
                + "\n".join(lines))
        run_module(feedback, deck.write, deck_path)
        feedback.pushInfo(f"deck: {deck_path} ({deck.grid.rows} rows, {deck.grid.columns} "
                          f"columns); check: ok, {len(report.warnings)} warning(s)")
        results = {"OUTPUT": deck_path, "CRS": source.sourceCrs().authid(),
                   "FINDINGS": "\n".join(lines), "WARNINGS": len(report.warnings)}
        if picture:
            results["PICTURE"] = picture
        return results
