"""cokmap.dask: chunked, lazy estimates equal the unchunked ones bit for bit,
on every scheduler."""

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, RUNS, same_bits

dask = pytest.importorskip("dask")
xr = pytest.importorskip("xarray")
import dask.array as da  # noqa: E402

MEUSE = EXAMPLES / "meuse.dat"
RESULTS = ("estimate", "variance", "system_variance", "total_variance", "neighbours",
           "unsampled")


def estimation_tasks(dataset):
    graph = dict(dataset.estimate.data.__dask_graph__())
    return [k for k in graph if isinstance(k, tuple) and k[0].startswith("cokmap-estimate")]


def grid_tasks_are_roots(dataset):
    """Each task of a grid depends on the deck and the coordinates alone
    (two keys), and ranks below the writes: the property that lets a
    distributed scheduler hand them out as workers free up, so that a
    worker holds a chunk or two whatever the grid's size."""
    from dask.core import get_dependencies
    graph = dataset.estimate.data.__dask_graph__()
    plain = dict(graph)
    keys = estimation_tasks(dataset)
    needed = set().union(*(get_dependencies(plain, k) for k in keys))
    layer = graph.layers[keys[0][0]]
    return len(needed) == 2 and (layer.annotations or {}).get("priority") == -1


def assert_same(dataset, result):
    """Every array of a computed Dataset against a PointResult's or
    GridResult's, bit for bit."""
    for name in RESULTS:
        if hasattr(result, name):
            want = getattr(result, name)
            got = dataset[name].values
            assert got.dtype == want.dtype, name
            assert got.shape == want.shape and np.array_equal(
                got.view(np.uint8), want.view(np.uint8)), name


def mesh(deck, n=(37, 29)):
    """Targets over the samples' box, a grid of its own."""
    x = np.linspace(deck.x.min() - 50, deck.x.max() + 50, n[1])
    y = np.linspace(deck.y.max() + 50, deck.y.min() - 50, n[0])
    return x, y


@pytest.mark.parametrize("path, chunks", [
    (MEUSE, (17, 23)),
    (MEUSE, 1024),
    (RUNS / "grid_nv2_undersampled" / "deck.dat", (3, 4)),
    (RUNS / "grid_nv5_full_row" / "deck.dat", {"y": 2, "x": 5}),
], ids=["meuse-uneven", "meuse-one-chunk", "undersampled", "nv5"])
def test_grid_equals_estimate(path, chunks):
    deck = cokmap.read_deck(path)
    lazy = cokmap.dask.estimate(deck, chunks=chunks)
    assert isinstance(lazy.estimate.data, da.Array)
    blocks = lazy.total_variance.data.numblocks
    assert len(estimation_tasks(lazy)) == blocks[0] * blocks[1]
    assert grid_tasks_are_roots(lazy)
    computed = lazy.compute()
    result = cokmap.estimate(deck)
    assert_same(computed, result)
    assert same_bits(computed.x.values, result.x) and same_bits(computed.y.values, result.y)
    assert list(computed.variable.values) == list(deck.names)


@pytest.fixture
def cluster():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as local:
        with distributed.Client(local) as client:
            yield client


@pytest.mark.parametrize("scheduler", ["synchronous", "threads", "processes", "distributed"])
def test_every_scheduler_gives_the_unchunked_bits(scheduler, request):
    deck = cokmap.read_deck(MEUSE)
    x, y = mesh(deck)
    template = xr.DataArray(np.zeros((y.size, x.size), np.float32), dims=("y", "x"),
                            coords={"y": y, "x": x}).chunk({"y": 10, "x": 8})
    lazy = cokmap.dask.estimate_at(deck, template, per_variable=6)
    if scheduler == "distributed":
        client = request.getfixturevalue("cluster")
        computed = client.compute(lazy).result()
    else:
        computed = lazy.compute(scheduler=scheduler)
    xs, ys = np.meshgrid(x, y)
    assert_same(computed, cokmap.estimate_at(deck, xs, ys, per_variable=6))


def test_template_keeps_its_chunks_and_coordinates():
    deck = cokmap.read_deck(MEUSE)
    x, y = mesh(deck)
    template = xr.Dataset({"elevation": (("y", "x"), np.zeros((y.size, x.size)))},
                          coords={"y": y, "x": x, "spatial_ref": 0, "row": ("y", np.arange(y.size))})
    # Not chunked: the chunks keyword chunks it.
    lazy = cokmap.dask.estimate_at(deck, template, chunks=(16, 16), threads=None,
                                   max_distance=600.0, min_points=4)
    assert lazy.total_variance.chunks == ((16, 16, 5), (16, 13))
    assert int(lazy.spatial_ref) == 0 and np.array_equal(lazy.row, np.arange(y.size))
    assert np.array_equal(lazy.x, x) and np.array_equal(lazy.y, y)
    xs, ys = np.meshgrid(x, y)
    assert_same(lazy.compute(), cokmap.estimate_at(deck, xs, ys, max_distance=600.0,
                                                   min_points=4))


def test_crs_carries_over():
    rioxarray = pytest.importorskip("rioxarray")  # noqa: F841
    deck = cokmap.read_deck(MEUSE)
    x, y = mesh(deck)
    template = xr.DataArray(np.zeros((y.size, x.size)), dims=("y", "x"),
                            coords={"y": y, "x": x}).rio.write_crs("EPSG:28992").chunk(12)
    lazy = cokmap.dask.estimate_at(deck, template)
    assert lazy.rio.crs.to_epsg() == 28992 and "spatial_ref" in lazy.coords
    # The deck's own CRS on its grid, georeferenced as the unchunked result.
    deck = deck.replace(crs="EPSG:28992")
    lazy = cokmap.dask.estimate(deck, chunks=32)
    whole = cokmap.estimate(deck).to_xarray()
    assert lazy.spatial_ref.attrs == whole.spatial_ref.attrs
    assert lazy.rio.crs.to_epsg() == 28992 and lazy.rio.transform() == whole.rio.transform()


@pytest.mark.parametrize("make", [
    lambda x, y: (da.from_array(x, chunks=(9, 7)), da.from_array(y, chunks=(9, 7))),
    lambda x, y: (da.from_array(x, chunks=(9, 7)), da.from_array(y, chunks=(5, 29))),
    lambda x, y: (x, y),
    lambda x, y: (x[0], da.from_array(y[:, :1], chunks=(4, 1))),
    lambda x, y: (xr.DataArray(x, dims=("north", "east")).chunk(6),
                  xr.DataArray(y, dims=("north", "east")).chunk(6)),
], ids=["dask", "dask-other-chunks", "numpy", "broadcast", "dataarray"])
def test_coordinate_arrays(make):
    deck = cokmap.read_deck(MEUSE)
    xs, ys = np.meshgrid(*mesh(deck))
    lazy = cokmap.dask.estimate_at(deck, *make(xs, ys), chunks=(10, 10))
    assert lazy.total_variance.shape == xs.shape
    assert_same(lazy.compute(), cokmap.estimate_at(deck, xs, ys))


def test_dataarray_dimensions_name_the_results():
    deck = cokmap.read_deck(MEUSE)
    x = xr.DataArray(deck.x[:20] + 10, dims="station").chunk(7)
    y = xr.DataArray(deck.y[:20], dims="station").chunk(7)
    lazy = cokmap.dask.estimate_at(deck, x, y)
    assert lazy.estimate.dims == ("variable", "station")
    assert_same(lazy.compute(), cokmap.estimate_at(deck, deck.x[:20] + 10, deck.y[:20]))


def fault_pickles():
    import pickle
    error = cokmap.FaultError(4, "overflow", b"report", 0, 0, 3)
    try:
        return pickle.loads(pickle.dumps(error)).kind == "overflow"
    except TypeError:
        return False


@pytest.mark.parametrize("scheduler", ["synchronous", "processes"])
def test_a_fault_is_raised_when_its_chunk_is_computed(scheduler):
    if scheduler == "processes" and not fault_pickles():
        pytest.skip("a FaultError does not cross a process boundary until it pickles")
    deck = cokmap.read_deck(RUNS / "fault_overflow_late_node" / "deck.dat")
    with pytest.raises(cokmap.FaultError) as whole:
        cokmap.estimate(deck)
    lazy = cokmap.dask.estimate(deck, chunks=2)
    with pytest.raises(cokmap.FaultError) as chunked:
        lazy.compute(scheduler=scheduler)
    assert chunked.value.kind == whole.value.kind


@pytest.mark.parametrize("call, error, match", [
    (lambda d: cokmap.dask.estimate_at("deck.dat", np.zeros(3), np.zeros(3)), TypeError,
     "cokmap.Deck"),
    (lambda d: cokmap.dask.estimate_at(d, np.zeros(3)), TypeError, "template"),
    (lambda d: cokmap.dask.estimate_at(d, xr.DataArray(np.zeros((2, 2)), dims=("a", "b"))),
     ValueError, "1-D x and y"),
    (lambda d: cokmap.dask.estimate_at(d, np.zeros(3), np.zeros(4)), ValueError, "broadcast"),
    (lambda d: cokmap.dask.estimate(d, threads=1.5), TypeError, "threads"),
    (lambda d: cokmap.dask.estimate(d, threads=0), ValueError, "at least 1"),
    (lambda d: cokmap.dask.estimate(d.replace(grid=cokmap.Grid(0, 5, 1.0, 1.0, 1.0, 1.0))),
     ValueError, "no nodes"),
], ids=["not-a-deck", "no-y", "template-coordinates", "shapes", "threads-type", "threads-value",
        "empty-grid"])
def test_refused_before_any_task(call, error, match):
    with pytest.raises(error, match=match):
        call(cokmap.read_deck(MEUSE))


def test_cokmap_dask_is_a_submodule_a_user_can_import():
    import importlib
    module = importlib.import_module("cokmap.dask")
    assert module is cokmap.dask and callable(module.estimate_at)
