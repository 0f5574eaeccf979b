"""The deck maker from Python: the command's own parser and job on arrays,
its progress, its variograms as data, and the rules the package takes from
the library (labels, bands, missing samples, the raster's writing)."""

import csv
import io
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import cokmap
from cokmap import _cokmap
from conftest import EXAMPLES, SOURCE, command

MEUSE = EXAMPLES / "meuse.csv"


def meuse_columns(*names):
    """x, y and the columns of the Meuse samples as the CSV holds them, NA as NaN."""
    with open(MEUSE, newline="") as f:
        rows = list(csv.DictReader(f))
    number = lambda text: math.nan if text == "NA" else float(text)
    x = np.array([float(r["x"]) for r in rows])
    y = np.array([float(r["y"]) for r in rows])
    return x, y, np.array([[number(r[n]) for n in names] for r in rows])


def deck_command(tmp_path, variables, *arguments):
    """The deck, its picture and its variograms' CSV as cokmap-deck makes them."""
    made, picture, table = tmp_path / "deck.dat", tmp_path / "command.png", tmp_path / "v.csv"
    done = subprocess.run([command("cokmap-deck"), "-q", "--vars", ",".join(variables), "--x",
                           "x", "--y", "y", "--plot", str(picture), "--variograms", str(table),
                           *arguments, str(MEUSE), str(made)], capture_output=True, text=True)
    # 1: the deck is written, the analysis of independent fits has findings.
    assert done.returncode in (0, 1) and made.exists(), done.stderr
    return cokmap.read_deck(made), picture.read_bytes(), table.read_text()


# Each row: keyword arguments and the same options on the command line.
OPTIONS = [
    ({"cell": 50}, ["--cell", "50"]),
    ({"cell": (40, 30), "model": "Gau", "cutoff": 1200, "width": 100.5},
     ["--cell", "40,30", "--model", "Gau", "--cutoff", "1200", "--width", "100.5"]),
    ({"cell": 50, "subsample": 90, "seed": 7}, ["--cell", "50", "--subsample", "90", "--seed", "7"]),
    ({"cell": 50, "directions": 4, "anisotropy": "auto"},
     ["--cell", "50", "--directions", "4", "--anisotropy", "auto"]),
    ({"cell": 50, "independent": True, "model": ["Sph", "Gau"]},
     ["--cell", "50", "--independent", "--model", "Sph,Gau"]),
    ({"cell": 50, "range_fit": "joint", "influence": 700, "nodata": (113, -1)},
     ["--cell", "50", "--range-fit", "joint", "--influence", "700", "--nodata", "113,-1"]),
]


@pytest.mark.parametrize("options, arguments", OPTIONS,
                         ids=["cell", "model and bins", "subsample", "directions", "independent",
                              "range fit"])
def test_samples_as_arrays_make_the_commands_deck_and_picture(options, arguments, tmp_path):
    # The samples go over as arrays, the options through the command's
    # parser: the same deck and, its title naming the same source, the same
    # picture to the byte. Organic matter misses two values: undersampled.
    expected, picture, _ = deck_command(tmp_path, ["zinc", "om"], *arguments)
    x, y, values = meuse_columns("zinc", "om")
    plot = tmp_path / "module.png"
    with _no_warning_check():
        deck = cokmap.Deck.from_samples(x, y, values, names=["zinc", "om"], source=str(MEUSE),
                                        plot=plot, **options)
    assert deck == expected and deck.undersampled
    assert deck.names == ("zinc", "om")
    assert plot.read_bytes() == picture


class _no_warning_check:
    """The analysis of independent fits may warn; the tests above do not
    judge the warnings."""

    def __enter__(self):
        import warnings
        self._catch = warnings.catch_warnings()
        self._catch.__enter__()
        warnings.simplefilter("ignore")

    def __exit__(self, *exc):
        self._catch.__exit__(*exc)


@pytest.mark.parametrize("options, error, words", [
    ({"max_pairs": 1000}, ValueError, ["max_pairs=", "subsample=", "more than the limit of 1000"]),
    ({"subsample": 1}, ValueError, ['subsample: "1" is not a whole number of at least 2']),
    ({"range_fit": "best"}, ValueError, ['range_fit: "best" is not first, joint or scaled']),
    ({"duplicates": "all"}, ValueError, ['duplicates: "all"']),
    ({"cell": float("inf")}, ValueError, ["cell:"]),
    ({"subsample": 2.5}, TypeError, ["subsample: expects a whole number"]),
    ({"crs": 28992}, TypeError, ["crs: expects a string"]),
    ({"max_pair": 10}, TypeError, ["unknown deck maker option(s): ['max_pair']"]),
    ({"progress": "yes"}, TypeError, ["progress: expects a callable or True"]),
])
def test_bad_options_are_named_by_their_keywords(options, error, words):
    x, y, values = meuse_columns("zinc")
    with pytest.raises(error) as caught:
        cokmap.Deck.from_samples(x, y, values, **options)
    for word in words:
        assert word in str(caught.value)
    assert "--" not in str(caught.value)


def test_a_sample_is_named_by_its_index():
    x, y, values = meuse_columns("zinc")
    x[5], y[5] = 0, 0
    with pytest.raises(ValueError, match=r"^samples, sample 5: a sample at X = 0, Y = 0"):
        cokmap.Deck.from_samples(x, y, values)


@pytest.mark.parametrize("options, sweeps, used", [({}, 1, 155), ({"directions": 4}, 2, 155),
                                                    ({"subsample": 60}, 1, 60)])
def test_progress_counts_the_pairs_of_every_sweep(options, sweeps, used):
    x, y, values = meuse_columns("zinc", "copper")
    seen = []
    cokmap.Deck.from_samples(x, y, values, progress=lambda done, count: seen.append((done, count)),
                             **options)
    total = sweeps * used * (used - 1) // 2
    assert seen[-1] == (total, total)
    assert all(count == total and done <= count for done, count in seen)


@pytest.mark.parametrize("tqdm", [True, False], ids=["tqdm", "without tqdm"])
def test_progress_true_shows_a_bar(tqdm, capsys, monkeypatch):
    if tqdm:
        pytest.importorskip("tqdm")
    else:
        monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    x, y, values = meuse_columns("zinc")
    cokmap.Deck.from_samples(x, y, values, progress=True)
    bar = capsys.readouterr().err
    assert "variograms" in bar and "100%" in bar


KINDS = {"direct": lambda a, b: a, "pair sum": lambda a, b: f"{a}+{b}",
         "cross": lambda a, b: f"{a}.{b}"}


@pytest.mark.parametrize("arguments, options", [
    (["--cell", "50"], {"cell": 50}),
    (["--cell", "50", "--directions", "30,120", "--anisotropy", "30,2"],
     {"cell": 50, "directions": [30, 120], "anisotropy": (30, 2)}),
], ids=["omnidirectional", "directional"])
def test_the_variography_is_the_commands_variogram_table(arguments, options, tmp_path):
    pd = pytest.importorskip("pandas")
    _, _, table = deck_command(tmp_path, ["log(zinc)", "log(copper)"], *arguments)
    deck = cokmap.Deck.from_file(MEUSE, ["log(zinc)", "log(copper)"], x="x", y="y", **options)
    bins = deck.variography.bins
    expected = pd.read_csv(io.StringIO(table), float_precision="round_trip")
    # The same rows in the same order, every number to the bit.
    names = [KINDS[k](a, b) for k, a, b in zip(bins["kind"], bins["first"], bins["second"])]
    assert names == list(expected["variogram"])
    assert list(bins["pairs"]) == list(expected["np"])
    for ours, theirs in (("distance", "dist"), ("semivariance", "gamma"), ("fitted", "fitted"),
                         ("direction", "direction"), ("alpha", "alpha")):
        assert np.array_equal(bins[ours].to_numpy(), expected[theirs].to_numpy(), equal_nan=True)
    models = deck.variography.models.set_index(["kind", "first", "second"])
    for k, name in enumerate(deck.names):
        model = models.loc[("direct", name, name)]
        assert model["model"] == "Sph"
        assert np.float32(model["sill"]) == pytest.approx(deck.variograms[k].sill, rel=1e-6)
    assert deck.variography.coregionalization and deck.variography.range == pytest.approx(
        models.loc[("cross", "log(zinc)", "log(copper)"), "range"])


@pytest.mark.parametrize("pair_sums", [False, True], ids=["crosses", "pair sums"])
def test_plot_draws_each_variogram_with_its_model(pair_sums, tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib
    matplotlib.use("Agg")
    names = ["log(zinc)", "log(copper)", "log(lead)"]
    deck = cokmap.Deck.from_file(MEUSE, names, x="x", y="y", cell=50)
    figure = deck.variography.plot(pair_sums=pair_sums)
    drawn = [ax for ax in figure.axes if ax.axison]
    assert len(drawn) == 6  # the directs and the three pairs, below the diagonal
    bins = deck.variography.bins
    for ax in drawn:
        title = ax.get_title().splitlines()[0]
        dots, line = ax.lines
        if "+" in title or "." in title:
            first, second = title.split("+" if pair_sums else ".")
            kind = "pair sum" if pair_sums else "cross"
        else:
            first = second = title
            kind = "direct"
        rows = bins[(bins["kind"] == kind) & (bins["first"] == first) & (bins["second"] == second)]
        assert np.array_equal(dots.get_xdata(), rows["distance"].to_numpy())
        assert np.array_equal(dots.get_ydata(), rows["semivariance"].to_numpy())
        assert np.interp(rows["distance"], line.get_xdata(), line.get_ydata()) == pytest.approx(
            rows["fitted"].to_numpy(), rel=1e-2)
    figure.savefig(tmp_path / "variograms.png")


def test_a_read_deck_has_no_variography():
    assert cokmap.read_deck(EXAMPLES / "meuse.dat").variography is None


@pytest.mark.parametrize("switch, stored, values", [
    (1, [0.0, -0.0, 2.5], [math.nan, math.nan, 2.5]),  # undersampled: a zero is missing
    (0, [0.0, -0.0, 2.5], [0.0, -0.0, 2.5]),             # else a zero is a zero
])
def test_a_missing_sample_is_the_librarys_rule(switch, stored, values, tmp_path):
    text = (f"{switch} 1 1 1\n3 2 20 20 10 10\n1 1 0 1 100 0 1 100\n"
            + "".join(f"{v!r} {k + 2} {k + 1}\n" for k, v in enumerate(stored)) + "0 0 0\n")
    path = tmp_path / "deck.dat"
    path.write_text(text)
    deck = cokmap.read_deck(path)
    assert np.array_equal(deck.values[:, 0], np.array(values, dtype=np.float32), equal_nan=True)
    assert cokmap.read_deck(deck.write(tmp_path / "again.dat")) == deck
    if switch == 0:
        with pytest.raises(ValueError, match="undersampled"):
            _cokmap.deck_text(dict(deck._tables(), values=np.full((3, 1), np.nan, np.float32)),
                              [""])


@pytest.mark.parametrize("names, with_variances, bands", [
    (["", ""], True, ["estimate 1", "estimate 2", "variance 1", "variance 2", "total variance"]),
    (["zinc", ""], False, ["estimate zinc", "estimate 2", "total variance"]),
])
def test_labels_and_bands_come_from_the_library(names, with_variances, bands):
    assert _cokmap.band_descriptions(names, with_variances) == bands
    assert [_cokmap.variable_label(names, k) for k in (1, 2)] == [
        names[0] or "variable 1", "variable 2"]


def test_a_geotiff_is_written_where_asked_and_replaces_one_there(tmp_path):
    gdal = pytest.importorskip("osgeo.gdal")
    result = cokmap.estimate(cokmap.read_deck(EXAMPLES / "meuse.dat"), threads=2)
    target = tmp_path / "maps" / "meuse result.tif"
    target.parent.mkdir()
    for _ in range(2):
        assert result.to_geotiff(target) == str(target)
    assert sorted(p.name for p in target.parent.iterdir()) == ["meuse result.tif"]
    raster = gdal.Open(str(target))
    assert [raster.GetRasterBand(b + 1).GetDescription() for b in range(raster.RasterCount)] == \
        result.band_descriptions()
    with pytest.raises(OSError, match="cannot write"):
        result.to_geotiff(tmp_path / "nowhere" / "meuse.tif")


def test_the_package_runs_in_the_interpreter_it_was_built_for():
    built_for = os.environ.get("COKMAP_PYTHON")
    if built_for is None:
        pytest.skip("run outside ctest: no interpreter named")
    assert os.path.realpath(sys.executable) == os.path.realpath(built_for)
    assert cokmap.__version__ == (SOURCE / "VERSION").read_text().strip()
