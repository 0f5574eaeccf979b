"""The checks of an estimation's arguments that the package makes before
it hands them to the library: types, the memory the results need, and a
search distance that leaves every target unestimated."""

from __future__ import annotations

import os
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np

from ._errors import GridTooLargeError, InputError, InputTypeError

__all__: List[str] = []


def whole(name: str, value: Any) -> Optional[int]:
    """None, or `value` as an int (:func:`whole_number`)."""
    return None if value is None else whole_number(name, value)


def whole_number(name: str, value: Any) -> int:
    """`value` as an int: InputTypeError for a bool, a float
    (``threads=1.5``) or anything else."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise InputTypeError(f"{name}: expects a whole number, got {value!r}")
    return int(value)


def real(name: str, value: Any) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.number)):
        raise InputTypeError(f"{name}: expects a number, got {value!r}")
    return float(value)


def callable_or_none(name: str, value: Any) -> None:
    if value is not None and not callable(value):
        raise InputTypeError(f"{name}: expects a callable, such as progress(done, count), got "
                             f"{type(value).__name__}")


def path(name: str, value: Any) -> str:
    """A file name given as a str or os.PathLike."""
    try:
        return os.fspath(value)
    except TypeError:
        raise InputTypeError(f"{name}: expects a file name (str or os.PathLike), got "
                             f"{type(value).__name__}") from None


def physical_memory() -> int:
    """The machine's physical memory in bytes (0 when unknown)."""
    try:
        return int(os.sysconf("SC_PHYS_PAGES")) * int(os.sysconf("SC_PAGE_SIZE"))
    except (AttributeError, OSError, ValueError):  # pragma: no cover - not POSIX
        return 0


def fits_in_memory(shape: Sequence[int], nv: int, points: bool) -> None:
    """Refuses, before anything is allocated, results that cannot fit in
    the machine's memory: per target three float32 per variable, the total
    variance and the unsampled mask (and the coordinates and neighbour
    count of a point)."""
    count = 1
    for n in shape:
        count *= int(n)
    per_target = 4 * (3 * nv + 1) + 1 + (12 if points else 0)
    needed = count * per_target
    available = physical_memory()
    if available and needed > available:
        raise GridTooLargeError(tuple(int(n) for n in shape), needed, available)


def nothing_within_influence(influences: Sequence[float], estimated: int) -> None:
    """After a run that estimated no target: the InputError that says why
    when a variable's influence is 0 or less (no sample lies within it)."""
    if estimated:
        return
    zero = [k for k, v in enumerate(influences, start=1) if not v > 0]
    if zero:
        which = ", ".join(str(k) for k in zero)
        raise InputError(f"no target was estimated: the influence (search distance) of variable "
                         f"{which} is {influences[zero[0] - 1]:g}, so no sample is a neighbour; "
                         "give its variogram an influence, such as its range")


def neighbourhood(per_variable: Any, max_distance: Any, min_points: Any
                  ) -> Tuple[Optional[int], Optional[float], Optional[int]]:
    return (whole("per_variable", per_variable), real("max_distance", max_distance),
            whole("min_points", min_points))
