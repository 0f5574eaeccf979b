"""to_geotiff() and to_xarray(), against cokmap-map and the arrays."""

import subprocess

import numpy as np
import pytest
from osgeo import gdal

import cokmap
from conftest import EXAMPLES, RUNS, command, deck_id, same_bits

gdal.UseExceptions()


@pytest.mark.parametrize("path", [EXAMPLES / "meuse.dat",
                                  RUNS / "grid_no_result_files" / "deck.dat"], ids=deck_id)
def test_geotiff_is_the_map_command_raster(path, run_program, tmp_path):
    run = run_program(path)
    assert run.status == 0
    deck = cokmap.read_deck(path)
    options = [] if deck.result_files else ["--report", str(run.directory / "report.txt")]
    if not deck.result_files:
        (run.directory / "report.txt").write_bytes(run.stdout)
    # The rasters are compared, also of a deck the check rejects: without the guard.
    done = subprocess.run([command("cokmap-map"), "-q", "--no-pictures", "--no-check", "--crs",
                           "EPSG:28992", *options, "deck.dat"], cwd=run.directory,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    result = cokmap.estimate(deck)
    mine = gdal.Open(result.to_geotiff(tmp_path / "mine.tif", crs="EPSG:28992"))
    theirs = gdal.Open(str(run.directory / "cokmap.tif"))
    assert mine.RasterCount == theirs.RasterCount
    assert (mine.RasterXSize, mine.RasterYSize) == (theirs.RasterXSize, theirs.RasterYSize)
    assert mine.GetGeoTransform() == theirs.GetGeoTransform()
    assert mine.GetSpatialRef().IsSame(theirs.GetSpatialRef())
    printed = np.vectorize(lambda v: float(cokmap._cokmap.printed_field(v, 10)))
    for b in range(1, mine.RasterCount + 1):
        a, t = mine.GetRasterBand(b), theirs.GetRasterBand(b)
        assert a.GetDescription() == t.GetDescription()
        assert a.GetNoDataValue() == t.GetNoDataValue()
        assert a.DataType == t.DataType == gdal.GDT_Float32
        full, shown = a.ReadAsArray(), t.ReadAsArray()
        nodata = shown == t.GetNoDataValue()
        assert np.array_equal(full == a.GetNoDataValue(), nodata)
        # cokmap-map reads the printed fields; the module's raster holds the
        # values they were printed from.
        assert np.array_equal(np.float32(printed(full[~nodata])), shown[~nodata])


def test_xarray_dataset():
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat").replace(names=["zn", "cu", "pb"])
    result = cokmap.estimate(deck)
    ds = result.to_xarray()
    assert ds["estimate"].dims == ("variable", "y", "x")
    assert ds["total_variance"].dims == ("y", "x")
    assert list(ds["variable"].values) == ["zn", "cu", "pb"]
    assert same_bits(ds["x"].values, result.x) and same_bits(ds["y"].values, result.y)
    for name in ("estimate", "variance", "system_variance", "total_variance"):
        assert same_bits(ds[name].values, getattr(result, name))
    # Selecting by coordinates gives the node's values.
    node = ds.sel(variable="cu", x=result.x[40], y=result.y[50])
    assert same_bits(node["estimate"].values, result.estimate[1, 50, 40])
