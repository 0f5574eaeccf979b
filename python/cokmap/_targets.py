"""Targets as Python users hold them: x and y arrays of matching or
broadcastable shapes (two 1-D axes make a grid), an xarray template, or a
GeoDataFrame of points."""

from __future__ import annotations

import dataclasses
from typing import Any, Callable, List, Optional, Tuple

import numpy as np

from . import _crs, _samples
from ._errors import InputError, InputTypeError

__all__: List[str] = []


def is_xarray(data: Any) -> bool:
    return any(c.__module__.startswith("xarray") and c.__name__ in ("DataArray", "Dataset")
               for c in type(data).__mro__)


def _axis_names(template: Any) -> Tuple[str, str]:
    try:
        import rioxarray  # noqa: F401  (registers the .rio accessor)

        return str(template.rio.x_dim), str(template.rio.y_dim)
    except Exception:  # no rioxarray, or dimensions it does not recognise
        return "x", "y"


def template_axes(template: Any) -> Tuple[np.ndarray, np.ndarray]:
    """The 1-D x and y coordinates of an xarray DataArray or Dataset."""
    if not is_xarray(template):
        raise InputTypeError(f"expects an xarray DataArray or Dataset, got "
                             f"{type(template).__name__}")
    x_name, y_name = _axis_names(template)
    for name in (x_name, y_name):
        if name not in template.coords or template.coords[name].ndim != 1:
            raise InputError(f"the template needs 1-D coordinates {x_name!r} and {y_name!r}; "
                             f"it has {sorted(map(str, template.coords))}")
    return (_samples.coordinates(f"the template's {x_name}", template.coords[x_name].values),
            _samples.coordinates(f"the template's {y_name}", template.coords[y_name].values))


def spacing(name: str, axis: np.ndarray) -> float:
    """The even spacing of a template's axis (positive, either order)."""
    if axis.size < 2:
        raise InputError(f"the template's {name} has {axis.size} value(s): its spacing, the "
                         "cell size, needs two or more")
    steps = np.diff(axis)
    step = float(np.mean(np.abs(steps)))
    if step == 0 or not (np.all(steps > 0) or np.all(steps < 0)) or np.max(
            np.abs(np.abs(steps) - step)) > 1e-6 * max(step, float(np.max(np.abs(axis)))):
        raise InputError(f"the template's {name} is not evenly spaced")
    return step


@dataclasses.dataclass(frozen=True)
class Targets:
    """Where to estimate: flat float32 coordinates and how to shape the
    results back."""

    x: np.ndarray          # float32, (count,)
    y: np.ndarray
    shape: Tuple[int, ...]
    crs: Optional[str] = None
    # The template the results go back onto: an xarray object (dims y, x)
    # or a GeoDataFrame (one row a point); None for arrays.
    template: Any = None
    dims: Tuple[str, ...] = ()


def targets(x: Any, y: Any, guard: Callable[[Tuple[int, ...]], None]) -> Targets:
    """The targets of ``estimate_at(deck, x, y)``, their shape passed to
    `guard` before any array of that shape is made."""
    if is_xarray(x) or _samples.is_frame(x):
        if y is not None:
            raise InputTypeError("give y only with x as coordinates, not with a template")
        if is_xarray(x):
            xs, ys = template_axes(x)
            x_name, y_name = _axis_names(x)
            guard((ys.size, xs.size))
            gx, gy = np.meshgrid(xs, ys)
            return Targets(_f32(gx), _f32(gy), gy.shape, _crs.crs_of_xarray(x), x,
                           (y_name, x_name))
        if not _samples.is_geoframe(x):
            raise InputTypeError("a DataFrame of targets must be a GeoDataFrame of points "
                                 "(or pass its x and y columns as arrays)")
        xs, ys = _samples.point_coordinates(x)
        guard(xs.shape)
        return Targets(_f32(xs), _f32(ys), xs.shape,
                       _crs.crs_text(x.crs, "the GeoDataFrame's crs"), x, ("point",))
    if y is None:
        raise InputTypeError("estimate_at needs y with x arrays (or x as an xarray template "
                             "or a GeoDataFrame)")
    xs = _samples.coordinates("x", x)
    ys = _samples.coordinates("y", y)
    dims: Tuple[str, ...] = ()
    try:
        shape: Tuple[int, ...] = np.broadcast_shapes(xs.shape, ys.shape)
    except ValueError:
        if xs.ndim != 1 or ys.ndim != 1:
            raise InputError(f"x and y must be of one shape or broadcast to one, got {xs.shape} "
                             f"and {ys.shape}") from None
        # Two axes: the grid of every x with every y, rows of y.
        shape = (ys.size, xs.size)
        dims = ("y", "x")
    guard(shape)
    if dims:
        gx, gy = np.meshgrid(xs, ys)
    else:
        gx, gy = np.broadcast_arrays(xs, ys)
    return Targets(_f32(gx), _f32(gy), gx.shape, None, (xs, ys) if dims else None, dims)


def _f32(values: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(np.ravel(values), dtype=np.float32)
