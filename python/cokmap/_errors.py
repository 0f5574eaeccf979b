"""The exceptions of the cokmap package."""

from __future__ import annotations

from typing import Optional

__all__ = ["DeckError", "FaultError"]


class DeckError(ValueError):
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


class FaultError(ArithmeticError):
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
