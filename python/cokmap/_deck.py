"""Input decks as Python values, read and written by the program's own code."""

from __future__ import annotations

import csv
import dataclasses
import os
import tempfile
import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _cokmap

__all__ = ["Grid", "Variogram", "PairVariogram", "Deck", "read_deck"]

PathLike = Union[str, "os.PathLike[str]"]

MAX_VARIABLES: int = _cokmap.max_variables


def _f32(value: float) -> float:
    """The value rounded to single precision, as the deck's tables hold it."""
    return float(np.float32(value))


@dataclasses.dataclass(frozen=True)
class Grid:
    """The grid record of a deck.

    Node (row i, column j), both from 1, lies at the centre of its cell:
    ``X = max_x - (columns - j + 1/2) * increment_x`` and
    ``Y = max_y - (i - 1/2) * increment_y`` (as the program computes them,
    in single precision: :attr:`cokmap.GridResult.x` and ``.y`` hold the
    exact values). Row 1 is the northern row.

    Attributes
    ----------
    rows, columns : int
        The node counts; a grid with none is refused by the estimators.
    max_y, max_x : float
        The northern row's Y and the eastern column's X.
    increment_x, increment_y : float
        The spacing of the columns and of the rows.
    """

    rows: int
    columns: int
    max_y: float
    max_x: float
    increment_x: float
    increment_y: float

    def __post_init__(self) -> None:
        for name in ("rows", "columns"):
            object.__setattr__(self, name, int(getattr(self, name)))
        for name in ("max_y", "max_x", "increment_x", "increment_y"):
            value = _f32(getattr(self, name))
            if not np.isfinite(value):
                raise ValueError(f"grid {name}: {getattr(self, name)!r} is not a finite number")
            object.__setattr__(self, name, value)

    def _record(self) -> tuple:
        return (self.rows, self.columns, self.max_y, self.max_x, self.increment_x,
                self.increment_y)

    @classmethod
    def over(cls, extent: Sequence[float], cell: Union[float, Sequence[float]]) -> "Grid":
        """The grid the deck maker lays over an extent (``cokmap-deck
        --extent --cell``): its west and south sides stay, its east and
        north sides grow to whole cells.

        Parameters
        ----------
        extent : (float, float, float, float)
            XMIN, YMIN, XMAX, YMAX.
        cell : float or (float, float)
            The cell size (DX, DY).

        Raises
        ------
        ValueError
            A cell that is not positive, or an extent without nodes.
        """
        cell = [float(cell)] * 2 if np.ndim(cell) == 0 else [float(c) for c in cell]
        return cls(*_cokmap.grid_over([float(e) for e in extent], cell))


@dataclasses.dataclass(frozen=True)
class Variogram:
    """One variogram record: a variable's model, or a pair's sum variogram.

    Attributes
    ----------
    model : int
        The model code of the program's catalogue (``cokmap-check
        --list-models`` lists them).
    nugget, sill : float
        The nugget and the total sill (nugget included).
    range : float
        The range (for a linear model, the distance of its rise to the sill).
    angle : float
        The direction of the major axis, in degrees.
    ratio : float
        The anisotropy ratio, minor over major axis.
    influence : float
        The search distance (the program recomputes it from the range for
        a linear model).
    """

    model: int
    nugget: float
    sill: float
    range: float
    angle: float = 0.0
    ratio: float = 1.0
    influence: float = 0.0

    def __post_init__(self) -> None:
        object.__setattr__(self, "model", int(self.model))
        for name in ("nugget", "sill", "range", "angle", "ratio", "influence"):
            value = _f32(getattr(self, name))
            if not np.isfinite(value):
                raise ValueError(f"variogram {name}: {getattr(self, name)!r} is not finite")
            object.__setattr__(self, name, value)

    def _record(self) -> tuple:
        return (self.model, self.nugget, self.sill, self.range, self.angle, self.ratio,
                self.influence)


@dataclasses.dataclass(frozen=True)
class PairVariogram(Variogram):
    """The variogram of the sum of variables ``i`` and ``j`` (1 <= i < j <= NV)."""

    i: int = 1
    j: int = 2


def _sample_arrays(x: npt.ArrayLike, y: npt.ArrayLike, values: npt.ArrayLike,
                   dtype: type) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """x, y (n,) and values (n, NV) as new arrays of `dtype`, or a ValueError."""
    x = np.array(x, dtype=dtype)
    y = np.array(y, dtype=dtype)
    values = np.array(values, dtype=dtype)
    if values.ndim == 1 and x.ndim == 1 and values.size == x.size:
        values = values.reshape(-1, 1)
    if x.ndim != 1 or x.shape != y.shape or values.ndim != 2 or values.shape[0] != x.size:
        raise ValueError(f"x and y must be of shape (n,) and values of shape (n, NV); got "
                         f"{x.shape}, {y.shape} and {values.shape}")
    nv = values.shape[1]
    if not 1 <= nv <= MAX_VARIABLES:
        raise ValueError(f"the program estimates 1 to {MAX_VARIABLES} variables, got {nv}")
    if not (np.all(np.isfinite(x)) and np.all(np.isfinite(y))):
        raise ValueError("the coordinates must be finite numbers (no NaN)")
    return x, y, values


def _pair_list(nv: int) -> list:
    return [(i, j) for i in range(1, nv + 1) for j in range(i + 1, nv + 1)]


class Deck:
    """An input deck as a value: its switches, grid, variograms and data.

    Parameters
    ----------
    grid : Grid
        The grid record.
    variograms : sequence of Variogram
        One per variable, variable 1 first.
    pairs : sequence of PairVariogram
        One per pair of variables, in the order (1, 2), (1, 3), ...,
        (NV-1, NV); empty for one variable.
    x, y : array_like, shape (n,)
        The data coordinates, rounded to float32. No point may lie at (0, 0)
        (the deck's terminator record) and none may be NaN.
    values : array_like, shape (n, NV)
        The data values, rounded to float32; NaN marks a missing value,
        which only an undersampled deck may have (it holds it as 0).
    undersampled : bool, optional
        Whether the deck is undersampled (a zero value is a missing sample).
        Default: whether any value is NaN.
    result_files : bool
        Whether the program writes CONTOR.DAT, VARI.DAT and WEIGHT.DAT.
    solve : bool
        The ART switch: whether the systems are solved.
    names : sequence of str, optional
        The variables' names. A deck file holds them in the comments of its
        variogram records (docs/deck.md); ``variable K`` where it names none.
    switches : (int, int, int), optional
        The undersampled, result-file and ART switches as the integers a
        deck holds, in place of the three flags above.

    Notes
    -----
    Two decks are equal when their tables are (the names are not compared).
    The switches are kept as the integers the deck holds
    (:attr:`switches`); a switch is on only when it is exactly 1.
    """

    def __init__(self, grid: Grid, variograms: Sequence[Variogram],
                 pairs: Sequence[PairVariogram], x: npt.ArrayLike, y: npt.ArrayLike,
                 values: npt.ArrayLike, *, undersampled: Optional[bool] = None,
                 result_files: bool = True, solve: bool = True,
                 names: Optional[Sequence[str]] = None,
                 switches: Optional[Tuple[int, int, int]] = None) -> None:
        x, y, values = _sample_arrays(x, y, values, np.float32)
        nv = values.shape[1]
        if np.any((x == 0) & (y == 0)):
            raise ValueError("a point at (0, 0) would be the deck's terminator record")
        if np.any(np.isinf(values)):
            raise ValueError("the values must be finite (NaN marks a missing one)")
        missing = np.isnan(values)
        if switches is None:
            if undersampled is None:
                undersampled = bool(missing.any())
            switches = (1 if undersampled else 0, 1 if result_files else 0, 1 if solve else 0)
        self.switches: Tuple[int, int, int] = tuple(int(s) for s in switches)
        if missing.any() and not self.undersampled:
            raise ValueError("a missing value (NaN) needs an undersampled deck")
        if not isinstance(grid, Grid):
            raise TypeError("grid must be a cokmap.Grid")
        variograms = tuple(variograms)
        pairs = tuple(pairs)
        if len(variograms) != nv:
            raise ValueError(f"expects {nv} variograms (one per variable), got {len(variograms)}")
        if [(p.i, p.j) for p in pairs] != _pair_list(nv):
            raise ValueError(f"expects the pair variograms of {_pair_list(nv)} in that order")
        self.grid = grid
        self.variograms: Tuple[Variogram, ...] = variograms
        self.pairs: Tuple[PairVariogram, ...] = pairs
        self.x = x
        self.y = y
        self.values = values
        if names is None:
            names = [f"variable {k}" for k in range(1, nv + 1)]
        names = tuple(str(n) for n in names)
        if len(names) != nv:
            raise ValueError(f"expects {nv} names, got {len(names)}")
        self.names: Tuple[str, ...] = names
        for array in (self.x, self.y, self.values):
            array.setflags(write=False)

    # --- the switches -------------------------------------------------
    @property
    def nv(self) -> int:
        """The number of variables, NV."""
        return int(self.values.shape[1])

    @property
    def undersampled(self) -> bool:
        """Whether a zero value is a missing sample (the deck's first switch)."""
        return self.switches[0] == 1

    @property
    def result_files(self) -> bool:
        """Whether the program writes its result files."""
        return self.switches[1] == 1

    @property
    def solve(self) -> bool:
        """Whether the program solves the systems (the ART switch)."""
        return self.switches[2] == 1

    def __len__(self) -> int:
        return int(self.x.size)

    def __repr__(self) -> str:
        g = self.grid
        return (f"<cokmap.Deck: {len(self)} points, {self.nv} variable(s) {list(self.names)}, "
                f"grid {g.rows} x {g.columns}{', undersampled' if self.undersampled else ''}>")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Deck):
            return NotImplemented
        return (self.switches == other.switches and self.grid == other.grid
                and self.variograms == other.variograms and self.pairs == other.pairs
                and np.array_equal(self.x, other.x) and np.array_equal(self.y, other.y)
                and np.array_equal(self.values, other.values, equal_nan=True))

    __hash__ = None  # type: ignore[assignment]

    def replace(self, **changes: Any) -> "Deck":
        """A copy with some fields changed.

        Parameters
        ----------
        **changes
            Any of the constructor's parameters (``grid``, ``values``,
            ``names``, ``result_files``...).

        Returns
        -------
        Deck
        """
        fields: Dict[str, Any] = dict(grid=self.grid, variograms=self.variograms,
                                      pairs=self.pairs, x=self.x, y=self.y, values=self.values,
                                      names=self.names)
        if not ({"undersampled", "result_files", "solve"} & changes.keys()):
            fields["switches"] = self.switches
        else:
            fields.update(undersampled=self.undersampled, result_files=self.result_files,
                          solve=self.solve)
        fields.update(changes)
        return Deck(**fields)

    # --- the program's tables -----------------------------------------
    def _tables(self) -> dict:
        values = np.where(np.isnan(self.values), np.float32(0), self.values)
        u, r, a = self.switches
        return {
            "switches": (u, self.nv, r, a),
            "grid": self.grid._record(),
            "variograms": [v._record() for v in self.variograms],
            "pairs": [p._record() for p in self.pairs],
            "x": self.x,
            "y": self.y,
            "values": np.ascontiguousarray(values, dtype=np.float32),
        }

    @classmethod
    def _from_tables(cls, tables: dict, names: Optional[Sequence[str]] = None) -> "Deck":
        u, nv, r, a = tables["switches"]
        values = np.array(tables["values"], dtype=np.float32)
        if u == 1:
            values[values == 0] = np.nan
        pairs = [PairVariogram(*record, i=i, j=j)
                 for record, (i, j) in zip(tables["pairs"], _pair_list(nv))]
        return cls(Grid(*tables["grid"]), [Variogram(*v) for v in tables["variograms"]], pairs,
                   tables["x"], tables["y"], values, names=names, switches=(u, r, a))

    def to_text(self) -> str:
        """The deck in the program's format, one record a line.

        Every real is written in the shortest text that the program's reader
        turns back into the same 32-bit value.

        Returns
        -------
        str
        """
        return _cokmap.deck_text(self._tables(), self._given_names())

    def _given_names(self) -> List[str]:
        """The names a deck file holds: empty where the name is the default."""
        return ["" if name == f"variable {k}" else name
                for k, name in enumerate(self.names, start=1)]

    def write(self, path: PathLike) -> str:
        """Write the deck file that the program reads as this deck.

        The file is written under a temporary name beside ``path`` and
        renamed onto it, so a reader never sees half a deck.

        Parameters
        ----------
        path : str or os.PathLike
            The deck file; an existing one is replaced.

        Returns
        -------
        str
            ``path``, so that ``read_deck(deck.write(p)) == deck``.
        """
        path = os.fspath(path)
        directory = os.path.dirname(os.path.abspath(path))
        handle, temporary = tempfile.mkstemp(prefix=".deck-", dir=directory)
        try:
            with os.fdopen(handle, "w", encoding="ascii", newline="\n") as out:
                out.write(self.to_text())
            os.replace(temporary, path)
        except BaseException:
            if os.path.exists(temporary):
                os.unlink(temporary)
            raise
        return path

    # --- the deck maker ------------------------------------------------
    @classmethod
    def from_file(cls, path: PathLike, vars: Sequence[str], x: Optional[str] = None,
                  y: Optional[str] = None, *, layer: Optional[str] = None,
                  **options: Any) -> "Deck":
        """The deck that ``cokmap-deck`` makes of a sample file.

        Parameters
        ----------
        path : str or os.PathLike
            Any vector source GDAL reads (CSV, GeoPackage, shapefile...).
        vars : sequence of str
            The variables, 1 to 5 numeric fields, each as is or as an
            arithmetic expression of the fields (``"log(FIELD)"`` for its
            natural logarithm), as ``cokmap-deck --vars`` takes them;
            anything else is a :class:`ValueError` that shows the expression.
            Ctrl-C stops the reading and the evaluation too.
        x, y : str, optional
            The coordinate fields; default the features' point geometry.
        layer : str, optional
            The source's layer; default the first.
        **options
            The deck maker's options (see :meth:`from_samples`, also for the
            GIL and Ctrl-C).

        Returns
        -------
        Deck
            With the variables' names; the deck maker's analysis findings
            (with ``independent=True``) are issued as warnings.

        Raises
        ------
        ValueError
            Bad input: the deck maker's message names the file, the row or
            field and the value.
        """
        if isinstance(vars, str):
            vars = [vars]
        request = dict(path=os.fspath(path), vars=",".join(vars), x=x, y=y, layer=layer)
        return cls._make(request, options)

    @classmethod
    def from_samples(cls, x: npt.ArrayLike, y: npt.ArrayLike, values: npt.ArrayLike,
                     names: Optional[Sequence[str]] = None, **options: Any) -> "Deck":
        """The deck that ``cokmap-deck`` makes of samples: variograms, fit, grid.

        The experimental variograms visit every pair of samples, so tens of
        thousands of samples take seconds to minutes; the GIL is released
        meanwhile, and Ctrl-C stops it and raises :class:`KeyboardInterrupt`.

        Parameters
        ----------
        x, y : array_like, shape (n,)
            The sample coordinates.
        values : array_like, shape (n, NV)
            The samples' values, NaN where one is missing (the deck is then
            undersampled).
        names : sequence of str, optional
            The variables' names; default ``variable 1``, ...
        cell : float or (float, float), optional
            The grid cell (DX, DY); default about 100 cells on the longer side.
        extent : (float, float, float, float), optional
            XMIN, YMIN, XMAX, YMAX of the grid; default the samples' box.
        cutoff, width : float, optional
            The variogram cutoff and bin width.
        model : str or sequence of str, optional
            ``"Sph"``, ``"Gau"`` or ``"Lin"``, for all or one per variable.
        independent : bool, optional
            Fit every variogram on its own instead of a linear model of
            coregionalization, and analyse the set.
        range : float, optional
            Hold the range fixed instead of fitting it.
        range_fit : {"first", "joint", "scaled"}, optional
            How the coregionalization's common range is chosen.
        influence : float, optional
            The search distance of every variable; default the range.
        duplicates : {"refuse", "mean", "first"}, optional
            Samples at one location: refused (default), averaged or the first
            kept.
        directions : int or sequence of float, optional
            Directional variograms: N even directions, or two or more angles
            in the deck's convention (counter-clockwise from east).
        anisotropy : "auto", "none" or (float, float), optional
            The geometric anisotropy the models are fitted with: fitted to the
            directional variograms, none (default), or held at (ANGLE, RATIO).
        plot : str or os.PathLike, optional
            Also write the picture of the variograms and their models there
            (a PNG, as ``cokmap-deck --plot``; ``plot_pair_sums=True`` for the
            pair sums' panels). ``source=`` names the samples of
            :meth:`from_samples` in its title (default ``samples``).
        progress : callable, optional
            Called as ``progress(0, 0)`` about every 50 ms (the deck maker
            counts nothing), from the calling thread with the GIL held; an
            exception it raises stops the deck maker and is raised here, as
            for :func:`cokmap.estimate`.

        Returns
        -------
        Deck

        Raises
        ------
        ValueError
            Wrong shapes, more than five variables, bad options, or input the
            deck maker refuses.
        """
        x, y, values = _sample_arrays(x, y, values, np.float64)
        nv = values.shape[1]
        names = [f"variable {k}" for k in range(1, nv + 1)] if names is None else list(names)
        if len(names) != nv or len(set(names)) != nv:
            raise ValueError(f"expects {nv} distinct names, got {names}")
        for name in names:
            if not name or any(c in name for c in ',()"\n'):
                raise ValueError(f"a name may not be empty or hold , ( ) or quotes: {name!r}")
        with tempfile.TemporaryDirectory(prefix="cokmap-") as directory:
            source = os.path.join(directory, "samples.csv")
            with open(source, "w", newline="", encoding="utf-8") as out:
                table = csv.writer(out, lineterminator="\n")
                table.writerow(["x", "y", *names])
                for k in range(x.size):
                    table.writerow([repr(float(x[k])), repr(float(y[k]))]
                                   + ["" if np.isnan(v) else repr(float(v)) for v in values[k]])
            request = dict(path=source, vars=",".join(names), x="x", y="y", layer=None,
                           source=str(options.pop("source", "samples")))
            return cls._make(request, options)

    @classmethod
    def _make(cls, request: dict, options: Dict[str, Any]) -> "Deck":
        known = {"cell", "extent", "cutoff", "width", "model", "independent", "range",
                 "range_fit", "influence", "duplicates", "directions", "anisotropy", "plot",
                 "plot_pair_sums", "progress"}
        unknown = set(options) - known
        if unknown:
            raise TypeError(f"unknown deck maker option(s): {sorted(unknown)}")
        cell = options.get("cell")
        if cell is not None:
            cell = [float(cell)] * 2 if np.ndim(cell) == 0 else [float(c) for c in cell]
        model = options.get("model")
        if isinstance(model, str):
            model = model.split(",")
        extent = options.get("extent")
        request.update(cell=cell, extent=None if extent is None else [float(e) for e in extent],
                       cutoff=options.get("cutoff"), width=options.get("width"), models=model,
                       independent=bool(options.get("independent", False)),
                       range=options.get("range"), range_fit=options.get("range_fit"),
                       influence=options.get("influence"), duplicates=options.get("duplicates"),
                       progress=options.get("progress"), deck_name="deck.dat")
        directions = options.get("directions")
        if directions is not None:
            directions = [directions] if np.ndim(directions) == 0 else list(directions)
            request.update(directions=[float(d) for d in directions],
                           directions_text=",".join(str(d) for d in directions))
        anisotropy = options.get("anisotropy")
        if anisotropy is not None and not isinstance(anisotropy, str):
            anisotropy = ",".join(repr(float(a)) for a in anisotropy)
        plot = options.get("plot")
        request.update(anisotropy=anisotropy, plot=plot is not None,
                       plot_pair_sums=bool(options.get("plot_pair_sums", False)))
        plan = _cokmap.make_deck(request)
        if plot is not None:
            _write_atomically(os.fspath(plot), plan["picture"])
        for finding in plan["findings"]:
            warnings.warn(f"cokmap-deck: {finding}", stacklevel=3)
        return cls._from_tables(plan["tables"], names=plan["names"])


def _write_atomically(path: str, data: bytes) -> None:
    """`data` into `path`, written under a temporary name beside it and renamed."""
    handle, temporary = tempfile.mkstemp(prefix=".cokmap-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def read_deck(path: PathLike) -> Deck:
    """Read a deck file with the program's own reader.

    Parameters
    ----------
    path : str or os.PathLike
        The deck file.

    Returns
    -------
    Deck
        The tables exactly as the program fills them (the same rounding,
        the influence of a linear model derived from its range).

    Raises
    ------
    DeckError
        When the program could not read the deck: its report, error number
        and line.
    """
    tables = _cokmap.read_deck(os.fspath(path))
    names = [name or f"variable {k}" for k, name in enumerate(tables["names"], start=1)]
    return Deck._from_tables(tables, names=names)
