# SPDX-License-Identifier: GPL-2.0-or-later
"""What the four algorithms share: the base class, the samples of a point
layer, the bridge from the module's progress to Processing's feedback, and
the module's errors as Processing's."""

import math
import warnings

import numpy as np
from qgis.core import (QgsExpression, QgsFeatureRequest, QgsProcessingAlgorithm,
                       QgsProcessingException, QgsWkbTypes)

import cokmap

MAX_VARIABLES = 5


class Cancelled(Exception):
    """Raised by the progress bridge when the user cancels."""


class CokmapAlgorithm(QgsProcessingAlgorithm):
    """An algorithm of the provider: its name, title and help from class
    attributes, a new instance of its own class."""

    NAME = ""
    TITLE = ""
    HELP = ""

    def name(self):
        return self.NAME

    def displayName(self):  # noqa: N802
        return self.TITLE

    def shortHelpString(self):  # noqa: N802
        return self.HELP

    def createInstance(self):  # noqa: N802
        return type(self)()


# The neighbourhood's parameters, as the module's keywords: cokmap-cv's and
# cokmap-estimate's --per-variable, --max-distance and --min-points.
NEIGHBOURHOOD_HELP = """<dt>Points per variable</dt><dd>Each variable keeps its own N nearest eligible samples (gstat's nmax on every variable) in place of the deck's 10 nearest points of any variable: the choice where one variable is sampled at far fewer places than another, whose samples would crowd it out.</dd>
<dt>Largest distance</dt><dd>No neighbour farther than this (the deck's anisotropic distance of variable 1; gstat's maxdist).</dd>
<dt>Fewest points</dt><dd>A variable with fewer kept samples is not estimated there (nodata; gstat's nmin).</dd>"""


def add_neighbourhood_parameters(algorithm):
    """The three optional parameters of the neighbourhood; left empty, the
    deck's own rule, every value the program's."""
    from qgis.core import QgsProcessingParameterNumber
    integer, double = QgsProcessingParameterNumber.Integer, QgsProcessingParameterNumber.Double
    algorithm.addParameter(QgsProcessingParameterNumber(
        "PER_VARIABLE", "Points per variable (default: the deck's 10 nearest of any variable)",
        integer, optional=True, minValue=1, maxValue=256))
    algorithm.addParameter(QgsProcessingParameterNumber(
        "MAX_DISTANCE", "Largest distance of a neighbour", double, optional=True, minValue=0))
    algorithm.addParameter(QgsProcessingParameterNumber(
        "MIN_POINTS", "Fewest points per variable", integer, optional=True, minValue=1))


def neighbourhood_keywords(algorithm, parameters, context):
    """The module's per_variable, max_distance and min_points of the
    parameters given."""
    keywords = {}
    for name, keyword, read in (("PER_VARIABLE", "per_variable", algorithm.parameterAsInt),
                                ("MAX_DISTANCE", "max_distance", algorithm.parameterAsDouble),
                                ("MIN_POINTS", "min_points", algorithm.parameterAsInt)):
        if parameters.get(name) is not None:
            keywords[keyword] = read(parameters, name, context)
    return keywords


def progress_bridge(feedback, what):
    """The module's progress callable for `feedback`: the percentage done,
    and Cancel as an exception that stops the module's run at its next
    target (or the deck maker's next pair), within a second."""
    if feedback is None:
        return None
    feedback.setProgressText(what)

    def progress(done, count):
        if feedback.isCanceled():
            raise Cancelled()
        if count > 0:
            feedback.setProgress(100.0 * done / count)

    return progress


def run_module(feedback, call, *arguments, **keywords):
    """`call` of the module; its refusals and faults, and a cancel, as
    QgsProcessingException with the module's message. The deck maker's
    warnings (its analysis of independently fitted models) go to the log."""
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = call(*arguments, **keywords)
    except Cancelled:
        raise QgsProcessingException("cancelled: nothing was written") from None
    except cokmap.FaultError as error:
        raise QgsProcessingException(f"{error}\n{error.report.strip()}") from None
    except (ValueError, TypeError, OSError, RuntimeError, ArithmeticError) as error:
        raise QgsProcessingException(str(error)) from None
    if feedback is not None:
        for warning in caught:
            feedback.pushWarning(str(warning.message))
    return result


def read_deck(path):
    """The deck file through the program's reader, or the program's report."""
    try:
        return cokmap.read_deck(path)
    except cokmap.DeckError as error:
        raise QgsProcessingException(f"{path}: the program cannot read this deck: {error}\n"
                                     f"{error.report.strip()}") from None
    except OSError as error:
        raise QgsProcessingException(f"{path}: {error}") from None


def numeric_fields(source, names, layer_name):
    """The fields' indices in `source`, refusing a name it lacks and a field
    that does not hold numbers before any work is done."""
    fields = source.fields()
    indices = []
    for name in names:
        index = fields.lookupField(name)
        if index < 0:
            raise QgsProcessingException(
                f"{layer_name}: there is no field {name!r}; its fields are "
                + ", ".join(repr(f.name()) for f in fields))
        field = fields.at(index)
        if not field.isNumeric():
            raise QgsProcessingException(
                f"{layer_name}: the field {name!r} holds {field.typeName() or 'text'}, not "
                "numbers: choose a numeric field (or convert it with the Field calculator)")
        indices.append(index)
    if len(set(indices)) != len(indices):
        raise QgsProcessingException(f"a field is named twice: {names}")
    return indices


def parse_expressions(text):
    """The variables of the expressions' text, one a line, each
    ``NAME = EXPRESSION``: [(name, QgsExpression)], refusing a line that is
    no such pair or an expression QGIS cannot parse, before any work."""
    variables = []
    for number, line in enumerate((text or "").splitlines(), start=1):
        if not line.strip():
            continue
        name, equals, expression = line.partition("=")
        name = name.strip()
        if not equals or not name or any(c in name for c in ',()"') or not expression.strip():
            raise QgsProcessingException(
                f"expressions, line {number}: {line.strip()!r} is not NAME = EXPRESSION (a name "
                "without , ( ) or quotes, e.g. lnzn = ln(\"zinc\"))")
        parsed = QgsExpression(expression.strip())
        if parsed.hasParserError():
            raise QgsProcessingException(
                f"expressions, line {number}: {expression.strip()!r}: {parsed.parserErrorString()}")
        variables.append((name, parsed))
    return variables


def point_samples(source, names, logarithm, expressions, expression_context, layer_name,
                  feedback):
    """x, y (n,) and values (n, NV) of the source's point features: the
    fields `names` (with `logarithm` each value's natural logarithm, taken
    by the C library's log as the deck maker takes log(FIELD)), then the
    `expressions` [(name, QgsExpression)] evaluated on each feature; NaN for
    a NULL value."""
    count = len(names) + len(expressions)
    if count == 0:
        raise QgsProcessingException("no variable given: choose 1 to 5 numeric fields or "
                                     "expressions")
    if count > MAX_VARIABLES:
        raise QgsProcessingException(f"{count} variables given: the program co-kriges 1 to "
                                     f"{MAX_VARIABLES}")
    indices = numeric_fields(source, names, layer_name)
    for _, expression in expressions:
        expression.prepare(expression_context)
    request = QgsFeatureRequest()
    if not expressions:
        request.setSubsetOfAttributes(indices)
    xs, ys, rows = [], [], []
    for feature in source.getFeatures(request):
        if feedback is not None and feedback.isCanceled():
            raise QgsProcessingException("cancelled: nothing was written")
        geometry = feature.geometry()
        if geometry.isNull() or geometry.isEmpty():
            continue
        if QgsWkbTypes.isMultiType(geometry.wkbType()):
            parts = geometry.constGet()
            if parts.numGeometries() != 1:
                raise QgsProcessingException(
                    f"{layer_name}: feature {feature.id()} has {parts.numGeometries()} points; "
                    "each sample is one point")
            point = parts.geometryN(0)
        else:
            point = geometry.constGet()
        row = []
        for name, index in zip(names, indices):
            value = feature.attribute(index)
            if value is None or (hasattr(value, "isNull") and value.isNull()):
                row.append(math.nan)
                continue
            value = float(value)
            if logarithm:
                if not value > 0:
                    raise QgsProcessingException(
                        f"{layer_name}: feature {feature.id()}: {name} = {value!r} has no "
                        "logarithm (it is not positive)")
                value = math.log(value)
            row.append(value)
        expression_context.setFeature(feature)
        for name, expression in expressions:
            value = expression.evaluate(expression_context)
            if expression.hasEvalError():
                raise QgsProcessingException(f"{layer_name}: feature {feature.id()}: {name}: "
                                             f"{expression.evalErrorString()}")
            if value is None or (hasattr(value, "isNull") and value.isNull()):
                row.append(math.nan)
                continue
            try:
                row.append(float(value))
            except (TypeError, ValueError):
                raise QgsProcessingException(
                    f"{layer_name}: feature {feature.id()}: {name} = {value!r} is not a "
                    "number") from None
        xs.append(point.x())
        ys.append(point.y())
        rows.append(row)
    if not rows:
        raise QgsProcessingException(f"{layer_name}: no point features")
    return np.array(xs), np.array(ys), np.array(rows, dtype=np.float64).reshape(len(rows), -1)


def variable_names(names, logarithm, expressions=()):
    """The variables' names in the deck: the field, or ln_FIELD, then the
    expressions' names."""
    return [f"ln_{n}" if logarithm else n for n in names] + [name for name, _ in expressions]
