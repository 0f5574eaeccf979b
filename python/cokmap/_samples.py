"""Coordinates and values as Python users hold them: numpy arrays (masked
ones honouring their mask), pandas DataFrames and GeoDataFrames."""

from __future__ import annotations

import re
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import _crs
from ._errors import InputError, InputTypeError

__all__: List[str] = []

FLOAT32_MAX = float(np.finfo(np.float32).max)


def _refuse_kind(name: str, array: np.ndarray) -> None:
    kind = array.dtype.kind
    if kind == "b":
        raise InputTypeError(f"{name}: expects numbers, got booleans")
    if kind in "mM":
        raise InputTypeError(f"{name}: expects numbers, got dates or durations ({array.dtype})")
    if kind not in "iufc" and array.size > 0:
        raise InputTypeError(f"{name}: expects numbers, got {array.dtype} values")
    if kind == "c":
        raise InputTypeError(f"{name}: expects real numbers, got complex ones")


def numbers(name: str, values: Any) -> np.ndarray:
    """`values` as float64, a masked entry NaN; InputTypeError for booleans,
    dates, strings or objects."""
    if isinstance(values, np.ma.MaskedArray):
        _refuse_kind(name, np.asarray(values.data))
        return np.ma.filled(values.astype(np.float64), np.nan)
    array = np.asarray(values)
    if array.dtype.kind == "O":
        try:
            array = array.astype(np.float64)
        except (TypeError, ValueError):
            raise InputTypeError(f"{name}: expects numbers") from None
    _refuse_kind(name, array)
    return np.array(array, dtype=np.float64)


def coordinates(name: str, values: Any, rows: Optional[Sequence[Any]] = None) -> np.ndarray:
    """Coordinates as float64, each finite and within single precision (the
    program's coordinates are 32-bit): InputError naming the first bad one,
    by its row label in `rows` when given, else its index."""
    if isinstance(values, np.ma.MaskedArray) and np.ma.getmaskarray(values).any():
        where = _first(np.ma.getmaskarray(values), rows)
        raise InputError(f"{name} is masked at {where}: a coordinate cannot be missing")
    array = numbers(name, values)
    bad = ~np.isfinite(array)
    if bad.any():
        raise InputError(f"{name} is not a finite number at {_first(bad, rows)} "
                         f"({array[bad].flat[0]!r})")
    beyond = np.abs(array) > FLOAT32_MAX
    if beyond.any():
        raise InputError(f"{name} at {_first(beyond, rows)} ({array[beyond].flat[0]!r}) lies "
                         "beyond the single-precision range of the program's coordinates")
    return array


def _first(mask: np.ndarray, rows: Optional[Sequence[Any]]) -> str:
    flat = int(np.flatnonzero(mask)[0])
    if rows is not None:
        return f"row {rows[flat]!r}"
    if mask.ndim <= 1:
        return f"index {flat}"
    return f"index {tuple(int(i) for i in np.unravel_index(flat, mask.shape))}"


def is_frame(data: Any) -> bool:
    """Whether `data` is a pandas DataFrame (a GeoDataFrame among them),
    without importing pandas."""
    return any(c.__name__ == "DataFrame" and c.__module__.startswith("pandas")
               for c in type(data).__mro__)


def is_geoframe(data: Any) -> bool:
    return any(c.__name__ == "GeoDataFrame" for c in type(data).__mro__) and hasattr(
        data, "geometry")


def point_coordinates(frame: Any) -> Tuple[np.ndarray, np.ndarray]:
    """x, y of a GeoDataFrame's point geometry, its rows named as the frame
    names them."""
    geometry = frame.geometry
    rows = list(frame.index)
    empty = np.asarray(geometry.is_empty | geometry.isna())
    if empty.any():
        raise InputError(f"the geometry is empty at {_first(empty, rows)}")
    kinds = np.asarray(geometry.geom_type)
    not_points = kinds != "Point"
    if not_points.any():
        raise InputError(f"expects point geometries, got a {kinds[not_points][0]} at "
                         f"{_first(not_points, rows)}")
    return (coordinates("x", np.asarray(geometry.x), rows),
            coordinates("y", np.asarray(geometry.y), rows))


def frame_samples(frame: Any, vars: Optional[Sequence[str]], x: Optional[str],
                  y: Optional[str]) -> Tuple[np.ndarray, np.ndarray, np.ndarray, List[str],
                                             Optional[str]]:
    """x, y, values (n, NV), the variables' names and the CRS of a
    DataFrame or GeoDataFrame: the point geometry's coordinates and CRS
    unless `x` and `y` name columns; `vars` default every numeric column
    but the coordinates."""
    if not is_frame(frame):
        raise InputTypeError(f"expects a pandas DataFrame or GeoDataFrame, got "
                             f"{type(frame).__name__}")
    rows = list(frame.index)
    crs: Optional[str] = None
    geometry_name = getattr(frame, "_geometry_column_name", None) if is_geoframe(frame) else None
    if (x is None) != (y is None):
        raise InputError("give both x= and y= (the coordinate columns), or neither")
    if x is None or y is None:
        if geometry_name is None:
            if "x" in frame.columns and "y" in frame.columns:
                x, y = "x", "y"
            else:
                raise InputError("a DataFrame needs x= and y=, the names of its coordinate "
                                 "columns (or a GeoDataFrame's point geometry)")
    if x is None or y is None:
        xs, ys = point_coordinates(frame)
        crs = _crs.crs_text(frame.crs, "the GeoDataFrame's crs")
    else:
        for column in (x, y):
            if column not in frame.columns:
                raise InputError(f"no column {column!r} in the DataFrame (it has "
                                 f"{list(map(str, frame.columns))})")
        xs = coordinates(f"column {x!r}", frame[x].to_numpy(), rows)
        ys = coordinates(f"column {y!r}", frame[y].to_numpy(), rows)
        if geometry_name is not None:
            crs = _crs.crs_text(frame.crs, "the GeoDataFrame's crs")
    if vars is None:
        skip = {x, y, geometry_name}
        vars = [str(c) for c in frame.columns
                if c not in skip and frame[c].dtype.kind in "iuf"]
        if not vars:
            raise InputError("the DataFrame has no numeric column besides the coordinates")
    elif isinstance(vars, str):
        vars = [vars]
    names = [str(v) for v in vars]
    for name in names:
        if name not in frame.columns:
            raise InputError(f"no column {name!r} in the DataFrame (it has "
                             f"{list(map(str, frame.columns))})")
    values = (np.column_stack([_column(frame, name) for name in names]) if len(frame)
              else np.zeros((0, len(names))))
    return xs, ys, values, names, crs


def _column(frame: Any, name: str) -> np.ndarray:
    """A value column as float64, NaN (or pandas' NA) missing."""
    column = frame[name]
    label = f"column {name!r}"
    if column.dtype.kind in "bmM" or str(column.dtype) == "boolean":
        return numbers(label, column.to_numpy())
    try:
        return numbers(label, column.to_numpy(dtype=np.float64, na_value=np.nan))
    except (TypeError, ValueError):
        raise InputTypeError(f"{label}: expects numbers, got {column.dtype} values") from None


def frame_rows(text: str, labels: Sequence[Any]) -> str:
    """A deck maker's message with its samples named by the frame's row
    labels: ``row N`` of a sample file counts from 1, ``sample N`` of
    samples handed over as arrays from 0."""

    def label(match: "re.Match[str]") -> str:
        n = int(match.group(2)) - (1 if match.group(1) == "row" else 0)
        return f"row {labels[n]!r}" if 0 <= n < len(labels) else match.group(0)

    return re.sub(r"\b(row|sample) ([0-9]+)\b", label, text)


def sample_values(values: npt.ArrayLike) -> np.ndarray:
    """Sample values as float64, a masked one NaN (missing)."""
    return numbers("values", values)
