"""Estimation on the grid and at points, cross-validation and the check."""

from __future__ import annotations

import dataclasses
import errno
import os
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _checks, _cokmap, _crs, _targets
from ._deck import Deck, PathLike
from ._errors import InputError, InputTypeError, in_package_words, translated

if TYPE_CHECKING:
    import pandas  # type: ignore[import]
    import xarray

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
        raise InputTypeError(f"expects a cokmap.Deck, got {type(deck).__name__} "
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
    crs : str or None
        The deck's CRS (:attr:`Deck.crs`), which :meth:`to_xarray` and
        :meth:`to_geotiff` carry.
    """

    estimate: npt.NDArray[np.float32]
    variance: npt.NDArray[np.float32]
    system_variance: npt.NDArray[np.float32]
    total_variance: npt.NDArray[np.float32]
    x: npt.NDArray[np.float32]
    y: npt.NDArray[np.float32]
    names: Tuple[str, ...]
    deck: Deck
    unsampled: npt.NDArray[np.uint8]
    crs: Optional[str] = None

    @property
    def estimated(self) -> npt.NDArray[np.bool_]:
        """Boolean (rows, columns): the nodes the program estimates."""
        return ~np.isnan(self.total_variance) | (self.unsampled != 0)

    @property
    def unsampled_nodes(self) -> Tuple[int, ...]:
        """Per variable, the nodes where it has no sample among the
        neighbours (NaN there), as ``cokmap-map`` counts them."""
        return _unsampled_counts(self.unsampled, self.deck.nv)

    def to_xarray(self) -> "xarray.Dataset":
        """The result as an :class:`xarray.Dataset`.

        Dimensions ``variable`` (the names), ``y`` (north first) and ``x``;
        variables ``estimate``, ``variance``, ``system_variance`` and
        ``total_variance``. With a CRS, a ``spatial_ref`` coordinate as
        rioxarray writes it (the CRS's WKT in ``crs_wkt`` and
        ``spatial_ref``, the ``GeoTransform``), named by each variable's
        ``grid_mapping``: ``ds.rio.crs`` and ``ds.rio.to_raster()`` see it.
        Needs xarray, which the module itself does not.

        Returns
        -------
        xarray.Dataset
        """
        xr = _xarray()
        dims = ("variable", "y", "x")
        # cokmap-map's georeferencing, asked only where it is written.
        transform = _cokmap.raster_geotransform(self.deck._tables()) if self.crs else None
        return _with_spatial_ref(xr.Dataset(
            {
                "estimate": (dims, self.estimate),
                "variance": (dims, self.variance),
                "system_variance": (dims, self.system_variance),
                "total_variance": (("y", "x"), self.total_variance),
            },
            coords={"variable": list(self.names), "y": self.y, "x": self.x},
            attrs={"source": "cokmap", "undersampled": int(self.deck.undersampled)},
        ), self.crs, transform)

    def band_descriptions(self) -> List[str]:
        """The bands of :meth:`to_geotiff`, as ``cokmap-map`` names them."""
        return list(_cokmap.band_descriptions(self.deck._given_names(), self.deck.result_files))

    def to_geotiff(self, path: PathLike, crs: Any = None) -> str:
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
        crs : str or CRS object, optional
            Any CRS GDAL understands (``"EPSG:28992"``, WKT, PROJ, a
            ``pyproj.CRS``); default the result's :attr:`crs`. A
            ``UserWarning`` says, as ``cokmap-map`` does, when the data lie
            outside its area of use, or look like degrees under a projected
            CRS, or cannot be degrees under a geographic one.

        Returns
        -------
        str
            ``path``.
        """
        path = os.fspath(path)
        crs = _crs.crs_text(crs) or self.crs
        nv = self.deck.nv
        bands = [self.estimate[k].ravel() for k in range(nv)]
        if self.deck.result_files:
            bands += [self.variance[k].ravel() for k in range(nv)]
        bands.append(self.total_variance.ravel())
        directory = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(directory):
            raise FileNotFoundError(errno.ENOENT, f"cannot write {path}: no such directory",
                                    directory)
        try:
            with translated():
                _cokmap.write_geotiff(self.deck._tables(),
                                      [np.ascontiguousarray(b) for b in bands],
                                      self.deck._given_names(), path, crs)
        except RuntimeError as error:  # the raster library's: a file it could not write
            raise OSError(in_package_words(str(error))) from None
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
    x, y : numpy.ndarray of float32, shape (*shape), or None
        The targets' coordinates as estimated (rounded to float32).
    crs : str or None
        The CRS of the targets (an xarray template's or a GeoDataFrame's),
        else the deck's.
    """

    estimate: npt.NDArray[np.float32]
    variance: npt.NDArray[np.float32]
    system_variance: npt.NDArray[np.float32]
    total_variance: npt.NDArray[np.float32]
    neighbours: npt.NDArray[np.int32]
    names: Tuple[str, ...]
    unsampled: npt.NDArray[np.uint8]
    x: Optional[npt.NDArray[np.float32]] = None
    y: Optional[npt.NDArray[np.float32]] = None
    crs: Optional[str] = None
    _template: Any = dataclasses.field(default=None, repr=False)
    _dims: Tuple[str, ...] = dataclasses.field(default=(), repr=False)

    def to_xarray(self) -> "xarray.Dataset":
        """The result as an :class:`xarray.Dataset`, on the targets' own
        coordinates.

        On an xarray template, its ``y`` and ``x`` dimensions and
        coordinates (and ``variable``); on two 1-D axes, ``y`` and ``x``
        from them; on points, a dimension ``point`` (or ``dim_0``...
        for other shapes) with ``x`` and ``y`` as coordinates. With a CRS,
        the ``spatial_ref`` coordinate of :meth:`GridResult.to_xarray`
        (its ``GeoTransform`` only on an evenly spaced raster).

        Returns
        -------
        xarray.Dataset
        """
        xr = _xarray()
        shape = self.total_variance.shape
        coords: Dict[str, Any] = {"variable": list(self.names)}
        transform = None
        if len(self._dims) == 2:
            dims = self._dims
            if isinstance(self._template, tuple):
                xs, ys = self._template
            else:
                xs = self._template.coords[dims[1]].values
                ys = self._template.coords[dims[0]].values
            coords[dims[1]] = xs
            coords[dims[0]] = ys
            transform = _raster_transform(np.asarray(xs), np.asarray(ys))
        else:
            dims = ("point",) if len(shape) == 1 else tuple(f"dim_{k}" for k in range(len(shape)))
            if self.x is not None and self.y is not None:
                coords["x"] = (dims, self.x)
                coords["y"] = (dims, self.y)
        full = ("variable",) + tuple(dims)
        dataset = xr.Dataset(
            {
                "estimate": (full, self.estimate),
                "variance": (full, self.variance),
                "system_variance": (full, self.system_variance),
                "total_variance": (dims, self.total_variance),
                "neighbours": (dims, self.neighbours),
            },
            coords=coords, attrs={"source": "cokmap"})
        return _with_spatial_ref(dataset, self.crs, transform)

    def to_frame(self) -> "pandas.DataFrame":
        """The results as columns of a table: ``NAME_estimate``,
        ``NAME_variance``, ``NAME_system_variance`` per variable, then
        ``total_variance`` and ``neighbours``.

        Returns
        -------
        pandas.DataFrame or geopandas.GeoDataFrame
            Targets given as a GeoDataFrame: a copy of it with the results as
            new columns (an existing column of the same name replaced).
            Else a DataFrame with the ``x`` and ``y`` of the targets, one
            row a target (row-major).
        """
        import pandas as pd

        columns: Dict[str, Any] = {}
        for k, name in enumerate(self.names):
            columns[f"{name}_estimate"] = self.estimate[k].ravel()
            columns[f"{name}_variance"] = self.variance[k].ravel()
            columns[f"{name}_system_variance"] = self.system_variance[k].ravel()
        columns["total_variance"] = self.total_variance.ravel()
        columns["neighbours"] = self.neighbours.ravel()
        if _targets_frame(self._template):
            frame = self._template.copy()
            for key, column in columns.items():
                frame[key] = column
            return frame
        head: Dict[str, Any] = {}
        if self.x is not None and self.y is not None:
            head = {"x": self.x.ravel(), "y": self.y.ravel()}
        return pd.DataFrame({**head, **columns})

    @property
    def unsampled_nodes(self) -> Tuple[int, ...]:
        """Per variable, the points where it has no sample among the
        neighbours."""
        return _unsampled_counts(self.unsampled, len(self.names))


def _xarray() -> Any:
    try:
        import xarray as xr
    except ImportError as error:  # pragma: no cover - depends on the installation
        raise ImportError("to_xarray() needs xarray (Debian: python3-xarray)") from error
    return xr


def _targets_frame(template: Any) -> bool:
    from . import _samples

    return template is not None and _samples.is_frame(template)


def _raster_transform(xs: npt.NDArray[Any], ys: npt.NDArray[Any]
                      ) -> Optional[Tuple[float, float, float, float, float, float]]:
    """GDAL's geotransform of evenly spaced cell centres, or None."""
    try:
        dx, dy = _targets.spacing("x", xs), _targets.spacing("y", ys)
    except InputError:
        return None
    sx = dx if xs[-1] > xs[0] else -dx
    sy = dy if ys[-1] > ys[0] else -dy
    return (float(xs[0]) - sx / 2, sx, 0.0, float(ys[0]) - sy / 2, 0.0, sy)


def _with_spatial_ref(dataset: Any, crs: Optional[str],
                      transform: Optional[Tuple[float, float, float, float, float, float]]) -> Any:
    """The dataset with the ``spatial_ref`` coordinate of `crs`: written by
    rioxarray itself when it is installed, else the same CF attributes
    from PROJ (the data variables' ``grid_mapping`` naming it)."""
    if not crs:
        return dataset
    try:
        import rioxarray  # noqa: F401  (registers the .rio accessor)
        from affine import Affine  # type: ignore[import]
    except ImportError:  # pragma: no cover - depends on the installation
        return _with_cf_spatial_ref(dataset, crs, transform)
    try:
        dataset = dataset.rio.write_crs(crs)
    except Exception as error:  # rasterio's CRSError: a CRS it cannot read
        raise InputError(f"crs: {crs!r} is no CRS GDAL reads ({error})") from None
    if transform is not None:
        dataset = dataset.rio.write_transform(Affine.from_gdal(*transform))
    return dataset


def _with_cf_spatial_ref(dataset: Any, crs: str,
                         transform: Optional[Tuple[float, float, float, float, float, float]]
                         ) -> Any:  # pragma: no cover - without rioxarray
    try:
        attrs = _crs.spatial_ref_attrs(crs, transform)
    except Exception as error:  # pyproj's CRSError: a CRS it cannot read
        raise InputError(f"crs: {crs!r} is no CRS PROJ reads ({error})") from None
    dataset = dataset.assign_coords(spatial_ref=((), np.int64(0), attrs))
    for name in dataset.data_vars:
        dataset[name].attrs["grid_mapping"] = "spatial_ref"
    return dataset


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
        raise InputError(f"the deck's grid has no nodes ({deck.grid.rows} rows, "
                         f"{deck.grid.columns} columns)")
    threads = _checks.whole("threads", threads)
    _checks.callable_or_none("progress", progress)
    per_variable, max_distance, min_points = _checks.neighbourhood(per_variable, max_distance,
                                                                   min_points)
    _checks.fits_in_memory(deck.grid.shape, deck.nv, points=False)
    tables = deck._tables()
    with translated():
        if drift is None and mean is None and block is None:
            est, var, sysvar, total, unsampled = _cokmap.estimate_grid(
                tables, threads, per_variable, max_distance, min_points, progress)
        else:
            est, var, sysvar, total, unsampled = _cokmap.estimate_variant_grid(
                tables, threads, per_variable, max_distance, min_points, progress, drift, mean,
                block)
    x, y = _cokmap.node_coordinates(tables)
    result = GridResult(est, var, sysvar, total, x=x, y=y, names=deck.names, deck=deck,
                        unsampled=unsampled, crs=deck.crs)
    _checks.nothing_within_influence([v.influence for v in deck.variograms],
                                     int(np.count_nonzero(result.estimated)))
    return result


def estimate_at(deck: Deck, x: Any, y: Optional[npt.ArrayLike] = None,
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
    x : array_like, xarray.DataArray or Dataset, or geopandas.GeoDataFrame
        The targets' x; or an xarray template, estimated at every
        combination of its ``x`` and ``y`` coordinates (its CRS carried:
        rioxarray's ``spatial_ref``, or a ``crs`` attribute); or a
        GeoDataFrame of points (:meth:`PointResult.to_frame` gives it back
        with the results as new columns).
    y : array_like, optional
        The targets' y, with x arrays: of x's shape or one that broadcasts
        with it (``x[None, :]`` and ``y[:, None]``); two 1-D arrays that do
        not broadcast (of different lengths) make the grid of every x with
        every y, of shape (len(y), len(x)).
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
        Arrays of shape (NV, *shape), and (*shape) for the totals, where
        shape is the targets' (the broadcast of x and y, the template's
        (y, x), the GeoDataFrame's rows).

    Raises
    ------
    FaultError
        A point's estimate raises a floating-point fault (``index`` is its
        flat index).
    InputError
        Shapes that neither match nor broadcast, or a coordinate that is
        missing, NaN or beyond single precision; targets in a CRS other
        than the deck's; a search distance of 0 that leaves every target
        unestimated.
    InputTypeError
        Boolean, date or text coordinates, a non-integer thread count.
    GridTooLargeError
        Targets whose results cannot fit in memory.
    """
    deck = _deck(deck)
    threads = _checks.whole("threads", threads)
    _checks.callable_or_none("progress", progress)
    per_variable, max_distance, min_points = _checks.neighbourhood(per_variable, max_distance,
                                                                   min_points)
    where = _targets.targets(x, y, lambda shape: _checks.fits_in_memory(shape, deck.nv, True))
    shape = where.shape
    if where.crs and deck.crs and not _crs.same_crs(where.crs, deck.crs):
        raise InputError(f"the targets' CRS ({where.crs}) is not the deck's ({deck.crs}): "
                         "reproject them first (GeoDataFrame.to_crs, rioxarray's reproject)")
    with translated():
        if drift is None and mean is None and block is None:
            est, var, sysvar, total, count, unsampled = _cokmap.estimate_points(
                deck._tables(), where.x, where.y, threads, per_variable, max_distance,
                min_points, progress)
        else:
            est, var, sysvar, total, count, unsampled = _cokmap.estimate_variant_points(
                deck._tables(), where.x, where.y, threads, per_variable, max_distance,
                min_points, progress, drift, mean, block)
    nv = deck.nv
    result = PointResult(est.reshape((nv,) + shape), var.reshape((nv,) + shape),
                         sysvar.reshape((nv,) + shape), total.reshape(shape),
                         count.reshape(shape), deck.names, unsampled.reshape(shape),
                         x=where.x.reshape(shape), y=where.y.reshape(shape),
                         crs=where.crs or deck.crs, _template=where.template,
                         _dims=where.dims)
    if count.size:
        _checks.nothing_within_influence([v.influence for v in deck.variograms],
                                         int(np.count_nonzero(~np.isnan(total) | (unsampled != 0))))
    return result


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
    crs : str or None
        The deck's CRS, of the ``x`` and ``y`` columns.
    """

    columns: Dict[str, npt.NDArray[Any]]
    summary: List[Dict[str, Any]]
    keep_others: bool
    crs: Optional[str] = None

    def __getattr__(self, name: str) -> npt.NDArray[Any]:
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
    threads = _checks.whole("threads", threads)
    _checks.callable_or_none("progress", progress)
    per_variable, max_distance, min_points = _checks.neighbourhood(per_variable, max_distance,
                                                                   min_points)
    if drift is not None or mean is not None or block is not None:
        if keep_others:
            raise InputError("keep_others validates ordinary co-kriging: a variant (drift=, "
                             "mean=, block=) leaves whole points out")
    with translated():
        if drift is None and mean is None and block is None:
            out = _cokmap.cross_validate(deck._tables(), bool(keep_others), threads,
                                         per_variable, max_distance, min_points, progress)
        else:
            out = _cokmap.cross_validate_variant(deck._tables(), threads, per_variable,
                                                 max_distance, min_points, progress, drift, mean,
                                                 block)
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
    return CrossValidation(columns, summary, bool(keep_others), crs=deck.crs)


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
        name = _checks.path("deck", deck)
        out = _cokmap.check_deck(name, True, name)
    findings = [Finding(f["severity"], f["code"], f["message"], f["advice"], f["line"],
                        f["variable"], None if f["pair"] is None else (f["pair"][0], f["pair"][1]),
                        tuple(f["points"]), dict(f["values"])) for f in out["findings"]]
    return CheckReport(findings, out["readable"], out["read_failure"])
