# SPDX-License-Identifier: GPL-2.0-or-later
"""What the four algorithms share: the base class, the samples of a point
layer, the bridge from the module's progress to Processing's feedback, and
the module's errors as Processing's."""

import math
import warnings

import numpy as np
from qgis.core import (QgsFeatureRequest, QgsProcessingAlgorithm, QgsProcessingException,
                       QgsWkbTypes)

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
    if not names:
        raise QgsProcessingException("no field given: choose 1 to 5 numeric fields")
    if len(names) > MAX_VARIABLES:
        raise QgsProcessingException(f"{len(names)} fields given: the program co-kriges 1 to "
                                     f"{MAX_VARIABLES} variables")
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


def point_samples(source, names, logarithm, layer_name, feedback):
    """x, y (n,) and values (n, NV) of the source's point features, NaN for
    a NULL value; with `logarithm` each value's natural logarithm, taken by
    the C library's log as the deck maker takes log(FIELD)."""
    indices = numeric_fields(source, names, layer_name)
    request = QgsFeatureRequest().setSubsetOfAttributes(indices)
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
        xs.append(point.x())
        ys.append(point.y())
        rows.append(row)
    if not rows:
        raise QgsProcessingException(f"{layer_name}: no point features")
    return np.array(xs), np.array(ys), np.array(rows, dtype=np.float64).reshape(len(rows), -1)


def variable_names(names, logarithm):
    """The variables' names in the deck: the field, or ln_FIELD."""
    return [f"ln_{n}" if logarithm else n for n in names]
