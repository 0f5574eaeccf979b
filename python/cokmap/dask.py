"""Estimates on chunked xarray: one Dask task per chunk of the targets.

``cokmap.dask.estimate_at(deck, template)`` and ``cokmap.dask.estimate(deck)``
return a lazy :class:`xarray.Dataset`; computing it (``.compute()``,
``.to_zarr()``, rioxarray's ``.rio.to_raster(..., tiled=True, lock=...)``)
runs :func:`cokmap.estimate_at` once per chunk, on whatever scheduler is
active: the threaded one, the process pool or a ``distributed`` cluster.
Each target's estimate depends on the samples and its own location only, so
the values equal those of one unchunked call, bit for bit, for any chunking
and any scheduler.

Memory per task is the chunk's: its coordinates, then the 3 NV + 3 result
layers of 4 bytes a target (for NV = 3, 48 MB for a 1024 x 1024 chunk) and
the estimator's per-thread systems. The deck goes into the graph once, as
one key that every task depends on, so a worker receives it once.

Needs dask and xarray (Debian: python3-dask python3-xarray); ``import
cokmap`` does not.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, Hashable, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _checks
from ._deck import Deck
from ._errors import InputError, InputTypeError
from ._results import _deck as _checked
from ._results import _with_spatial_ref
from ._results import estimate_at as _estimate_at

if TYPE_CHECKING:  # the annotations only: importing cokmap needs neither
    import xarray

__all__ = ["estimate_at", "estimate"]

# A chunk size per dimension, or one for every dimension.
Chunks = Union[int, Tuple[int, ...], Dict[Hashable, int], str]

DEFAULT_CHUNK = 1024


def _libraries() -> Tuple[Any, Any, Any]:
    try:
        import dask
        import dask.array as da
        import xarray as xr
    except ImportError as error:  # pragma: no cover - depends on the installation
        raise ImportError("cokmap.dask needs dask and xarray (Debian: python3-dask "
                          "python3-xarray)") from error
    return dask, da, xr


def _layers(nv: int) -> int:
    """The result layers a task returns: estimate, variance, system
    variance of each variable, the total variance, neighbours, unsampled."""
    return 3 * nv + 3


def _stacked(deck: Deck, x: np.ndarray, y: np.ndarray, threads: Optional[int],
             neighbourhood: Dict[str, Any]) -> np.ndarray:
    """Every result of the targets (x, y) in one float32 array, layer first:
    one task returns one array. The counts (at most 5 x 256 neighbours, 5
    bits of unsampled) are exact in float32."""
    result = _estimate_at(deck, x, y, threads, **neighbourhood)
    return np.concatenate([
        result.estimate, result.variance, result.system_variance,
        result.total_variance[np.newaxis],
        result.neighbours[np.newaxis].astype(np.float32),
        result.unsampled[np.newaxis].astype(np.float32),
    ])


def _points_task(deck: Deck, x: np.ndarray, y: np.ndarray, *, threads: Optional[int],
                 neighbourhood: Dict[str, Any]) -> np.ndarray:
    return _stacked(deck, x, y, threads, neighbourhood)


def _mesh_task(deck: Deck, coordinates: Dict[str, np.ndarray],
               span: Sequence[int], *, threads: Optional[int],
               neighbourhood: Dict[str, Any]) -> np.ndarray:
    """The targets of a grid's chunk: rows span[0]:span[1] of the rows' y
    by columns span[2]:span[3] of the columns' x."""
    y, x = coordinates["y"], coordinates["x"]
    xs, ys = np.meshgrid(x[span[2]:span[3]], y[span[0]:span[1]])
    return _stacked(deck, xs, ys, threads, neighbourhood)


def _neighbourhood(per_variable: Optional[int], max_distance: Optional[float],
                   min_points: Optional[int]) -> Dict[str, Any]:
    given = dict(per_variable=per_variable, max_distance=max_distance, min_points=min_points)
    return {k: v for k, v in given.items() if v is not None}


def _check_threads(threads: Optional[int]) -> Optional[int]:
    threads = _checks.whole("threads", threads)
    if threads is not None and threads < 1:
        raise InputError(f"threads must be at least 1, got {threads}")
    return threads


def _dataset(deck: Deck, stacked: Any, dims: Tuple[Hashable, ...],
             coords: Dict[Hashable, Any]) -> "xarray.Dataset":
    _, _, xr = _libraries()
    nv = deck.nv
    per_variable = ("variable",) + dims
    data = {
        "estimate": (per_variable, stacked[:nv]),
        "variance": (per_variable, stacked[nv:2 * nv]),
        "system_variance": (per_variable, stacked[2 * nv:3 * nv]),
        "total_variance": (dims, stacked[3 * nv]),
        "neighbours": (dims, stacked[3 * nv + 1].astype(np.int32)),
        "unsampled": (dims, stacked[3 * nv + 2].astype(np.uint8)),
    }
    every: Dict[Hashable, Any] = {"variable": list(deck.names)}
    every.update(coords)
    return xr.Dataset(data, coords=every,
                      attrs={"source": "cokmap", "undersampled": int(deck.undersampled)})


def _deck_key(deck: Deck) -> Any:
    """The deck as one graph key (shipped once to each worker)."""
    dask, _, _ = _libraries()
    return dask.delayed(_checked(deck), pure=True, traverse=False)


def _grid(deck: Deck, y: np.ndarray, x: np.ndarray, chunks: Tuple[Any, Any],
          threads: Optional[int], neighbourhood: Dict[str, Any]) -> Any:
    """The stacked results over the mesh of the rows' y by the columns' x,
    one task per chunk of nodes.

    Each task depends on two keys only, the deck and the coordinates, so a
    distributed scheduler sees the tasks as the graph's roots and hands
    them out as workers free up; the writes of a chunk then follow its
    estimate, and a worker holds the results of one or two chunks at a
    time whatever the target's size."""
    dask, da, _ = _libraries()
    from dask.highlevelgraph import HighLevelGraph
    from dask.utils import apply
    rows, columns = da.core.normalize_chunks(chunks, shape=(y.size, x.size), dtype=np.float32)
    deck_key = _deck_key(deck)
    # A dict, not a tuple: a tuple in a graph would be read as a task.
    coordinates = dask.delayed({"y": y, "x": x}, pure=True, traverse=False)
    name = "cokmap-estimate-" + dask.base.tokenize(deck, y, x, rows, columns, threads,
                                                   neighbourhood)
    options = {"threads": threads, "neighbourhood": neighbourhood}
    tasks = {}
    row_starts = np.cumsum((0,) + rows)
    column_starts = np.cumsum((0,) + columns)
    for i in range(len(rows)):
        for j in range(len(columns)):
            span = [int(row_starts[i]), int(row_starts[i + 1]), int(column_starts[j]),
                    int(column_starts[j + 1])]
            tasks[(name, 0, i, j)] = (apply, _mesh_task,
                                      [deck_key.key, coordinates.key, span], options)
    # Below every other task: a worker writes the chunks it holds before it
    # starts another estimate (the distributed scheduler's priority; the
    # graph's own order alone runs each output variable's writes in turn
    # and keeps every chunk's results until the last variable's).
    with dask.annotate(priority=-1):
        graph = HighLevelGraph.from_collections(name, tasks,
                                                dependencies=[deck_key, coordinates])
    return da.Array(graph, name, chunks=((_layers(deck.nv),), rows, columns), dtype=np.float32)


def _chunk_sizes(chunks: Optional[Chunks], dims: Sequence[Hashable],
                 given: Dict[Hashable, Any]) -> Tuple[Any, ...]:
    """The chunks of each dimension: the template's where it is chunked,
    else `chunks` (one size, one per dimension, or a dict by name)."""
    sizes = []
    for k, dim in enumerate(dims):
        if dim in given:
            sizes.append(given[dim])
        elif chunks is None:
            sizes.append(DEFAULT_CHUNK)
        elif isinstance(chunks, dict):
            sizes.append(chunks.get(dim, DEFAULT_CHUNK))
        elif isinstance(chunks, tuple):
            sizes.append(chunks[k])
        else:
            sizes.append(chunks)
    return tuple(sizes)


def estimate_at(deck: Deck, x: Any, y: Optional[npt.ArrayLike] = None, *,
                chunks: Optional[Chunks] = None, threads: Optional[int] = 1,
                per_variable: Optional[int] = None, max_distance: Optional[float] = None,
                min_points: Optional[int] = None) -> "xarray.Dataset":
    """Estimate at targets held in chunks, lazily: one task per chunk.

    Parameters
    ----------
    deck : Deck
    x : xarray.DataArray or xarray.Dataset (a template), or array_like
        A template: its 1-D ``x`` and ``y`` coordinates make the grid of
        targets (its ``y`` by its ``x``), in the template's chunks (or
        ``chunks``), with its coordinates (``spatial_ref`` included, so the
        CRS carries over to the results). Otherwise the targets' x, any
        shape: a dask array, a chunked DataArray, or a numpy array (then
        chunked by ``chunks``).
    y : array_like, optional
        With coordinate arrays, the targets' y: broadcast against x, its
        chunks unified with x's. None with a template.
    chunks : int, tuple, dict or "auto", optional
        The chunks of what is not chunked already (default 1024 along each
        dimension); a chunked input keeps its own.
    threads : int or None, optional
        The estimator's threads in each task; default 1, since the scheduler
        already runs one task per core (the threaded scheduler's pool, a
        cluster's threads per worker) and more would only oversubscribe the
        cores. None for the module's default (every hardware thread), the
        choice for a scheduler that runs one task at a time per machine.
        The values are the same either way.
    per_variable, max_distance, min_points : optional
        The neighbourhood, as for :func:`cokmap.estimate`.

    Returns
    -------
    xarray.Dataset
        Lazy (dask-backed). Dimensions ``variable`` (the deck's names) and
        the targets' own: ``estimate``, ``variance`` and ``system_variance``
        (float32, per variable), ``total_variance`` (float32),
        ``neighbours`` (int32) and ``unsampled`` (uint8), as
        :class:`cokmap.PointResult` holds them. A fault raises
        :class:`cokmap.FaultError` when the chunk is computed (its ``index``
        counts within the chunk).

    Raises
    ------
    TypeError
        Not a Deck; a template given with y; coordinates without y.
    ValueError
        A template without 1-D ``x`` and ``y`` coordinates; x and y that do
        not broadcast.

    Examples
    --------
    >>> template = xr.DataArray(np.zeros((10000, 10000)), coords=...,
    ...                         dims=("y", "x")).chunk(1000)      # doctest: +SKIP
    >>> ds = cokmap.dask.estimate_at(deck, template)               # doctest: +SKIP
    >>> ds.estimate.sel(variable="zinc").rio.to_raster(
    ...     "zinc.tif", tiled=True, lock=dask.utils.SerializableLock())  # doctest: +SKIP
    """
    dask, da, xr = _libraries()
    threads = _check_threads(threads)
    neighbourhood = _neighbourhood(per_variable, max_distance, min_points)
    if isinstance(x, (xr.DataArray, xr.Dataset)) and y is None:
        return _on_template(deck, x, chunks, threads, neighbourhood)
    if y is None:
        raise InputTypeError("estimate_at takes a template (an xarray DataArray or Dataset "
                             "with x and y coordinates) or the targets' x and y")
    dims: Optional[Tuple[Hashable, ...]] = None
    coords: Dict[Hashable, Any] = {}
    if isinstance(x, xr.DataArray) or isinstance(y, xr.DataArray):
        xa, ya = xr.broadcast(*(v if isinstance(v, xr.DataArray) else xr.DataArray(v)
                                for v in (x, y)))
        dims = xa.dims
        coords = dict(xa.coords)
        x, y = xa.data, ya.data
    xs, ys = (v if isinstance(v, da.Array) else da.from_array(
        np.asarray(v), chunks=_array_chunks(chunks, np.ndim(v))) for v in (x, y))
    try:
        xs, ys = da.broadcast_arrays(xs, ys)
    except ValueError as error:
        raise InputError(f"x and y must broadcast to one shape, got {xs.shape} and "
                         f"{ys.shape}") from error
    xs, ys = da.unify_chunks(xs, _indices(xs.ndim), ys, _indices(ys.ndim))[1]
    layers = _layers(_checked(deck).nv)
    stacked = da.map_blocks(_points_task, _deck_key(deck), xs, ys, dtype=np.float32,
                            new_axis=0, chunks=((layers,),) + xs.chunks,
                            name="cokmap-estimate-" + dask.base.tokenize(
                                deck, xs, ys, threads, neighbourhood),
                            threads=threads, neighbourhood=neighbourhood)
    if dims is None:
        dims = tuple(f"dim_{k}" for k in range(xs.ndim))
    return _dataset(deck, stacked, tuple(dims), coords)


def _array_chunks(chunks: Optional[Chunks], ndim: int) -> Any:
    """`chunks` for an array of `ndim` dimensions: a tuple of sizes applies
    to the last dimensions, as broadcasting aligns them."""
    if chunks is None:
        return DEFAULT_CHUNK
    if isinstance(chunks, tuple):
        return chunks[len(chunks) - ndim:] if len(chunks) >= ndim else chunks[0]
    return chunks


def _indices(ndim: int) -> str:
    return "abcdefghijklmnopqrstuvwxyz"[:ndim]


def _on_template(deck: Deck, template: Any, chunks: Optional[Chunks],
                 threads: Optional[int], neighbourhood: Dict[str, Any]) -> "xarray.Dataset":
    _, da, _ = _libraries()
    _checked(deck)
    for name in ("y", "x"):
        if name not in template.coords or template.coords[name].ndim != 1:
            raise InputError(f"a template needs 1-D x and y coordinates; it has "
                             f"{list(template.coords)}")
    ydim, xdim = template.coords["y"].dims[0], template.coords["x"].dims[0]
    given = {dim: sizes for dim, sizes in (template.chunksizes or {}).items()}
    ychunks, xchunks = _chunk_sizes(chunks, (ydim, xdim), given)
    stacked = _grid(deck, np.asarray(template.coords["y"].values),
                    np.asarray(template.coords["x"].values), (ychunks, xchunks), threads,
                    neighbourhood)
    coords = {name: coord for name, coord in template.coords.items()
              if set(coord.dims) <= {ydim, xdim}}
    return _dataset(deck, stacked, (ydim, xdim), coords)


def estimate(deck: Deck, *, chunks: Optional[Chunks] = None, threads: Optional[int] = 1,
             per_variable: Optional[int] = None, max_distance: Optional[float] = None,
             min_points: Optional[int] = None) -> "xarray.Dataset":
    """Estimate the deck's grid lazily, one task per chunk of nodes.

    The nodes' coordinates are the program's (:attr:`GridResult.x`,
    ``.y``), and each node is estimated as :func:`cokmap.estimate` does:
    computed, the Dataset's arrays equal the :class:`GridResult`'s bit for
    bit.

    Parameters
    ----------
    deck : Deck
    chunks : int, tuple or dict, optional
        Rows and columns per chunk (``{"y": 1000, "x": 2000}``); default
        1024 x 1024.
    threads, per_variable, max_distance, min_points : optional
        As for :func:`estimate_at` (threads per task, default 1).

    Returns
    -------
    xarray.Dataset
        Dimensions ``variable``, ``y`` (north first) and ``x``, with the
        variables of :func:`estimate_at`.

    Raises
    ------
    ValueError
        A grid without nodes.
    """
    _, da, _ = _libraries()
    _checked(deck)
    threads = _check_threads(threads)
    if deck.grid.rows <= 0 or deck.grid.columns <= 0:
        raise InputError(f"the deck's grid has no nodes ({deck.grid.rows} rows, "
                         f"{deck.grid.columns} columns)")
    from . import _cokmap
    x, y = _cokmap.node_coordinates(deck._tables())
    ychunks, xchunks = _chunk_sizes(chunks, ("y", "x"), {})
    stacked = _grid(deck, y, x, (ychunks, xchunks), threads,
                    _neighbourhood(per_variable, max_distance, min_points))
    # cokmap-map's georeferencing, asked only where it is written.
    transform = _cokmap.raster_geotransform(deck._tables()) if deck.crs else None
    return _with_spatial_ref(_dataset(deck, stacked, ("y", "x"), {"y": y, "x": x}), deck.crs,
                             transform)
