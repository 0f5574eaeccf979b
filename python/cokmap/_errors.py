"""The exceptions of the cokmap package."""

from __future__ import annotations

import contextlib
import errno
import os
import re
from typing import Iterator, Optional, Tuple

__all__ = ["Error", "DeckError", "DeckNotFoundError", "FaultError", "InputError", "InputTypeError",
           "GridTooLargeError"]


class Error(Exception):
    """The root of every error the cokmap package raises.

    Each error also derives from the standard exception a caller would
    catch for it: :class:`ValueError` for bad values,
    :class:`TypeError` for wrong types, :class:`ArithmeticError` for a
    floating-point fault, :class:`MemoryError` for a grid beyond memory.
    Files that cannot be opened raise the standard :class:`OSError`
    (:class:`FileNotFoundError`...) as they are.
    """


class InputError(Error, ValueError):
    """A value the package refuses: a coordinate beyond single precision, a
    model no node could be estimated with, a shape that does not fit."""


class InputTypeError(Error, TypeError):
    """An argument of a type the package does not take (``threads=1.5``,
    boolean or date coordinates, an object where a CRS is expected)."""


class GridTooLargeError(Error, MemoryError):
    """A grid or set of targets whose results cannot fit in memory, refused
    before anything is allocated.

    Attributes
    ----------
    shape : tuple of int
        The targets' shape (rows, columns for a grid).
    needed : int
        The bytes the results would take.
    available : int
        The machine's physical memory, in bytes.
    """

    def __init__(self, shape: Tuple[int, ...], needed: int, available: int) -> None:
        size = " \u00d7 ".join(f"{n:,}".replace(",", "\u202f") for n in shape)
        super().__init__(f"the results of {size} targets need {needed / 2**30:.1f} GiB, more than "
                         f"the {available / 2**30:.1f} GiB of memory of this machine; estimate "
                         "fewer at a time (a coarser cell, or chunks)")
        self.shape = tuple(int(n) for n in shape)
        self.needed = int(needed)
        self.available = int(available)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.shape, self.needed, self.available))


_PACKAGE = os.path.dirname(os.path.abspath(__file__))


@contextlib.contextmanager
def translated() -> Iterator[None]:
    """Errors of the extension module in the package's terms: its
    ValueError an :class:`InputError`, its TypeError (pybind's casts) an
    :class:`InputTypeError` saying what was expected."""
    try:
        yield
    except Error:
        raise
    except (TypeError, ValueError) as error:
        if raised_by_caller(error):
            raise
        _translate(error)


def raised_by_caller(error: BaseException) -> bool:
    """Whether `error` was raised in Python outside the package (the
    caller's progress callable): the caller's own, to go through as it is,
    rather than the library's."""
    trace = error.__traceback__
    while trace is not None and trace.tb_next is not None:
        trace = trace.tb_next
    return trace is not None and not trace.tb_frame.f_code.co_filename.startswith(_PACKAGE)


# A command-line option in a library message, with its value when it has
# one: `--duplicates mean` is the keyword `duplicates="mean"`; the words
# that join an option to the rest of a sentence are not its value.
_OPTION = re.compile(r"--([a-z][a-z-]*)(?: (?!--|(?:or|and|name|needs)\b)([^\s,;:()]+))?")
# The file-system library's note of a temporary name beside an output.
_TEMPORARY_PATH = re.compile(r" ?\[[^\]]*/\.cokmap-[^\]]*\]")


def in_package_words(text: str) -> str:
    """A library message in the package's words: keywords in place of the
    command's options, no temporary file's name."""

    def keyword(match: "re.Match[str]") -> str:
        name = match.group(1).replace("-", "_")
        value = match.group(2)
        if value is None and match.string.startswith(":", match.end()):
            return name  # a label: "--vars: ..." is about vars=
        if value is None:
            return f"{name}=True" if name in ("independent",) else f"{name}="
        if _is_number(value) or value[0] in "'\"":
            return f"{name}={value}"
        return f"{name}={value!r}"

    return _OPTION.sub(keyword, _TEMPORARY_PATH.sub("", text))


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def _translate(error: Exception) -> None:
    text = in_package_words(str(error))
    if isinstance(error, TypeError):
        if "Unable to cast" in text or "incompatible function arguments" in text:
            text = "an argument has a type the estimator does not take (numbers expected)"
        raise InputTypeError(text) from None
    raise InputError(text) from None


class DeckError(Error, ValueError):
    """A deck the program cannot read.

    Raised by :func:`cokmap.read_deck` with the program's own report.

    Attributes
    ----------
    report : str
        The report the program prints on standard error, CR LF line ends
        included (``"\\r\\nrun-time error F6501: READ(deck.dat)\\r\\n- ..."``).
    number : int
        The program's error number (6101, 6416, 6501, ...).
    line : int
        The deck line the report names (0 when the file could not be opened).
    description : str
        The report's description: what went wrong, on which line, while
        reading which field.
    file : str
        The deck's name as the report gives it.
    """

    def __init__(self, message: str, report: bytes, number: int, line: int,
                 description: str, file: str) -> None:
        super().__init__(message)
        self.report = report.decode("utf-8", "replace")
        self.number = int(number)
        self.line = int(line)
        self.description = description
        self.file = file
        self._arguments = (message, report, number, line, description, file)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), self._arguments)


class DeckNotFoundError(DeckError, FileNotFoundError):
    """A deck file that does not exist: a :class:`DeckError` (the program's
    report 6416) that is also the :class:`FileNotFoundError` a caller
    catches, with ``errno`` and ``filename``."""

    def __init__(self, message: str, report: bytes, number: int, line: int,
                 description: str, file: str) -> None:
        super().__init__(message, report, number, line, description, file)
        self.errno = errno.ENOENT
        self.strerror = os.strerror(errno.ENOENT)
        self.filename = file

    def __str__(self) -> str:
        return str(self.args[0])


class FaultError(Error, ArithmeticError):
    """A floating-point fault that stops the program.

    The program runs with the invalid-operation, division-by-zero and
    overflow traps on; an estimate that raises one of them stops the run
    there. The module estimates the same node the same way and raises this
    error instead of returning values.

    Attributes
    ----------
    code : int
        The fault's code: 1 invalid, 3 divide by 0, 4 overflow (the program
        exits with 128 + code).
    kind : str
        ``"invalid"``, ``"divide by 0"`` or ``"overflow"``.
    report : str
        The program's report (``"\\r\\nrun-time error M6101: MATH\\r\\n..."``).
    row, column : int
        The grid node (from 1, row 1 north) whose estimate faults; both 0
        for a point of :func:`cokmap.estimate_at` or
        :func:`cokmap.cross_validate`, or for a fault before the first node
        (the grid's origin).
    index : int or None
        The flat index of the target among the nodes (row-major) or the
        points whose estimate faults; None before the first target.
    """

    def __init__(self, code: int, kind: str, report: bytes, row: int, column: int,
                 index: Optional[int]) -> None:
        where = (f"the node in row {row}, column {column}" if row > 0
                 else f"target {index}" if index is not None else "the grid's derivation")
        super().__init__(f"floating-point fault ({kind}) at {where}")
        self.code = int(code)
        self.kind = kind
        self.report = report.decode("utf-8", "replace")
        self.row = int(row)
        self.column = int(column)
        self.index = None if index is None else int(index)
        self._arguments = (code, kind, report, row, column, index)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), self._arguments)
