"""Estimation on the grid and at points, cross-validation and the check."""

from __future__ import annotations

import dataclasses
import os
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _cokmap
from ._deck import Deck, PathLike

# A progress callable: called with the targets done and their count; an
# exception it raises stops the run.
Progress = Callable[[int, int], Any]
# A variant of the estimate: the --drift terms (one text or several), the
# known means of simple co-kriging, the block of block co-kriging.
Drift = Union[str, List[str], Tuple[str, ...]]
Means = Union[float, List[float], Tuple[float, ...]]
Block = Union[float, Tuple[float, ...], List[float]]

__all__ = ["GridResult", "PointResult", "CrossValidation", "Finding", "CheckReport",
           "estimate", "estimate_at", "cross_validate", "check"]


def _deck(deck: Deck) -> Deck:
    if not isinstance(deck, Deck):
        raise TypeError(f"expects a cokmap.Deck, got {type(deck).__name__} "
                        "(read one with cokmap.read_deck)")
    return deck


@dataclasses.dataclass(frozen=True, eq=False)
class GridResult:
    """The estimates of every grid node, as the program computes them.

    Arrays are float32, NaN at the nodes the program skips (fewer than 3
    neighbours). Row 0 is the northern row, as in a raster. The values are
    the program's own 32-bit values before printing: formatted with its
    fixed fields they are the bytes of its CONTOR.DAT and VARI.DAT.

    In an undersampled deck a node none of whose kept neighbours has a
    sample of variable K has no estimate of K: its system is singular and
    the numbers the program prints for K there are not estimates. Its
    estimate, variance and system variance of K, and its total variance,
    are NaN, as ``cokmap-map`` makes them nodata (``unsampled`` says which
    nodes; the program's files still hold those numbers).

    Attributes
    ----------
    estimate : numpy.ndarray, shape (NV, rows, columns)
        The co-kriging estimate of each variable.
    variance : numpy.ndarray, shape (NV, rows, columns)
        Each variable's co-kriging variance, as VARI.DAT holds it, except
        that one below zero only by rounding (within 1e-5 of the SILL) is 0.
    system_variance : numpy.ndarray, shape (NV, rows, columns)
        The variance the solved system implies, SILL - c0'λ over every
        unknown. It equals ``variance`` wherever no neighbour misses a value;
        in an undersampled deck the program's variance of K leaves out every
        term of a neighbour that misses K (its other values included), which
        the estimate does use.
    total_variance : numpy.ndarray, shape (rows, columns)
        The sum of the variances as the program forms it (its last column).
    x : numpy.ndarray, shape (columns,)
        The columns' X (WEST), float32 as the program computes them.
    y : numpy.ndarray, shape (rows,)
        The rows' Y (NORTH), north first.
    names : tuple of str
        The variables' names.
    deck : Deck
        The deck estimated.
    unsampled : numpy.ndarray of uint8, shape (rows, columns)
        At each node the variables without a sample among its kept
        neighbours, bit K - 1 for variable K (0 everywhere but in an
        undersampled deck).
    """

    estimate: np.ndarray
    variance: np.ndarray
    system_variance: np.ndarray
    total_variance: np.ndarray
    x: np.ndarray
    y: np.ndarray
    names: Tuple[str, ...]
    deck: Deck
    unsampled: np.ndarray

    @property
    def estimated(self) -> np.ndarray:
        """Boolean (rows, columns): the nodes the program estimates."""
        return ~np.isnan(self.total_variance) | (self.unsampled != 0)

    @property
    def unsampled_nodes(self) -> Tuple[int, ...]:
        """Per variable, the nodes where it has no sample among the
        neighbours (NaN there), as ``cokmap-map`` counts them."""
        return _unsampled_counts(self.unsampled, self.deck.nv)

    def to_xarray(self) -> Any:
        """The result as an :class:`xarray.Dataset`.

        Dimensions ``variable`` (the names), ``y`` (north first) and ``x``;
        variables ``estimate``, ``variance``, ``system_variance`` and
        ``total_variance``. Needs xarray, which the module itself does not.

        Returns
        -------
        xarray.Dataset
        """
        try:
            import xarray as xr
        except ImportError as error:  # pragma: no cover - depends on the installation
            raise ImportError("to_xarray() needs xarray (Debian: python3-xarray)") from error
        dims = ("variable", "y", "x")
        return xr.Dataset(
            {
                "estimate": (dims, self.estimate),
                "variance": (dims, self.variance),
                "system_variance": (dims, self.system_variance),
                "total_variance": (("y", "x"), self.total_variance),
            },
            coords={"variable": list(self.names), "y": self.y, "x": self.x},
            attrs={"source": "cokmap", "undersampled": int(self.deck.undersampled)},
        )

    def band_descriptions(self) -> List[str]:
        """The bands of :meth:`to_geotiff`, as ``cokmap-map`` names them."""
        return list(_cokmap.band_descriptions(self.deck._given_names(), self.deck.result_files))

    def to_geotiff(self, path: PathLike, crs: Optional[str] = None) -> str:
        """Write the result as ``cokmap-map`` writes a run's GeoTIFF.

        The same bands (the estimates, each variance when the deck asks for
        result files, the total variance), the same descriptions,
        geotransform (pixel centres on the nodes) and nodata value, through
        the map command's own library; the values here are the full 32-bit
        ones rather than the printed fields. The NaN of a variable without
        a sample among a node's neighbours is nodata there, as in the map
        command's raster.

        Parameters
        ----------
        path : str or os.PathLike
            The GeoTIFF file; an existing one is replaced.
        crs : str, optional
            Any CRS GDAL understands (``"EPSG:28992"``, WKT, PROJ). A
            ``UserWarning`` says, as ``cokmap-map`` does, when the data lie
            outside its area of use, or look like degrees under a projected
            CRS, or cannot be degrees under a geographic one.

        Returns
        -------
        str
            ``path``.
        """
        path = os.fspath(path)
        nv = self.deck.nv
        bands = [self.estimate[k].ravel() for k in range(nv)]
        if self.deck.result_files:
            bands += [self.variance[k].ravel() for k in range(nv)]
        bands.append(self.total_variance.ravel())
        _cokmap.write_geotiff(self.deck._tables(), [np.ascontiguousarray(b) for b in bands],
                              self.deck._given_names(), path, crs)
        return path


@dataclasses.dataclass(frozen=True, eq=False)
class PointResult:
    """The estimates at arbitrary points.

    Attributes
    ----------
    estimate, variance, system_variance : numpy.ndarray, shape (NV, *shape)
        As in :class:`GridResult`, NaN where a point has fewer than 3
        neighbours, and in an undersampled deck NaN in variable K where
        none of the point's neighbours has a sample of K.
    total_variance : numpy.ndarray, shape (*shape)
        NaN also where any variable has no sample among the neighbours.
    neighbours : numpy.ndarray of int32, shape (*shape)
        The neighbour count of each estimate.
    names : tuple of str
    unsampled : numpy.ndarray of uint8, shape (*shape)
        As in :class:`GridResult`: bit K - 1 where variable K has no sample
        among the point's neighbours.
    """

    estimate: np.ndarray
    variance: np.ndarray
    system_variance: np.ndarray
    total_variance: np.ndarray
    neighbours: np.ndarray
    names: Tuple[str, ...]
    unsampled: np.ndarray

    @property
    def unsampled_nodes(self) -> Tuple[int, ...]:
        """Per variable, the points where it has no sample among the
        neighbours."""
        return _unsampled_counts(self.unsampled, len(self.names))


def _unsampled_counts(unsampled: np.ndarray, nv: int) -> Tuple[int, ...]:
    return tuple(int(np.count_nonzero(unsampled & (1 << k))) for k in range(nv))


def estimate(deck: Deck, threads: Optional[int] = None, *, per_variable: Optional[int] = None,
             max_distance: Optional[float] = None, min_points: Optional[int] = None,
             progress: Optional[Progress] = None, drift: Optional[Drift] = None,
             mean: Optional[Means] = None, block: Optional[Block] = None) -> GridResult:
    """Estimate every node of the deck's grid, as the program does.

    The program's own estimator: the same neighbours, systems, solver and
    32-bit results, identical for any number of threads. The GIL is
    released while it runs; Ctrl-C stops it before the next node and
    raises :class:`KeyboardInterrupt`.

    Parameters
    ----------
    deck : Deck
        The deck; its result-file switch only decides whether a fault in a
        variance is the program's (the variances are returned either way).
    threads : int, optional
        Worker threads; default the program's (``COKMAP_THREADS``, else
        every hardware thread).
    per_variable : int, optional
        Each variable keeps its own ``per_variable`` (1 to 256) nearest
        eligible points among those where it is sampled (gstat's ``nmax``
        on every variable), in place of the deck's 10 nearest points of any
        variable; the system then holds each variable's own points.
    max_distance : float, optional
        No neighbour farther than this by the deck's ranking distance
        (variable 1's anisotropic distance; gstat's ``maxdist``).
    min_points : int, optional
        A variable with fewer kept points is not estimable there (NaN;
        gstat's ``nmin``).
        Without them, every value is the program's; with them, a variable
        the neighbourhood makes not estimable at a node is NaN there and
        counted in ``unsampled``.
    progress : callable, optional
        Called as ``progress(done, count)`` with the nodes done and their
        count about every 50 ms, from the calling thread with the GIL held.
        An exception it raises stops the run before the next node and is
        raised here (no partial result): the way to cancel a run from a
        thread that no Ctrl-C reaches.
    drift, mean, block : optional
        A co-kriging variant instead of the program's ordinary co-kriging
        (``cokmap-estimate --drift``, ``--mean``, ``--block``). ``drift``:
        the terms as ``--drift`` spells them, a str or a list of them
        (``"x,y"``, ``"elev=dem.tif"``, ``["1:x,y", "2:elev=dem.tif"]``),
        universal co-kriging or external drift, each covariate's values
        from its raster at the data points and the targets (the cell that
        holds each). ``mean``: simple co-kriging with these known means,
        one per variable (gstat's ``beta``). ``block``: the block's width,
        ``(width, height)`` or ``(width, height, across, down)`` (default 4
        x 4 Gauss-Legendre points, gstat's rule), its mean and block
        variance. A target without a covariate value, or whose system its
        neighbours cannot resolve, is NaN; ``system_variance`` is the
        variance.

    Returns
    -------
    GridResult

    Raises
    ------
    FaultError
        The estimate of a node raises a floating-point fault that stops the
        program there: its kind and the node.
    ValueError
        A grid without nodes, or a bad thread count.

    Examples
    --------
    >>> deck = cokmap.read_deck("examples/meuse.dat")      # doctest: +SKIP
    >>> result = cokmap.estimate(deck)                      # doctest: +SKIP
    >>> result.estimate.shape                               # doctest: +SKIP
    (2, 104, 80)
    """
    deck = _deck(deck)
    if deck.grid.rows <= 0 or deck.grid.columns <= 0:
        raise ValueError(f"the deck's grid has no nodes ({deck.grid.rows} rows, "
                         f"{deck.grid.columns} columns)")
    tables = deck._tables()
    if drift is None and mean is None and block is None:
        est, var, sysvar, total, unsampled = _cokmap.estimate_grid(
            tables, threads, per_variable, max_distance, min_points, progress)
    else:
        est, var, sysvar, total, unsampled = _cokmap.estimate_variant_grid(
            tables, threads, per_variable, max_distance, min_points, progress, drift, mean, block)
    x, y = _cokmap.node_coordinates(tables)
    return GridResult(est, var, sysvar, total, x=x, y=y, names=deck.names, deck=deck,
                      unsampled=unsampled)


def _points(x: npt.ArrayLike, y: npt.ArrayLike) -> Tuple[np.ndarray, np.ndarray]:
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    if x.shape != y.shape:
        raise ValueError(f"x and y must have one shape, got {x.shape} and {y.shape}")
    if not (np.all(np.isfinite(x)) and np.all(np.isfinite(y))):
        raise ValueError("the coordinates must be finite numbers (no NaN)")
    return x, y


def estimate_at(deck: Deck, x: npt.ArrayLike, y: npt.ArrayLike,
                threads: Optional[int] = None, *, per_variable: Optional[int] = None,
                max_distance: Optional[float] = None, min_points: Optional[int] = None,
                progress: Optional[Progress] = None, drift: Optional[Drift] = None,
                mean: Optional[Means] = None, block: Optional[Block] = None) -> PointResult:
    """Estimate at arbitrary points, as a grid node there would be estimated.

    Like gstat's ``predict()`` with any ``newdata``: each point is estimated
    exactly as a node of the program's grid at that location (coordinates
    rounded to float32 first): the same neighbours, system and results.

    Parameters
    ----------
    deck : Deck
    x, y : array_like
        The points' coordinates, arrays of one shape (any shape).
    threads, progress : optional
        As for :func:`estimate` (``progress`` counts the points), as are the
        GIL and Ctrl-C.
    per_variable, max_distance, min_points : optional
        The neighbourhood, as for :func:`estimate`.
    drift, mean, block : optional
        A co-kriging variant, as for :func:`estimate`.

    Returns
    -------
    PointResult
        Arrays of shape (NV, *x.shape), and (*x.shape) for the totals.

    Raises
    ------
    FaultError
        A point's estimate raises a floating-point fault (``index`` is its
        flat index).
    ValueError
        Coordinates of different shapes, or NaN.
    """
    deck = _deck(deck)
    x, y = _points(x, y)
    shape = x.shape
    xs = np.ascontiguousarray(x.ravel(), dtype=np.float32)
    ys = np.ascontiguousarray(y.ravel(), dtype=np.float32)
    if drift is None and mean is None and block is None:
        est, var, sysvar, total, count, unsampled = _cokmap.estimate_points(
            deck._tables(), xs, ys, threads, per_variable, max_distance, min_points, progress)
    else:
        est, var, sysvar, total, count, unsampled = _cokmap.estimate_variant_points(
            deck._tables(), xs, ys, threads, per_variable, max_distance, min_points, progress,
            drift, mean, block)
    nv = deck.nv
    return PointResult(est.reshape((nv,) + shape), var.reshape((nv,) + shape),
                       sysvar.reshape((nv,) + shape), total.reshape(shape),
                       count.reshape(shape), deck.names, unsampled.reshape(shape))


@dataclasses.dataclass(frozen=True, eq=False)
class CrossValidation:
    """The leave-one-out of ``cokmap-cv``: its table's columns and summary.

    Attributes
    ----------
    columns : dict of str to numpy.ndarray
        One row per validated value, the columns of ``cv.csv`` in its order:
        ``point`` and ``variable`` (from 1) with the variable's ``name``
        (str), ``x``, ``y``, ``observed``, ``estimate``, ``variance`` (float32), ``error`` and
        ``standardized_error`` (float64), ``neighbours``,
        ``system_variance`` (float32). NaN where a value is not estimable.
    summary : list of dict
        One per variable: ``validated``, ``not_estimable``, ``mean_error``,
        ``root_mean_squared_error``, ``mean_squared_standardized_error``...
        as ``cokmap-cv --format json`` gives them.
    keep_others : bool
        Whether each value was left out alone (its point's others kept);
        the standardized errors then divide by the system variance.
    """

    columns: Dict[str, np.ndarray]
    summary: List[Dict[str, Any]]
    keep_others: bool

    def __getattr__(self, name: str) -> np.ndarray:
        columns = self.__dict__.get("columns", {})
        if name in columns:
            return columns[name]
        raise AttributeError(name)

    def __len__(self) -> int:
        return int(self.columns["point"].size)


def cross_validate(deck: Deck, keep_others: bool = False, threads: Optional[int] = None, *,
                   per_variable: Optional[int] = None, max_distance: Optional[float] = None,
                   min_points: Optional[int] = None, progress: Optional[Progress] = None,
                   drift: Optional[Drift] = None, mean: Optional[Means] = None,
                   block: Optional[Block] = None) -> CrossValidation:
    """Leave-one-out cross-validation, as ``cokmap-cv`` runs it.

    Every sampled value is estimated with the program's own estimator at its
    point, the point left out with all of its values (default) or, with
    ``keep_others``, the value alone. The GIL is released while it runs;
    Ctrl-C stops it before the next point and raises
    :class:`KeyboardInterrupt` (no partial result: the job is all or
    nothing).

    Parameters
    ----------
    deck : Deck
    keep_others : bool, optional
        Leave one value out at a time, the point's other values kept
        (``cokmap-cv --keep-others``).
    threads, progress : optional
        As for :func:`estimate` (``progress`` counts the points, about every
        100 ms).
    per_variable, max_distance, min_points : optional
        The neighbourhood, as for :func:`estimate` (``cokmap-cv
        --per-variable``, ``--max-distance``, ``--min-points``): the way to
        choose between neighbourhoods by their held-out errors.
    drift, mean, block : optional
        A co-kriging variant, as for :func:`estimate` (``cokmap-cv
        --drift``, ``--mean``, ``--block``), each point left out whole
        (not with ``keep_others``): the way to choose between variants.

    Returns
    -------
    CrossValidation

    Raises
    ------
    FaultError
        A point whose estimate faults (``index`` is the point's index from 0).
    ValueError
        ``keep_others`` on a deck that is not undersampled and holds a zero,
        or with a variant; a variant the deck cannot take.
    """
    deck = _deck(deck)
    if drift is None and mean is None and block is None:
        out = _cokmap.cross_validate(deck._tables(), bool(keep_others), threads, per_variable,
                                     max_distance, min_points, progress)
    elif keep_others:
        raise ValueError("keep_others validates ordinary co-kriging: a variant (drift=, mean=, "
                         "block=) leaves whole points out")
    else:
        out = _cokmap.cross_validate_variant(deck._tables(), threads, per_variable, max_distance,
                                             min_points, progress, drift, mean, block)
    # The variable's name beside its number, as in cv.csv and its summary.
    columns = {}
    for key, column in out["columns"].items():
        columns[key] = column
        if key == "variable":
            columns["name"] = np.array([deck.names[k - 1] for k in column.tolist()], dtype=str)
    summary = []
    for entry in out["summary"]:
        named = {}
        for key, value in entry.items():
            named[key] = value
            if key == "variable":
                named["name"] = deck.names[value - 1]
        summary.append(named)
    return CrossValidation(columns, summary, bool(keep_others))


@dataclasses.dataclass(frozen=True)
class Finding:
    """One finding of ``cokmap-check``.

    Attributes
    ----------
    severity : str
        ``"error"``, ``"warning"`` or ``"note"``.
    code : str
        A stable code for scripts (``"decimal-comma"``...).
    message : str
        What was found, and where.
    advice : str
        What to do about it (may be empty).
    line : int
        The deck line (0 when none applies).
    variable : int
        The variable named (from 1; 0 when none).
    pair : tuple of int or None
        The pair (i, j) named.
    points : tuple of int
        The points named (from 1).
    values : dict of str to float
        Figures, for scripts.
    """

    severity: str
    code: str
    message: str
    advice: str = ""
    line: int = 0
    variable: int = 0
    pair: Optional[Tuple[int, int]] = None
    points: Tuple[int, ...] = ()
    values: Dict[str, float] = dataclasses.field(default_factory=dict)


@dataclasses.dataclass(frozen=True)
class CheckReport:
    """The findings of ``cokmap-check`` on a deck.

    Attributes
    ----------
    findings : list of Finding
    readable : bool
        Whether the program could read the deck.
    read_failure : str
        The program's report when it could not.
    """

    findings: List[Finding]
    readable: bool
    read_failure: str

    @property
    def ok(self) -> bool:
        """True when the deck is readable and no finding is an error."""
        return self.readable and not self.errors

    @property
    def errors(self) -> List[Finding]:
        """The findings of severity error."""
        return [f for f in self.findings if f.severity == "error"]

    @property
    def warnings(self) -> List[Finding]:
        """The findings of severity warning."""
        return [f for f in self.findings if f.severity == "warning"]

    def __str__(self) -> str:
        lines = [f"{f.severity}: {f.code}: {f.message}" for f in self.findings]
        return "\n".join(lines) if lines else "no findings"


def check(deck: Union[Deck, PathLike]) -> CheckReport:
    """Check a deck before it is run, as ``cokmap-check`` does.

    Parameters
    ----------
    deck : Deck or path
        A deck value (checked as its text, :meth:`Deck.to_text`) or a deck
        file (checked as written, its layout included: decimal commas,
        records split over lines...).

    Returns
    -------
    CheckReport
        The findings, in the order ``cokmap-check --format json`` lists them.
    """
    if isinstance(deck, Deck):
        out = _cokmap.check_deck(deck.to_text(), False, "deck.dat")
    else:
        out = _cokmap.check_deck(os.fspath(deck), True, os.fspath(deck))
    findings = [Finding(f["severity"], f["code"], f["message"], f["advice"], f["line"],
                        f["variable"], None if f["pair"] is None else tuple(f["pair"]),
                        tuple(f["points"]), dict(f["values"])) for f in out["findings"]]
    return CheckReport(findings, out["readable"], out["read_failure"])
