"""Input decks as Python values, read and written by the program's own code."""

from __future__ import annotations

import dataclasses
import errno
import os
import tempfile
import warnings
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _checks, _cokmap, _crs, _samples
from ._errors import (DeckError, DeckNotFoundError, InputError, InputTypeError,
                      in_package_words, raised_by_caller)
from ._models import (CrossVariogram, PairVariogram, Variogram, _each_pair, cross_variograms,
                      pair_sums)
from ._progress import deck_maker_progress

if TYPE_CHECKING:  # pragma: no cover
    from ._variography import Variography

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
            object.__setattr__(self, name, _checks.whole_number(f"grid {name}",
                                                                getattr(self, name)))
        for name in ("max_y", "max_x", "increment_x", "increment_y"):
            given = getattr(self, name)
            if isinstance(given, (bool, np.bool_)) or not isinstance(given, (int, float,
                                                                             np.number)):
                raise InputTypeError(f"grid {name}: expects a number, got {type(given).__name__}")
            value = _f32(float(given))
            if not np.isfinite(value):
                raise InputError(f"grid {name}: {getattr(self, name)!r} is not a finite number")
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
        return cls(*_cokmap.grid_over([float(e) for e in extent], list(_cell_pair(cell))))

    # --- as a raster ----------------------------------------------------
    @property
    def shape(self) -> Tuple[int, int]:
        """(rows, columns), as the results' arrays are shaped."""
        return (self.rows, self.columns)

    @property
    def cell(self) -> Tuple[float, float]:
        """The cell size (DX, DY)."""
        return (self.increment_x, self.increment_y)

    @property
    def origin(self) -> Tuple[float, float]:
        """The grid's north-west corner (WEST, NORTH): the outer edge of its
        first column and northern row, a raster's origin."""
        return (float(self.max_x) - self.columns * float(self.increment_x), float(self.max_y))

    @classmethod
    def from_origin(cls, origin: Sequence[float], cell: Union[float, Sequence[float]],
                    shape: Sequence[int]) -> "Grid":
        """The grid of a raster: its north-west corner, cell size and shape,
        as rasterio's ``from_origin(west, north, dx, dy)`` and a (rows,
        columns) array describe it. The nodes are the cells' centres.

        Parameters
        ----------
        origin : (float, float)
            WEST, NORTH: the outer edges of the first column and row.
        cell : float or (float, float)
            The cell size (DX, DY), positive.
        shape : (int, int)
            (rows, columns).
        """
        west, north = (float(v) for v in origin)
        dx, dy = _cell_of(cell)
        rows, columns = (_count(n, name) for n, name in zip(shape, ("rows", "columns")))
        return cls(rows, columns, north, west + columns * dx, dx, dy)

    @classmethod
    def from_template(cls, template: Any) -> "Grid":
        """The grid whose nodes are the ``x``/``y`` coordinates of an xarray
        DataArray or Dataset (evenly spaced, either order), as its cells'
        centres: a raster read with rioxarray, or a result's ``to_xarray()``.

        Raises
        ------
        InputError
            Coordinates missing, uneven, or of fewer than two values.
        """
        from . import _targets

        x, y = _targets.template_axes(template)
        dx, dy = _targets.spacing("x", x), _targets.spacing("y", y)
        west = float(np.min(x)) - dx / 2
        north = float(np.max(y)) + dy / 2
        return cls.from_origin((west, north), (dx, dy), (y.size, x.size))


def _cell_pair(cell: Union[float, Sequence[float]]) -> Tuple[float, float]:
    """(DX, DY) of a cell given as one size or two."""
    sizes = [cell, cell] if np.ndim(cell) == 0 else list(cell)  # type: ignore[arg-type]
    if len(sizes) != 2:
        raise InputError(f"cell: expects DX or (DX, DY), got {cell!r}")
    dx, dy = (float(_samples.numbers("cell", np.asarray(c))) for c in sizes)
    return dx, dy


def _cell_of(cell: Union[float, Sequence[float]]) -> Tuple[float, float]:
    """(DX, DY), each positive."""
    dx, dy = _cell_pair(cell)
    if not (dx > 0 and dy > 0 and np.isfinite(dx) and np.isfinite(dy)):
        raise InputError(f"cell: expects positive sizes, got {cell!r}")
    return dx, dy


def _count(value: Any, name: str) -> int:
    count = _checks.whole_number(name, value)
    if count < 1:
        raise InputError(f"{name}: expects 1 or more, got {count}")
    return count


def _sample_arrays(x: npt.ArrayLike, y: npt.ArrayLike, values: npt.ArrayLike,
                   dtype: type) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """x, y (n,) and values (n, NV) as new arrays of `dtype`, or a ValueError;
    a masked value is missing (NaN), a masked coordinate refused."""
    x = np.array(_samples.coordinates("x", x), dtype=dtype)
    y = np.array(_samples.coordinates("y", y), dtype=dtype)
    values = np.array(_samples.sample_values(values), dtype=dtype)
    if values.ndim == 1 and x.ndim == 1 and values.size == x.size:
        values = values.reshape(-1, 1)
    if x.ndim != 1 or x.shape != y.shape or values.ndim != 2 or values.shape[0] != x.size:
        raise InputError(f"x and y must be of shape (n,) and values of shape (n, NV); got "
                         f"{x.shape}, {y.shape} and {values.shape}")
    nv = values.shape[1]
    if not 1 <= nv <= MAX_VARIABLES:
        raise InputError(f"the program estimates 1 to {MAX_VARIABLES} variables, got {nv}")
    return x, y, values


def _default_names(nv: int) -> List[str]:
    """What the companions call variables 1..NV of a deck that names none."""
    return [_cokmap.variable_label([], k) for k in range(1, nv + 1)]


class Deck:
    """An input deck as a value: its switches, grid, variograms and data.

    Parameters
    ----------
    grid : Grid
        The grid record.
    variograms : sequence of Variogram
        One per variable, variable 1 first.
    pairs : sequence of PairVariogram or of CrossVariogram
        One per pair of variables: the deck's pair-sum records in the order
        (1, 2), (1, 3), ..., (NV-1, NV), or the cross-variograms in any
        order (turned into those records by :func:`cokmap.pair_sums`);
        empty for one variable.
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
    crs : str or CRS object, optional
        The coordinates' reference system (``"EPSG:28992"``, WKT, a
        ``pyproj.CRS``), kept as text in :attr:`crs`: the deck file records
        it (docs/deck.md) and every result carries it.

    Notes
    -----
    Two decks are equal when their tables are (the names and the CRS are
    not compared).
    The switches are kept as the integers the deck holds
    (:attr:`switches`); a switch is on only when it is exactly 1.
    """

    def __init__(self, grid: Grid, variograms: Sequence[Variogram],
                 pairs: Union[Sequence[PairVariogram], Sequence[CrossVariogram]],
                 x: npt.ArrayLike, y: npt.ArrayLike, values: npt.ArrayLike, *,
                 undersampled: Optional[bool] = None, result_files: bool = True,
                 solve: bool = True, names: Optional[Sequence[str]] = None,
                 switches: Optional[Tuple[int, int, int]] = None, crs: Any = None) -> None:
        x, y, values = _sample_arrays(x, y, values, np.float32)
        nv = values.shape[1]
        if np.any((x == 0) & (y == 0)):
            raise InputError("a point at (0, 0) would be the deck's terminator record")
        if np.any(np.isinf(values)):
            raise InputError("the values must be finite (NaN marks a missing one)")
        missing = np.isnan(values)
        if switches is None:
            if undersampled is None:
                undersampled = bool(missing.any())
            switches = (1 if undersampled else 0, 1 if result_files else 0, 1 if solve else 0)
        u, r, a = (int(s) for s in switches)
        self.switches: Tuple[int, int, int] = (u, r, a)
        if missing.any() and not self.undersampled:
            raise InputError("a missing value (NaN) needs an undersampled deck")
        if not isinstance(grid, Grid):
            raise InputTypeError("grid must be a cokmap.Grid")
        variograms = tuple(variograms)
        for v in variograms:
            if not isinstance(v, Variogram) or isinstance(v, PairVariogram):
                raise InputTypeError(f"variograms: expects one cokmap.Variogram (Spherical...) "
                                     f"per variable, got {type(v).__name__}")
        given = tuple(pairs)
        if given and all(isinstance(p, CrossVariogram) for p in given):
            pairs = pair_sums(variograms, given)  # type: ignore[arg-type]
        else:
            pairs = given  # type: ignore[assignment]
        for p in pairs:
            if not isinstance(p, PairVariogram):
                raise InputTypeError(f"pairs: expects PairVariogram or CrossVariogram objects "
                                     f"(not both), got {type(p).__name__}")
        if len(variograms) != nv:
            raise InputError(f"expects {nv} variograms (one per variable), got {len(variograms)}")
        if [(p.i, p.j) for p in pairs] != _each_pair(nv):
            raise InputError(f"expects the pair variograms of {_each_pair(nv)} in that order")
        self.grid = grid
        self.variograms: Tuple[Variogram, ...] = variograms
        self.pairs: Tuple[PairVariogram, ...] = tuple(pairs)  # type: ignore[arg-type]
        self.crs: Optional[str] = _crs.crs_text(crs)
        self.x = x
        self.y = y
        self.values = values
        if names is None:
            names = _default_names(nv)
        names = tuple(str(n) for n in names)
        if len(names) != nv:
            raise InputError(f"expects {nv} names, got {len(names)}")
        self.names: Tuple[str, ...] = names
        for array in (self.x, self.y, self.values):
            array.setflags(write=False)

    # --- the switches -------------------------------------------------
    @property
    def nv(self) -> int:
        """The number of variables, NV."""
        return int(self.values.shape[1])

    @property
    def cross_variograms(self) -> Tuple[CrossVariogram, ...]:
        """The cross-variograms of the pair records (:func:`cokmap.cross_variograms`)."""
        return cross_variograms(self.variograms, self.pairs)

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

    #: The experimental variograms and the fitted models of the deck maker
    #: run that made the deck (:meth:`from_samples`, :meth:`from_file`);
    #: None for a deck read or built otherwise.
    variography: Optional["Variography"] = None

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
                                      names=self.names, crs=self.crs)
        if not ({"undersampled", "result_files", "solve"} & changes.keys()):
            fields["switches"] = self.switches
        else:
            fields.update(undersampled=self.undersampled, result_files=self.result_files,
                          solve=self.solve)
        fields.update(changes)
        return Deck(**fields)

    # --- the program's tables -----------------------------------------
    def _tables(self) -> dict:
        # NaN crosses as NaN: the library holds it as the deck holds a
        # missing sample.
        values = self.values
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
    def _from_tables(cls, tables: dict, names: Optional[Sequence[str]] = None,
                     crs: Optional[str] = None) -> "Deck":
        u, nv, r, a = tables["switches"]
        # NaN where the library's rule sees a missing sample.
        values = np.array(tables["values"], dtype=np.float32)
        pairs = [PairVariogram._from_pair_record(record, i, j)
                 for record, (i, j) in zip(tables["pairs"], _each_pair(nv))]
        variograms = [Variogram._from_record(v) for v in tables["variograms"]]
        return cls(Grid(*tables["grid"]), variograms, pairs, tables["x"], tables["y"], values,
                   names=names, switches=(u, r, a), crs=crs or None)

    def to_text(self) -> str:
        """The deck in the program's format, one record a line.

        Every real is written in the shortest text that the program's reader
        turns back into the same 32-bit value.

        Returns
        -------
        str
        """
        if self.crs:
            # One line: the CRS runs to the end of the grid record's line.
            return _cokmap.deck_text_with_crs(self._tables(), self._given_names(),
                                              " ".join(self.crs.split()))
        return _cokmap.deck_text(self._tables(), self._given_names())

    def _given_names(self) -> List[str]:
        """The names a deck file holds: empty where the name is the default."""
        return ["" if name == default else name
                for name, default in zip(self.names, _default_names(self.nv))]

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
        handle, temporary = _temporary_beside(path, ".deck-")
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
            GIL, Ctrl-C and ``progress``), each the keyword of a
            ``cokmap-deck`` option, read by the command's own parser.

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
        source = os.fspath(path)
        # A plain file name (not a GDAL connection or virtual path) that
        # names no file is the caller's FileNotFoundError.
        if ":" not in source and not source.startswith("/vsi") and not os.path.exists(source):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), source)
        arguments = ["--vars", ",".join(vars)]
        for flag, value in (("--x", x), ("--y", y), ("--layer", layer)):
            if value is not None:
                arguments += [flag, str(value)]
        return cls._make(arguments, source, None, options)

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
        duplicates : {"refuse", "mean", "first", "last"}, optional
            Samples at one location: refused (default; ``"error"`` as the
            command spells it), averaged, or the first or last kept.
        directions : int or sequence of float, optional
            Directional variograms: N even directions, or two or more angles
            in the deck's convention (counter-clockwise from east).
        anisotropy : "auto", "none" or (float, float), optional
            The geometric anisotropy the models are fitted with: fitted to the
            directional variograms, none (default), or held at (ANGLE, RATIO).
        nodata : float or sequence of float, optional
            Values taken as missing, for all variables or one per variable
            (``cokmap-deck --nodata``).
        crs : str, optional
            The coordinates' CRS, recorded in the deck (``--crs``).
        plot : str or os.PathLike, optional
            Also write the picture of the variograms and their models there
            (a PNG, as ``cokmap-deck --plot``; ``plot_pair_sums=True`` for the
            pair sums' panels). ``source=`` names the samples of
            :meth:`from_samples` in its title and messages (default
            ``samples``). :attr:`variography` holds the same as data, and
            its ``plot()`` draws it with matplotlib.
        max_pairs : float, optional
            The most pair visits the variograms may take (``--max-pairs``);
            a larger request is refused at once with what it would take.
            Default: no limit (the command's default is 1e9), since a call
            here is stopped by Ctrl-C or ``progress``.
        subsample : int, optional
            Compute the variograms from this many samples drawn at random
            (``--subsample``; at least 2); the deck holds every sample.
        seed : int, optional
            The seed of that draw (default 1): the same draw on every platform.
        progress : callable or True, optional
            A callable is called as ``progress(done, count)`` about every
            50 ms with the pairs of samples the variograms have visited and
            the pairs they will visit, from the moment the samples are
            chosen (while they are read, only Ctrl-C stops the call), and
            once at the end with ``(count, count)``; from the calling thread
            with the GIL held. An exception it raises stops the deck maker
            and is raised here, as for :func:`cokmap.estimate`. ``True`` shows a bar on stderr (tqdm's
            when tqdm is installed).

        Returns
        -------
        Deck
            With :attr:`variography`: the bins and the fitted models.

        Raises
        ------
        ValueError
            Wrong shapes, more than five variables, bad options, or input the
            deck maker refuses (its message names the sample by its index
            from 0, ``sample 12``).
        """
        if options.get("crs") is not None:
            options["crs"] = _crs.crs_text(options["crs"])
        x, y, values = _sample_arrays(x, y, values, np.float64)
        if np.any(np.isinf(values)):
            raise InputError("the values must be finite (NaN marks a missing one)")
        nv = values.shape[1]
        names = _default_names(nv) if names is None else [str(n) for n in names]
        if len(names) != nv or len(set(names)) != nv:
            raise InputError(f"expects {nv} distinct names, got {names}")
        for name in names:
            if not name or any(c in name for c in ',()"\n'):
                raise InputError(f"a name may not be empty or hold , ( ) or quotes: {name!r}")
        source = str(options.pop("source", "samples"))
        samples = dict(x=np.ascontiguousarray(x), y=np.ascontiguousarray(y),
                       values=np.ascontiguousarray(values), names=names, source=source)
        return cls._make(["--vars", ",".join(names)], source, samples, options)

    @classmethod
    def from_frame(cls, frame: Any, vars: Optional[Sequence[str]] = None, *,
                   x: Optional[str] = None, y: Optional[str] = None,
                   **options: Any) -> "Deck":
        """The deck that ``cokmap-deck`` makes of a pandas DataFrame or a
        geopandas GeoDataFrame of samples.

        Parameters
        ----------
        frame : pandas.DataFrame or geopandas.GeoDataFrame
            One row a sample. NaN (or pandas' NA) is a missing value.
        vars : sequence of str, optional
            The columns estimated, 1 to 5; they name the variables. Default
            every numeric column but the coordinates.
        x, y : str, optional
            The coordinate columns; default a GeoDataFrame's point geometry,
            else the columns ``x`` and ``y``.
        **options
            As for :meth:`from_samples`; ``crs=`` overrides the
            GeoDataFrame's CRS.

        Returns
        -------
        Deck
            Its :attr:`crs` the GeoDataFrame's (or ``crs=``), carried to
            every result.

        Raises
        ------
        InputError
            A column missing, or a coordinate that is missing, not finite or
            beyond single precision (named by the frame's row label).
        InputTypeError
            Not a DataFrame, or a column of booleans, dates or strings.
        """
        xs, ys, values, names, crs = _samples.frame_samples(frame, vars, x, y)
        if options.get("crs") is None:
            options["crs"] = crs
        try:
            return cls.from_samples(xs, ys, values, names, **options)
        except InputError as error:
            raise InputError(_samples.frame_rows(str(error), list(frame.index))) from None

    @classmethod
    def _make(cls, arguments: List[str], source: str, samples: Optional[dict],
              options: Dict[str, Any]) -> "Deck":
        """The deck of ``cokmap-deck`` run on `arguments` and the options."""
        unknown = set(options) - set(_DECK_OPTIONS) - {"plot", "progress"}
        if unknown:
            raise InputTypeError(f"unknown deck maker option(s): {sorted(unknown)}")
        for keyword, (flag, form) in _DECK_OPTIONS.items():
            value = options.get(keyword)
            if value is None or value is False:
                continue
            if form == "switch":
                arguments.append(flag)
            else:
                arguments += [flag, _option_text(keyword, value, form)]
        if options.get("max_pairs") is None:
            arguments += ["--max-pairs", "unlimited"]
        plot = options.get("plot")
        if plot is not None:
            # The picture comes back as bytes, written here in place of a
            # file of the command's, which would refuse an existing one.
            arguments += ["--plot", os.fspath(plot)]
        arguments += [source, "deck.dat"]
        with deck_maker_progress(options.get("progress")) as progress:
            try:
                plan = _cokmap.make_deck(arguments, samples, progress)
            except ValueError as error:
                if raised_by_caller(error):
                    raise
                raise InputError(in_package_words(str(error))) from None
        if plot is not None:
            _write_atomically(os.fspath(plot), plan["picture"])
        for finding in plan["findings"]:
            warnings.warn(f"cokmap-deck: {finding}", stacklevel=3)
        deck = cls._from_tables(plan["tables"], names=plan["names"], crs=plan.get("crs"))
        from ._variography import Variography
        deck.variography = Variography._from_plan(plan["variography"], tuple(plan["names"]))
        return deck


# The deck maker's keyword options: the command's option for each, and the
# form of its value (the command's parser checks it).
_DECK_OPTIONS: Dict[str, Tuple[str, str]] = {
    "cell": ("--cell", "numbers"),
    "extent": ("--extent", "numbers"),
    "cutoff": ("--cutoff", "number"),
    "width": ("--width", "number"),
    "model": ("--model", "words"),
    "independent": ("--independent", "switch"),
    "range": ("--range", "number"),
    "range_fit": ("--range-fit", "word"),
    "influence": ("--influence", "number"),
    "duplicates": ("--duplicates", "word"),
    "directions": ("--directions", "numbers"),
    "anisotropy": ("--anisotropy", "numbers"),
    "nodata": ("--nodata", "numbers"),
    "crs": ("--crs", "word"),
    "plot_pair_sums": ("--plot-pair-sums", "switch"),
    "max_pairs": ("--max-pairs", "number"),
    "subsample": ("--subsample", "whole"),
    "seed": ("--seed", "whole"),
}


def _number_text(value: Any) -> str:
    """A number as the command's parser reads it back to the same double:
    an integer as its digits (``directions=4`` is four directions, not the
    angle 4.0), any other in the shortest round-trip form."""
    if isinstance(value, (bool, np.bool_)):
        raise InputTypeError(f"expects a number, got {value!r}")
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    return repr(float(value))


def _option_text(keyword: str, value: Any, form: str) -> str:
    """The option's value as the command line spells it."""
    if form == "word":
        if not isinstance(value, str):
            raise InputTypeError(f"{keyword}: expects a string, got {type(value).__name__}")
        # The module's older spelling of the refusal of duplicates.
        return "error" if keyword == "duplicates" and value == "refuse" else value
    if form == "words":
        return value if isinstance(value, str) else ",".join(str(v) for v in value)
    if form == "whole":
        return str(_checks.whole_number(keyword, value))
    if isinstance(value, str):
        return value  # anisotropy="auto", max_pairs="unlimited"...
    if form == "numbers" and np.ndim(value) > 0:
        return ",".join(_number_text(v) for v in value)
    return _number_text(value)


def _temporary_beside(path: str, prefix: str) -> Tuple[int, str]:
    """A temporary file in the directory of `path`; an OSError names `path`,
    not the temporary name."""
    try:
        return tempfile.mkstemp(prefix=prefix, dir=os.path.dirname(os.path.abspath(path)))
    except OSError as error:
        raise type(error)(error.errno, error.strerror, path) from None


def _write_atomically(path: str, data: bytes) -> None:
    """`data` into `path`, written under a temporary name beside it and renamed."""
    handle, temporary = _temporary_beside(path, ".cokmap-")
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
    path = _checks.path("path", path)
    try:
        tables = _cokmap.read_deck(path)
    except DeckError as error:
        if error.number == 6416 and not os.path.exists(path):
            raise DeckNotFoundError(*error._arguments) from None
        raise
    names = [_cokmap.variable_label(tables["names"], k) for k in range(1, len(tables["names"]) + 1)]
    return Deck._from_tables(tables, names=names, crs=_cokmap.deck_crs(path))
