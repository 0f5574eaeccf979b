"""to_geotiff() and to_xarray(), against cokmap-map and the arrays."""

import subprocess

import numpy as np
import pytest
from osgeo import gdal

import cokmap
from conftest import EXAMPLES, RUNS, SOURCE, command, deck_id, field, same_bits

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


def test_no_sample_among_the_neighbours_is_the_map_command_nodata(run_program, tmp_path):
    # Variable 2 is sampled in one corner only: at 15 of the 36 nodes none
    # of the kept neighbours has it. The program prints numbers there; the
    # map command's raster has nodata, and the module's arrays NaN, at
    # exactly those cells of variable 2's bands and the total variance.
    run = run_program(SOURCE / "tests" / "data" / "guard" / "heterotopic.dat")
    assert run.status == 0
    done = subprocess.run([command("cokmap-map"), "--no-pictures", "deck.dat"],
                          cwd=run.directory, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "15 nodes where variable 2 has no sample among the neighbours (nodata)" in done.stdout
    theirs = gdal.Open(str(run.directory / "cokmap.tif"))
    nodata = [theirs.GetRasterBand(b).ReadAsArray() == theirs.GetRasterBand(b).GetNoDataValue()
              for b in range(1, theirs.RasterCount + 1)]
    deck = cokmap.read_deck(run.directory / "deck.dat")
    assert deck.undersampled and deck.result_files
    result = cokmap.estimate(deck)
    assert result.estimated.all()
    assert result.unsampled_nodes == (0, 15)
    lacking = result.unsampled != 0
    assert np.array_equal(lacking, nodata[1])
    assert not nodata[0].any() and not nodata[2].any()
    for band, array in enumerate([result.estimate[0], result.estimate[1], result.variance[0],
                                  result.variance[1], result.total_variance]):
        assert np.array_equal(np.isnan(array), nodata[band]), band
    assert np.isnan(result.system_variance[1][lacking]).all()
    assert not np.isnan(result.system_variance[0]).any()
    # The other nodes are the program's numbers, as printed.
    contor = run.file("CONTOR.DAT").decode().splitlines()
    assert len(contor) == 36
    for line in contor:
        i, j = int(line[:5]) - 1, int(line[5:10]) - 1
        if not lacking[i, j]:
            assert line[10:] == "".join(field(v) for v in
                                        [*result.estimate[:, i, j], result.total_variance[i, j]])
    # At points on the nodes, and in the module's raster, the same.
    xx, yy = np.meshgrid(result.x, result.y)
    at = cokmap.estimate_at(deck, xx, yy)
    assert np.array_equal(at.unsampled, result.unsampled)
    assert same_bits(at.estimate, result.estimate) and same_bits(at.total_variance,
                                                                 result.total_variance)
    mine = gdal.Open(result.to_geotiff(tmp_path / "mine.tif"))
    for b in range(1, mine.RasterCount + 1):
        band = mine.GetRasterBand(b)
        assert np.array_equal(band.ReadAsArray() == band.GetNoDataValue(), nodata[b - 1]), b
