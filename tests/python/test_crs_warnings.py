"""to_geotiff says when the CRS does not fit the data, as cokmap-map does."""

import warnings

import pytest

import cokmap
from conftest import EXAMPLES


def test_a_crs_that_puts_the_map_elsewhere_is_warned_of(tmp_path):
    result = cokmap.estimate(cokmap.read_deck(EXAMPLES / "meuse.dat"))
    # Meuse's Dutch grid coordinates under the Swiss grid lie in France.
    with pytest.warns(UserWarning, match="outside its area of use .Liechtenstein; Switzerland"):
        result.to_geotiff(tmp_path / "swiss.tif", crs="EPSG:21781")
    with pytest.warns(UserWarning, match="cannot be degrees"):
        result.to_geotiff(tmp_path / "degrees.tif", crs="EPSG:4326")
    # Their own CRS draws no word.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result.to_geotiff(tmp_path / "dutch.tif", crs="EPSG:28992")
    assert (tmp_path / "dutch.tif").exists()
