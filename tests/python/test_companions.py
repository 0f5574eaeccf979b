"""check(), cross_validate() and the deck maker equal their commands."""

import csv
import json
import re
import subprocess

import numpy as np
import pytest

import cokmap
from conftest import CONFORMANCE, EXAMPLES, RUNS, command, deck_id, every_deck, same_bits

# A grid of millions of nodes takes cokmap-check a minute on its random
# draws; the other decks cover the same findings.
CHECKED = [d for d in every_deck() if cokmap.read_deck(d).grid.rows < 10000]


def finding_json(f):
    d = {"severity": f.severity, "code": f.code, "message": f.message, "advice": f.advice}
    if f.line > 0:
        d["line"] = f.line
    if f.variable > 0:
        d["variable"] = f.variable
    if f.pair is not None:
        d["pair"] = list(f.pair)
    if f.points:
        d["points"] = list(f.points)
    if f.values:
        d["values"] = f.values
    return d


@pytest.mark.parametrize("path", CHECKED, ids=deck_id)
def test_check_equals_cokmap_check_json(path, tmp_path):
    done = subprocess.run([command("cokmap-check"), "--format", "json", str(path)],
                          capture_output=True, text=True)
    report = cokmap.check(path)
    if not report.readable:
        assert done.returncode == 2 and report.read_failure
        return
    expected = json.loads(done.stdout)
    assert [finding_json(f) for f in report.findings] == expected["findings"]
    assert report.ok == (done.returncode == 0)
    # A deck value is checked as its text: the deck's own findings stay.
    deck = cokmap.read_deck(path)
    again = subprocess.run([command("cokmap-check"), "--format", "json",
                            deck.write(tmp_path / "deck.dat")], capture_output=True, text=True)
    assert [finding_json(f) for f in cokmap.check(deck).findings] == json.loads(
        again.stdout)["findings"]


def cokmap_cv(path, tmp_path, *options):
    # The arithmetic is compared, also on decks the check rejects (a
    # covariance block that is not positive definite): without the guard.
    table = tmp_path / "cv.csv"
    done = subprocess.run([command("cokmap-cv"), "-q", "--no-pictures", "--no-check", "--format",
                           "json", "-o", str(table), *options, str(path)], capture_output=True,
                          text=True, env={"COKMAP_THREADS": "3"})
    assert done.returncode == 0, done.stderr
    with open(table, newline="") as f:
        rows = list(csv.DictReader(f))
    return rows, json.loads(done.stdout)


CV_DECKS = [EXAMPLES / "meuse.dat", RUNS / "grid_nv2_undersampled" / "deck.dat",
            RUNS / "grid_nv5_full_row" / "deck.dat"]


@pytest.mark.parametrize("keep_others", [False, True])
@pytest.mark.parametrize("path", CV_DECKS, ids=deck_id)
def test_cross_validate_equals_cv_csv(path, keep_others, tmp_path):
    deck = cokmap.read_deck(path)
    if keep_others and not deck.undersampled and (deck.values == 0).any():
        pytest.skip("a zero value in a deck that is not undersampled")
    rows, summary = cokmap_cv(path, tmp_path, *(["--keep-others"] if keep_others else []))
    cv = cokmap.cross_validate(deck, keep_others=keep_others, threads=2)
    assert len(cv) == len(rows)
    assert list(cv.columns) == list(rows[0].keys())
    for name in ("point", "variable", "neighbours"):
        assert cv.columns[name].tolist() == [int(r[name]) for r in rows]
    for name in ("x", "y", "observed", "estimate", "variance", "system_variance"):
        expected = [np.float32(r[name]) if r[name] else np.nan for r in rows]
        assert same_bits(cv.columns[name], expected), name
    for name in ("error", "standardized_error"):
        expected = np.array([float(r[name]) if r[name] else np.nan for r in rows])
        np.testing.assert_allclose(cv.columns[name], expected, rtol=5e-9, atol=0)
    for mine, theirs in zip(cv.summary, summary["variables"]):
        for key, value in theirs.items():
            if value is None:
                assert np.isnan(mine[key]), key
            else:
                assert mine[key] == pytest.approx(value, rel=1e-15), key


def test_a_point_whose_estimate_faults_raises_what_cokmap_cv_reports(tmp_path):
    path = CONFORMANCE / "fault_gauss_zero_range" / "deck.dat"
    # The check refuses a zero Gaussian range: past it, the run meets the fault.
    done = subprocess.run([command("cokmap-cv"), "-q", "--no-check", "--no-pictures", "-o",
                           str(tmp_path / "cv.csv"), str(path)], capture_output=True, text=True)
    assert done.returncode == 1
    notice, first, *report = done.stderr.splitlines()
    assert notice.startswith("cokmap-cv: --no-check: ")
    point = int(re.match(r"cokmap-cv: point (\d+) ", first).group(1))
    for threads in (1, 3):
        with pytest.raises(cokmap.FaultError) as caught:
            cokmap.cross_validate(cokmap.read_deck(path), threads=threads)
        assert caught.value.index + 1 == point
        # The program's report (a blank line first), in the command's plain lines.
        assert [line for line in caught.value.report.splitlines() if line] == report


def test_standardized_errors_with_the_point_kept_come_from_the_system_variance(tmp_path):
    # Zinc and copper of the Meuse samples, each value left out alone: the
    # program's variance leaves out the point's other value at distance
    # zero, and its errors look ten times too small; the system's variance
    # describes them.
    deck = cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["log(zinc)", "log(copper)"],
                                 x="x", y="y", cell=40)
    cv = cokmap.cross_validate(deck, keep_others=True)
    for k in (1, 2):
        rows = cv.variable == k
        program = np.mean(cv.error[rows] ** 2 / cv.variance[rows])
        system = np.mean(cv.error[rows] ** 2 / cv.system_variance[rows])
        assert program < 0.3
        assert 0.7 < system < 1.2
        assert cv.summary[k - 1]["mean_squared_standardized_error"] == pytest.approx(system)
    whole = cokmap.cross_validate(deck)
    assert same_bits(whole.variance, whole.system_variance)


def test_decks_from_samples_are_the_deck_maker_decks(tmp_path):
    made = tmp_path / "deck.dat"
    done = subprocess.run([command("cokmap-deck"), "-q", "--vars", "log(zinc),log(copper)",
                           "--x", "x", "--y", "y", "--cell", "50", str(EXAMPLES / "meuse.csv"),
                           str(made)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    expected = cokmap.read_deck(made)
    from_file = cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["log(zinc)", "log(copper)"],
                                      x="x", y="y", cell=50)
    assert from_file == expected
    assert from_file.names == ("log(zinc)", "log(copper)")
    with open(EXAMPLES / "meuse.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    x = np.array([float(r["x"]) for r in rows])
    y = np.array([float(r["y"]) for r in rows])
    values = np.log([[float(r["zinc"]), float(r["copper"])] for r in rows])
    from_samples = cokmap.Deck.from_samples(x, y, values, names=["lnzn", "lncu"], cell=50)
    # The same fit from the same numbers, up to the last bit of a logarithm
    # taken in another library.
    assert from_samples.grid == expected.grid
    assert same_bits(from_samples.x, expected.x)
    np.testing.assert_allclose(from_samples.values, expected.values, rtol=1e-6)
    for a, b in zip(from_samples.variograms + from_samples.pairs,
                    expected.variograms + expected.pairs):
        assert a.model == b.model
        np.testing.assert_allclose(a._record()[1:], b._record()[1:], rtol=1e-4)


@pytest.mark.parametrize("options, arguments", [
    ({}, []),
    ({"directions": 4, "anisotropy": "auto"}, ["--directions", "4", "--anisotropy", "auto"]),
    ({"directions": [30, 120], "anisotropy": (30, 2), "plot_pair_sums": True},
     ["--directions", "30,120", "--anisotropy", "30,2", "--plot-pair-sums"]),
], ids=["omnidirectional", "anisotropy fitted", "anisotropy held"])
def test_the_deck_makers_directions_anisotropy_and_picture_are_the_commands(options, arguments,
                                                                            tmp_path):
    made, picture = tmp_path / "deck.dat", tmp_path / "command.png"
    done = subprocess.run([command("cokmap-deck"), "-q", "--vars", "log(zinc),log(copper)",
                           "--x", "x", "--y", "y", "--cell", "50", "--plot", str(picture),
                           *arguments, str(EXAMPLES / "meuse.csv"), str(made)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    plot = tmp_path / "module.png"
    deck = cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["log(zinc)", "log(copper)"], x="x",
                                 y="y", cell=50, plot=plot, **options)
    assert deck == cokmap.read_deck(made)
    assert plot.read_bytes() == picture.read_bytes()


@pytest.mark.parametrize("extent, cell", [((179000, 330000, 180000, 331500), 25),
                                          ((178600.5, 329700, 181400, 333620), (40, 30)),
                                          ((0, 0, 1000, 1000), 1000 / 3)])
def test_a_grid_over_an_extent_is_the_deck_makers(extent, cell):
    made = cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["zinc"], x="x", y="y", extent=extent,
                                 cell=cell)
    assert cokmap.Grid.over(extent, cell) == made.grid
    with pytest.raises(ValueError, match="extent"):
        cokmap.Grid.over((extent[2], extent[1], extent[0], extent[3]), cell)


def test_the_deck_maker_refuses_bad_directions_and_anisotropy():
    for options in ({"directions": [10, 190]}, {"anisotropy": "sideways"},
                    {"anisotropy": (30, -1)}):
        with pytest.raises(ValueError):
            cokmap.Deck.from_file(EXAMPLES / "meuse.csv", ["zinc"], x="x", y="y", **options)


@pytest.mark.parametrize("expression, refused", [
    ("zinc+(SELECT max(x) FROM samples)", '"SELECT" (character 7) is not allowed'),
    ("zinc+length(hex(randomblob(300000000)))", '"length" (character 6) is not a function'),
    ("zinc+BlobToFile(x'41', 'written.txt')", '"BlobToFile" (character 6) is not a function'),
])
def test_an_expression_is_only_arithmetic_of_the_fields(expression, refused, tmp_path,
                                                         monkeypatch):
    monkeypatch.setenv("SPATIALITE_SECURITY", "relaxed")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as caught:
        cokmap.Deck.from_file(EXAMPLES / "meuse.csv", [expression], x="x", y="y")
    assert str(caught.value).startswith("vars: " + expression + ": " + refused)
    assert list(tmp_path.iterdir()) == []


def test_missing_samples_make_an_undersampled_deck():
    rng = np.random.default_rng(5)
    x, y = rng.uniform(0, 1000, 60), rng.uniform(0, 1000, 60)
    values = np.column_stack([x / 100 + rng.normal(0, 1, 60), y / 100 + rng.normal(0, 1, 60)])
    values[::7, 1] = np.nan
    deck = cokmap.Deck.from_samples(x, y, values, cell=50)
    assert deck.undersampled
    assert np.array_equal(np.isnan(deck.values), np.isnan(values))
    result = cokmap.estimate(deck)
    assert np.isfinite(result.estimate[:, result.estimated]).all()
