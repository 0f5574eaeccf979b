"""Neighbourhood policies from Python: per_variable=, max_distance= and
min_points= on estimate(), estimate_at() and cross_validate()."""

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, same_bits


def sparse_meuse(tmp_path):
    """meuse with copper kept at one point in five (an undersampled deck)."""
    lines = (EXAMPLES / "meuse.dat").read_text().splitlines()
    out = ["1" + lines[0][1:]] + lines[1:8]
    kept = 0
    for line in lines[8:]:
        fields = line.split()
        if len(fields) >= 5 and (float(fields[3]), float(fields[4])) != (0, 0):
            if kept % 5:
                fields[1] = "0"
            kept += 1
            line = " ".join(fields)
        out.append(line)
    path = tmp_path / "sparse.dat"
    path.write_text("\n".join(out) + "\n")
    return cokmap.read_deck(path)


def test_per_variable_estimates_the_variable_the_decks_rule_crowds_out(tmp_path):
    deck = sparse_meuse(tmp_path)
    by_deck = cokmap.estimate(deck, threads=2)
    per_variable = cokmap.estimate(deck, threads=2, per_variable=10)
    estimated = by_deck.estimated
    # The deck's rule leaves copper NaN at many nodes it estimates; per
    # variable, only those without a copper sample within the influence.
    lacks = (by_deck.unsampled & 2 != 0)[estimated]
    lacks_pv = (per_variable.unsampled & 2 != 0)[estimated]
    assert lacks.sum() > 400 and lacks_pv.sum() < 0.7 * lacks.sum()
    assert np.all(lacks_pv <= lacks)
    assert np.all(np.isfinite(per_variable.estimate[1][estimated]) == ~lacks_pv)
    assert np.all(np.isfinite(per_variable.estimate[0][estimated]))
    assert np.all(np.isfinite(per_variable.total_variance[estimated]) == ~lacks_pv)
    # Far from the sparse variable's effect the two rules are close, never equal.
    zinc = np.abs(per_variable.estimate[0] - by_deck.estimate[0])[estimated]
    assert np.median(zinc) < 0.05
    # At the nodes' own coordinates, estimate_at is estimate, bit for bit.
    xs, ys = np.meshgrid(per_variable.x, per_variable.y)
    at = cokmap.estimate_at(deck, xs, ys, per_variable=10)
    for name in ("estimate", "variance", "system_variance", "total_variance"):
        assert same_bits(getattr(at, name), getattr(per_variable, name))


def test_policies_give_the_same_bits_on_any_number_of_threads(tmp_path):
    deck = sparse_meuse(tmp_path)
    for options in ({"per_variable": 16}, {"max_distance": 300.0, "min_points": 2},
                    {"per_variable": 64, "max_distance": 700.0}):
        one = cokmap.estimate(deck, threads=1, **options)
        other = cokmap.estimate(deck, threads=7, **options)
        for name in ("estimate", "variance", "total_variance"):
            assert same_bits(getattr(one, name), getattr(other, name)), (options, name)


def test_min_points_and_max_distance_blank_what_they_should(tmp_path):
    deck = sparse_meuse(tmp_path)
    x = np.array([179500.0, 180200.0, 181000.0])
    y = np.array([330500.0, 331800.0, 333000.0])
    wide = cokmap.estimate_at(deck, x, y, per_variable=5)
    assert np.all(np.isfinite(wide.estimate))
    # Copper within 150 m is rare: not estimable with at least 2 points,
    # while zinc still is.
    near = cokmap.estimate_at(deck, x, y, per_variable=5, max_distance=150.0, min_points=2)
    assert np.isnan(near.estimate[1]).any()
    assert np.array_equal(np.isnan(near.estimate[1]), (near.unsampled & 2) != 0)
    assert np.isnan(near.total_variance[np.isnan(near.estimate[1])]).all()


def test_cross_validate_compares_neighbourhoods(tmp_path):
    deck = sparse_meuse(tmp_path)
    by_deck = cokmap.cross_validate(deck, threads=2)
    per_variable = cokmap.cross_validate(deck, threads=2, per_variable=10)
    copper = [s for s in by_deck.summary if s["variable"] == 2][0]
    copper_pv = [s for s in per_variable.summary if s["variable"] == 2][0]
    assert copper["not_estimable"] > 0 and copper_pv["not_estimable"] == 0
    assert copper_pv["root_mean_squared_error"] < copper["root_mean_squared_error"]


@pytest.mark.parametrize("options, message", [
    ({"per_variable": 0}, "the points per variable must be 1 to 256, not 0"),
    ({"per_variable": 300}, "the points per variable must be 1 to 256, not 300"),
    ({"max_distance": -1.0}, "the largest distance must be a positive number"),
    ({"min_points": 0}, "min_points must be 1 or more, not 0"),
])
def test_bad_neighbourhoods_are_refused(tmp_path, options, message):
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    for call in (lambda: cokmap.estimate(deck, **options),
                 lambda: cokmap.estimate_at(deck, [180000.0], [331000.0], **options),
                 lambda: cokmap.cross_validate(deck, **options)):
        with pytest.raises(ValueError, match=message):
            call()
