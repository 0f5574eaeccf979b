"""Samples and targets as Python users hold them: DataFrames, GeoDataFrames,
masked arrays, broadcast coordinates and xarray templates."""

import warnings

import numpy as np
import pandas as pd
import pytest

import cokmap
from conftest import EXAMPLES, same_bits

gpd = pytest.importorskip("geopandas")
xr = pytest.importorskip("xarray")

MEUSE = pd.read_csv(EXAMPLES / "meuse.csv")


def quiet(make, *args, **options):
    """A deck of the deck maker, its analysis warnings left out."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return make(*args, **options)


@pytest.fixture(scope="module")
def frame():
    logs = np.log(MEUSE[["zinc", "copper"]])
    return gpd.GeoDataFrame(logs, geometry=gpd.points_from_xy(MEUSE.x, MEUSE.y),
                            crs="EPSG:28992")


@pytest.fixture(scope="module")
def deck(frame):
    return quiet(cokmap.Deck.from_frame, frame, cell=80)


def test_a_geodataframe_is_the_deck_of_its_arrays(frame, deck, tmp_path):
    arrays = quiet(cokmap.Deck.from_samples, MEUSE.x, MEUSE.y,
                   np.log(MEUSE[["zinc", "copper"]].to_numpy()), ["zinc", "copper"], cell=80)
    assert deck == arrays and deck.names == ("zinc", "copper")
    assert deck.crs == "EPSG:28992" and arrays.crs is None
    # A DataFrame with coordinate columns, and vars naming the columns.
    plain = pd.DataFrame({"east": MEUSE.x, "north": MEUSE.y, "zinc": frame.zinc,
                          "copper": frame.copper, "label": "s"})
    assert quiet(cokmap.Deck.from_frame, plain, ["zinc", "copper"], x="east", y="north",
                 cell=80) == deck
    # The CRS goes through the deck file, as cokmap-deck records it.
    assert cokmap.read_deck(deck.write(tmp_path / "deck.dat")).crs == "EPSG:28992"


def test_missing_values_nan_na_and_masks(tmp_path):
    x, y = MEUSE.x.to_numpy(), MEUSE.y.to_numpy()
    values = np.log(MEUSE[["zinc", "copper"]].to_numpy())
    gaps = np.zeros(values.shape, bool)
    gaps[::7, 1] = True
    with_nan = np.where(gaps, np.nan, values)
    expected = quiet(cokmap.Deck.from_samples, x, y, with_nan, ["zinc", "copper"], cell=80)
    assert expected.undersampled
    masked = np.ma.masked_array(values, mask=gaps)
    assert quiet(cokmap.Deck.from_samples, x, y, masked, ["zinc", "copper"], cell=80) == expected
    nullable = pd.DataFrame({"x": x, "y": y, "zinc": values[:, 0],
                             "copper": pd.array(with_nan[:, 1], dtype="Float64")})
    assert quiet(cokmap.Deck.from_frame, nullable, cell=80) == expected
    # A masked coordinate is no coordinate.
    with pytest.raises(cokmap.InputError, match="masked at index 3"):
        cokmap.Deck.from_samples(np.ma.masked_array(x, mask=np.arange(x.size) == 3), y, values)


def test_frame_errors_name_the_frame_rows_and_columns(frame):
    shifted = frame.set_index(frame.index + 100)
    bad = shifted.copy()
    bad.loc[105, "geometry"] = None
    cases = [
        (lambda: cokmap.Deck.from_frame(bad), cokmap.InputError, "empty at row 105"),
        (lambda: cokmap.Deck.from_frame(pd.DataFrame({"a": [1.0]})), cokmap.InputError,
         "x= and y="),
        (lambda: cokmap.Deck.from_frame(shifted, ["lead"]), cokmap.InputError, "no column 'lead'"),
        (lambda: cokmap.Deck.from_frame(shifted.assign(flag=True), ["zinc", "flag"]),
         cokmap.InputTypeError, "'flag': expects numbers, got booleans"),
        (lambda: cokmap.Deck.from_frame(
            pd.DataFrame({"x": [1.0, np.inf], "y": [1.0, 2.0], "v": [1.0, 2.0]}, index=[7, 9])),
         cokmap.InputError, "column 'x' is not a finite number at row 9"),
        (lambda: cokmap.Deck.from_frame(np.ones((3, 3))), cokmap.InputTypeError, "DataFrame"),
    ]
    # The deck maker's words, with the frame's rows and keywords.
    twice = pd.DataFrame({"x": [1.0, 1, 5, 9, 3], "y": [1.0, 1, 4, 2, 8], "v": [1.0, 2, 3, 4, 5]},
                         index=[10, 11, 12, 13, 14])
    cases.append((lambda: cokmap.Deck.from_frame(twice), cokmap.InputError,
                  r"row 10 \(1\) row 11 \(2\)(.|\n)*duplicates='?mean"))
    for call, kind, message in cases:
        with pytest.raises(kind, match=message) as caught:
            call()
        assert "--" not in str(caught.value) and "/cokmap-" not in str(caught.value)


def test_broadcast_coordinates_and_axes_are_the_points_they_make(deck):
    xs = np.linspace(179000, 181000, 7)
    ys = np.linspace(330000, 333000, 4)
    gx, gy = np.meshgrid(xs, ys)
    points = cokmap.estimate_at(deck, gx, gy)
    axes = cokmap.estimate_at(deck, xs, ys)
    broadcast = cokmap.estimate_at(deck, xs[None, :], ys[:, None])
    for result in (axes, broadcast):
        assert result.estimate.shape == (2, 4, 7) and result.total_variance.shape == (4, 7)
        for name in ("estimate", "variance", "system_variance", "total_variance", "neighbours"):
            assert same_bits(getattr(result, name), getattr(points, name)), name
    # A scalar y broadcasts against x: one row.
    row = cokmap.estimate_at(deck, xs, ys[2])
    assert same_bits(row.estimate, points.estimate[:, 2, :])
    # Axes come back as a raster: y and x dimensions, their coordinates.
    ds = axes.to_xarray()
    assert ds["estimate"].dims == ("variable", "y", "x")
    assert np.array_equal(ds.x.values, xs) and np.array_equal(ds.y.values, ys)


def test_an_xarray_template_is_estimated_as_the_grid(deck):
    grid = cokmap.estimate(deck)
    template = grid.to_xarray()
    for target in (template, template["estimate"], template.isel(y=slice(None, None, -1))):
        at = cokmap.estimate_at(deck, target)
        flip = slice(None) if target.y.values[0] == grid.y[0] else slice(None, None, -1)
        assert same_bits(at.estimate, grid.estimate[:, flip])
        assert same_bits(at.total_variance, grid.total_variance[flip])
        assert at.crs == "EPSG:28992"
        ds = at.to_xarray()
        assert np.array_equal(ds.x.values, target.x.values)
        assert same_bits(ds["estimate"].values, at.estimate)
    # A template's crs attribute, without a spatial_ref, is its CRS.
    bare = xr.DataArray(np.zeros((2, 3)), coords={"y": [333000.0, 332000], "x": [1e5, 2e5, 3e5]},
                        dims=("y", "x"), attrs={"crs": "EPSG:4326"})
    assert cokmap.estimate_at(deck.replace(crs=None), bare).crs == "EPSG:4326"
    with pytest.raises(cokmap.InputError, match="not the deck's"):
        cokmap.estimate_at(deck, bare)
    assert cokmap.Grid.from_template(template) == deck.grid


def test_a_geodataframe_of_points_gets_its_results_as_columns(deck, frame):
    held_out = frame.iloc[::10]
    result = cokmap.estimate_at(deck, held_out)
    arrays = cokmap.estimate_at(deck, held_out.geometry.x, held_out.geometry.y)
    out = result.to_frame()
    assert isinstance(out, gpd.GeoDataFrame) and out.crs == frame.crs
    assert list(out.index) == list(held_out.index)
    assert list(out.columns[:3]) == ["zinc", "copper", "geometry"]
    assert same_bits(out["copper_estimate"], arrays.estimate[1])
    assert same_bits(out["zinc_variance"], arrays.variance[0])
    assert same_bits(out["total_variance"], arrays.total_variance)
    assert np.array_equal(out["neighbours"], arrays.neighbours)
    # Targets in another CRS are refused, not estimated as if in the deck's.
    with pytest.raises(cokmap.InputError, match="not the deck's"):
        cokmap.estimate_at(deck, held_out.to_crs("EPSG:4326"))
    assert cokmap.estimate_at(deck, held_out.set_crs(
        pytest.importorskip("pyproj").CRS.from_epsg(28992).to_wkt(), allow_override=True)).crs
        # Arrays of points give a plain table with their coordinates.
    table = arrays.to_frame()
    assert list(table.columns[:3]) == ["x", "y", "zinc_estimate"] and len(table) == len(held_out)
