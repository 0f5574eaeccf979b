"""The CRS of a deck carried to its results: to_xarray's spatial_ref as
rioxarray writes it, and to_geotiff's default."""

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, same_bits

pyproj = pytest.importorskip("pyproj")
rasterio = pytest.importorskip("rasterio")
rioxarray = pytest.importorskip("rioxarray")


@pytest.fixture(scope="module")
def result():
    return cokmap.estimate(cokmap.read_deck(EXAMPLES / "meuse.dat").replace(crs="EPSG:28992"))


def test_to_xarray_carries_the_crs_as_rioxarray_and_the_geotiff_see_it(result, tmp_path):
    ds = result.to_xarray()
    # The coordinate rioxarray writes of the CRS and the raster's place.
    plain = cokmap.estimate(result.deck.replace(crs=None)).to_xarray()
    theirs = plain.rio.write_crs("EPSG:28992").rio.write_transform(ds.rio.transform())
    assert ds["spatial_ref"].attrs == theirs["spatial_ref"].attrs
    ref = ds["spatial_ref"].attrs
    assert ref["crs_wkt"] == ref["spatial_ref"] and "Amersfoort / RD New" in ref["crs_wkt"]
    assert all(ds[name].encoding["grid_mapping"] == "spatial_ref" for name in ds.data_vars)
    assert ds.rio.crs.to_epsg() == 28992
    # The raster of to_geotiff, its CRS by default the deck's: the same
    # georeferencing as rioxarray reads from the dataset.
    with rasterio.open(result.to_geotiff(tmp_path / "meuse.tif")) as tif:
        assert tif.crs.to_epsg() == 28992
        assert tif.transform == ds.rio.transform()
        assert ref["GeoTransform"] == " ".join(repr(float(v)) for v in tif.transform.to_gdal())
        assert same_bits(tif.read(1), np.nan_to_num(result.estimate[0], nan=tif.nodata))
    # rioxarray writes the dataset's own raster at the same place.
    ds["total_variance"].rio.to_raster(tmp_path / "total.tif")
    with rasterio.open(tmp_path / "total.tif") as tif:
        assert tif.crs.to_epsg() == 28992 and tif.transform == ds.rio.transform()
        assert same_bits(tif.read(1), ds["total_variance"].values)


def test_crs_objects_are_taken_and_no_crs_writes_no_spatial_ref(result, tmp_path):
    deck = result.deck
    assert deck.replace(crs=pyproj.CRS.from_epsg(28992)).crs == "EPSG:28992"
    local = pyproj.CRS.from_proj4("+proj=tmerc +lat_0=52 +lon_0=5 +k=1 +x_0=0 +y_0=0 +ellps=GRS80")
    assert deck.replace(crs=local).crs == local.to_wkt()
    with rasterio.open(result.to_geotiff(tmp_path / "a.tif", crs=rasterio.crs.CRS.from_epsg(
            28992))) as tif:
        assert tif.crs.to_epsg() == 28992
    bare = cokmap.estimate(deck.replace(crs=None))
    assert bare.crs is None and "spatial_ref" not in bare.to_xarray().coords
    with pytest.raises(cokmap.InputError, match="no CRS GDAL reads"):
        cokmap.estimate(deck.replace(crs="EPSG:nonsense")).to_xarray()
