"""The provider's four algorithms through processing.run, in QGIS started
headless, on the Meuse samples: each equals what the module and the
companions give."""

import csv
import subprocess
import time

import numpy as np
import pytest

from conftest import EXAMPLES, command, require_qgis, same_bits

require_qgis()

import cokmap  # noqa: E402
import processing  # noqa: E402
from qgis.core import (QgsFeature, QgsGeometry, QgsPointXY,  # noqa: E402
                       QgsProcessingException, QgsProcessingFeedback, QgsRasterLayer,
                       QgsSingleBandPseudoColorRenderer, QgsVectorLayer)
from osgeo import gdal  # noqa: E402

gdal.UseExceptions()

MEUSE_VARIABLES = {"FIELDS": ["zinc", "copper"], "LOGARITHM": True, "CELL": 40}


def layer(gpkg):
    return f"{gpkg}|layername=meuse"


@pytest.fixture(scope="module")
def deck_path(qgis_app, meuse_gpkg, tmp_path_factory):
    out = tmp_path_factory.mktemp("deck")
    results = processing.run("cokmap:makedeck", {
        "INPUT": layer(meuse_gpkg), **MEUSE_VARIABLES, "OUTPUT": str(out / "meuse.dat"),
        "PICTURE": str(out / "variograms.png")})
    assert results["CRS"] == "EPSG:28992"
    assert (out / "variograms.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "lmc-valid" in results["FINDINGS"] and results["WARNINGS"] == 0
    return results["OUTPUT"]


def test_the_deck_is_the_deck_makers_of_the_same_samples(deck_path):
    expected = cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["log(zinc)", "log(copper)"],
                                     x="x", y="y", cell=40)
    made = cokmap.read_deck(deck_path)
    assert made == expected  # every table to the bit
    assert made.names == ("ln_zinc", "ln_copper")


def test_expressions_are_variables_as_the_deck_maker_takes_them(qgis_app, meuse_gpkg, tmp_path):
    results = processing.run("cokmap:makedeck", {
        "INPUT": layer(meuse_gpkg), "FIELDS": ["zinc"], "LOGARITHM": True,
        "EXPRESSIONS": 'lncu = ln("copper")\n\nlnpb = ln("lead")', "CELL": 40,
        "OUTPUT": str(tmp_path / "deck.dat")})
    made = cokmap.read_deck(results["OUTPUT"])
    assert made.names == ("ln_zinc", "lncu", "lnpb")
    assert made == cokmap.Deck.from_file(EXAMPLES / "meuse.csv",
                                         ["log(zinc)", "log(copper)", "log(lead)"], x="x",
                                         y="y", cell=40)


# The neighbourhood's parameters and the module's keywords they stand for.
NEIGHBOURHOODS = {
    "the deck's rule": ({}, {}),
    "per variable": ({"PER_VARIABLE": 6, "MAX_DISTANCE": 900, "MIN_POINTS": 2},
                     {"per_variable": 6, "max_distance": 900, "min_points": 2}),
}


@pytest.mark.parametrize("grid,neighbourhood", [
    ({}, "the deck's rule"), ({"CELL": 100}, "the deck's rule"),
    ({"EXTENT": "179000,180000,330000,331500 [EPSG:28992]", "CELL": 25}, "the deck's rule"),
    ({"CELL": 100}, "per variable")],
    ids=["the deck's grid", "another cell", "another extent and cell", "per variable"])
def test_the_raster_is_the_modules_estimate_to_the_bit(deck_path, grid, neighbourhood, tmp_path):
    parameters, keywords = NEIGHBOURHOODS[neighbourhood]
    results = processing.run("cokmap:cokriging", {
        "DECK": deck_path, "CRS": "EPSG:28992", **grid, **parameters,
        "OUTPUT": str(tmp_path / "map.tif")})
    deck = cokmap.read_deck(deck_path)
    if grid:
        g = deck.grid
        x0, y0 = g.max_x - g.columns * g.increment_x, g.max_y - g.rows * g.increment_y
        x1, y1 = g.max_x, g.max_y
        if "EXTENT" in grid:
            x0, x1, y0, y1 = 179000, 180000, 330000, 331500
        cell = grid["CELL"]
        columns, rows = int(np.ceil((x1 - x0) / cell)), int(np.ceil((y1 - y0) / cell))
        deck = deck.replace(grid=cokmap.Grid(rows, columns, y0 + rows * cell, x0 + columns * cell,
                                             cell, cell))
    expected = cokmap.estimate(deck, **keywords)
    raster = gdal.Open(results["OUTPUT"])
    bands = [raster.GetRasterBand(b + 1) for b in range(raster.RasterCount)]
    assert [b.GetDescription() for b in bands] == expected.band_descriptions()
    assert results["BANDS"].split("\n") == expected.band_descriptions()
    wanted = list(expected.estimate) + list(expected.variance) + [expected.total_variance]
    for band, values in zip(bands, wanted):
        got = band.ReadAsArray()
        nodata = np.float32(band.GetNoDataValue())
        assert same_bits(np.where(got == nodata, np.nan, got)[~np.isnan(values)],
                         values[~np.isnan(values)])
        assert np.array_equal(got == nodata, np.isnan(values))
    dx, dy = deck.grid.increment_x, deck.grid.increment_y
    x, y = expected.x, expected.y
    assert raster.GetGeoTransform() == pytest.approx(
        (x[0] - dx / 2, dx, 0, y[0] + dy / 2, 0, -dy), abs=1e-3)
    assert (raster.RasterXSize, raster.RasterYSize) == (deck.grid.columns, deck.grid.rows)
    srs = raster.GetSpatialRef()
    assert (srs.GetAuthorityName(None), srs.GetAuthorityCode(None)) == ("EPSG", "28992")
    assert results["ESTIMATED"] == np.count_nonzero(expected.estimated)


def test_the_raster_is_styled_as_a_continuous_ramp(deck_path, tmp_path):
    from cokmap_provider.style import style_estimate
    out = processing.run("cokmap:cokriging", {"DECK": deck_path, "CRS": "EPSG:28992",
                                              "OUTPUT": str(tmp_path / "map.tif")})["OUTPUT"]
    raster = QgsRasterLayer(out, "map")
    style_estimate(raster)
    renderer = raster.renderer()
    assert isinstance(renderer, QgsSingleBandPseudoColorRenderer) and renderer.band() == 1
    first = cokmap.estimate(cokmap.read_deck(deck_path)).estimate[0]
    assert renderer.classificationMin() == pytest.approx(np.nanmin(first), rel=1e-6)
    assert renderer.classificationMax() == pytest.approx(np.nanmax(first), rel=1e-6)
    # The skipped nodes are the raster's nodata, which QGIS draws transparent.
    assert raster.dataProvider().sourceHasNoDataValue(1)


def cv_csv(deck_path, tmp_path, *options):
    table = tmp_path / "cv.csv"
    done = subprocess.run([command("cokmap-cv"), "-q", "--no-pictures", *options, "-o",
                           str(table), deck_path], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with open(table, newline="") as f:
        return list(csv.DictReader(f))


@pytest.mark.parametrize("keep_others,neighbourhood", [
    (False, "the deck's rule"), (True, "the deck's rule"), (False, "per variable")],
    ids=["whole points", "keep others", "per variable"])
def test_the_cross_validation_layer_is_cokmap_cvs_table(deck_path, keep_others, neighbourhood,
                                                        tmp_path):
    parameters, keywords = NEIGHBOURHOODS[neighbourhood]
    results = processing.run("cokmap:crossvalidation", {
        "DECK": deck_path, "KEEP_OTHERS": keep_others, "CRS": "EPSG:28992", **parameters,
        "OUTPUT": str(tmp_path / "cv.gpkg")})
    options = [f"--{name.lower().replace('_', '-')}" + f"={value}"
               for name, value in parameters.items()]
    rows = cv_csv(deck_path, tmp_path, *(["--keep-others"] if keep_others else []), *options)
    points = QgsVectorLayer(results["OUTPUT"], "cv", "ogr")
    assert points.crs().authid() == "EPSG:28992"
    features = {f["point"]: f for f in points.getFeatures()}
    deck = cokmap.read_deck(deck_path)
    assert len(features) == len(deck)
    for row in rows:
        feature = features[int(row["point"])]
        name = row["name"]
        point = feature.geometry().asPoint()
        assert (np.float32(point.x()), np.float32(point.y())) == (np.float32(row["x"]),
                                                                  np.float32(row["y"]))
        for column in ("observed", "estimate", "variance", "system_variance"):
            assert np.float32(feature[f"{name}_{column}"]) == np.float32(row[column]), column
        for column in ("error", "standardized_error"):  # doubles, 9 digits in cv.csv
            assert f"{feature[f'{name}_{column}']:.9g}" == row[column], column
        assert feature[f"{name}_neighbours"] == int(row["neighbours"])
    summary = cokmap.cross_validate(deck, keep_others=keep_others, **keywords).summary[0]
    assert results["RMSE"] == summary["root_mean_squared_error"]
    assert results["MSSE"] == summary["mean_squared_standardized_error"]


def check_table(path, tmp_path):
    results = processing.run("cokmap:checkdeck", {"DECK": str(path),
                                                  "OUTPUT": str(tmp_path / "findings.gpkg")})
    table = QgsVectorLayer(results["OUTPUT"], "findings", "ogr")
    return results, [(f["severity"], f["code"], f["message"]) for f in table.getFeatures()]


def test_the_check_is_cokmap_checks_findings_and_verdict(deck_path, tmp_path):
    illegal = cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["zinc", "copper"], x="x", y="y",
                                    independent=True)
    illegal_path = illegal.write(tmp_path / "illegal.dat")
    for path, verdict in ((deck_path, "ok"), (illegal_path, "errors")):
        results, rows = check_table(path, tmp_path)
        report = cokmap.check(path)
        assert rows == [(f.severity, f.code, f.message) for f in report.findings]
        assert results["VERDICT"] == verdict
        assert results["ERRORS"] == len(report.errors) > 0 or verdict == "ok"
    unreadable = tmp_path / "unreadable.dat"
    unreadable.write_text("this is no deck\n")
    results, rows = check_table(unreadable, tmp_path)
    assert results["VERDICT"] == "unreadable"


@pytest.mark.parametrize("change, message", [
    ({"FIELDS": ["zinc", "nosuch"]}, "there is no field 'nosuch'"),
    ({"FIELDS": ["zinc", "landuse"]}, "the field 'landuse' holds"),
    ({"FIELDS": ["zinc", "copper", "lead", "cadmium", "elev", "om"]}, "6 variables given"),
    ({"FIELDS": ["zinc"], "EXPRESSIONS": "lncu = ln(\"copper\""}, "expressions, line 1"),
    ({"FIELDS": ["zinc"], "EXPRESSIONS": "\n ln(\"copper\")"}, "is not NAME = EXPRESSION"),
    ({"FIELDS": ["zinc"], "EXPRESSIONS": "use = \"landuse\""}, "is not a number"),
    ({"FIELDS": ["zinc", "dist"], "LOGARITHM": True}, "has no logarithm"),
    ({"INDEPENDENT": True, "LOGARITHM": False}, "the model is illegal"),
    ({"CUTOFF": 10, "WIDTH": 1e-4}, "cutoff"),
], ids=["missing field", "text field", "six fields", "bad expression", "nameless expression",
        "text expression", "no logarithm", "illegal model", "too many bins"])
def test_the_deck_maker_refuses_with_the_reason_and_writes_nothing(qgis_app, meuse_gpkg, change,
                                                                   message, tmp_path):
    parameters = {"INPUT": layer(meuse_gpkg), **MEUSE_VARIABLES,
                  "OUTPUT": str(tmp_path / "deck.dat")}
    parameters.update(change)
    with pytest.raises(QgsProcessingException) as refused:
        processing.run("cokmap:makedeck", parameters)
    assert message in str(refused.value)
    assert not (tmp_path / "deck.dat").exists()
    if "illegal" in message:  # the findings that make it illegal
        assert "error: lmc-structured" in str(refused.value)


def test_an_unreadable_deck_is_refused_with_the_programs_report(qgis_app, tmp_path):
    bad = tmp_path / "bad.dat"
    bad.write_text("1 2 3\n")
    for algorithm in ("cokmap:cokriging", "cokmap:crossvalidation"):
        with pytest.raises(QgsProcessingException) as refused:
            processing.run(algorithm, {"DECK": str(bad), "OUTPUT": str(tmp_path / "out.tif"
                                       if algorithm == "cokmap:cokriging" else
                                       tmp_path / "out.gpkg")})
        assert "cannot read this deck" in str(refused.value) and "run-time error" in str(
            refused.value)


class CancellingFeedback(QgsProcessingFeedback):
    """Feedback whose user presses Cancel once the run reports progress."""

    def __init__(self):
        super().__init__()
        self.seen = []
        self.cancelled = None
        self.progressChanged.connect(self.report)

    def report(self, percent):
        self.seen.append(percent)
        if self.cancelled is None:
            self.cancelled = time.monotonic()
            self.cancel()


@pytest.mark.parametrize("algorithm, parameters", [
    ("cokmap:cokriging", {"CELL": 1.5, "OUTPUT": "map.tif"}),
    ("cokmap:crossvalidation", {"OUTPUT": "cv.gpkg"}),
], ids=["co-kriging", "cross-validation"])
def test_cancel_stops_a_long_run_within_a_second(qgis_app, deck_path, algorithm, parameters,
                                                 tmp_path):
    deck = cokmap.read_deck(deck_path)
    if algorithm == "cokmap:crossvalidation":  # many samples, so that it runs long
        rng = np.random.default_rng(1)
        n = 40000
        deck = deck.replace(x=rng.uniform(deck.x.min(), deck.x.max(), n),
                            y=rng.uniform(deck.y.min(), deck.y.max(), n),
                            values=deck.values[rng.integers(0, len(deck), n)])
    big = deck.write(tmp_path / "big.dat")
    parameters = {**parameters, "DECK": big, "CRS": "EPSG:28992",
                  "OUTPUT": str(tmp_path / parameters["OUTPUT"])}
    feedback = CancellingFeedback()
    with pytest.raises(QgsProcessingException, match="cancelled"):
        processing.run(algorithm, parameters, feedback=feedback)
    assert feedback.cancelled is not None and time.monotonic() - feedback.cancelled < 1.0
    assert feedback.seen and max(feedback.seen) < 100
    assert not (tmp_path / parameters["OUTPUT"]).exists()


def test_cancel_stops_the_variograms_of_many_points_within_a_second(qgis_app, tmp_path):
    # The deck maker counts nothing: Cancel is met at its next poll.
    rng = np.random.default_rng(2)
    points = QgsVectorLayer("Point?crs=EPSG:28992&field=v:double", "many", "memory")
    features = []
    for x, y, v in zip(rng.uniform(0, 5000, 20000), rng.uniform(0, 5000, 20000),
                       rng.normal(size=20000)):
        feature = QgsFeature(points.fields())
        feature.setGeometry(QgsGeometry.fromPointXY(QgsPointXY(x, y)))
        feature.setAttributes([float(v)])
        features.append(feature)
    points.dataProvider().addFeatures(features)
    cancelled = []

    class Feedback(QgsProcessingFeedback):
        def setProgressText(self, text):  # noqa: N802 - "Variograms and their fit": under way
            super().setProgressText(text)
            if not cancelled:
                cancelled.append(time.monotonic())
                self.cancel()

    feedback = Feedback()
    with pytest.raises(QgsProcessingException, match="cancelled"):
        processing.run("cokmap:makedeck", {"INPUT": points, "FIELDS": ["v"], "CELL": 100,
                                           "OUTPUT": str(tmp_path / "deck.dat")},
                       feedback=feedback)
    assert cancelled and time.monotonic() - cancelled[0] < 1.0
    assert not (tmp_path / "deck.dat").exists()
