"""The co-kriging variants from Python: drift=, mean= and block= on
estimate(), estimate_at() and cross_validate() give cokmap-estimate's and
cokmap-cv's values, the grid's are estimate_at()'s at the nodes, any
thread count gives the same bits, and what the deck cannot take is a
ValueError."""

import csv
import subprocess

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, command, same_bits

VARIANTS = [
    ({"drift": "x,y"}, ["--drift", "x,y"]),
    ({"drift": ["1:x,y", "2:x"]}, ["--drift", "1:x,y", "--drift", "2:x"]),
    ({"mean": [6.1, 3.6, 4.9]}, ["--mean", "6.1,3.6,4.9"]),
    ({"block": (40, 30)}, ["--block", "40x30"]),
    ({"block": (40, 40, 2, 3), "drift": "x"}, ["--block", "40", "--block-points", "2x3",
                                               "--drift", "x"]),
]


def read_table(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def as_float32(texts):
    return np.array([float(t) if t else np.nan for t in texts], dtype=np.float32)


@pytest.mark.parametrize("keywords,options", VARIANTS)
def test_estimate_at_gives_the_commands_values(tmp_path, keywords, options):
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    rng = np.random.default_rng(31)
    x = rng.uniform(178600, 181400, 200).round()
    y = rng.uniform(329700, 333600, 200).round()
    points = tmp_path / "points.csv"
    points.write_text("x,y\n" + "".join(f"{a:.0f},{b:.0f}\n" for a, b in zip(x, y)))
    subprocess.run([command("cokmap-estimate"), "-q", "--no-check", "--at", str(points), "--x", "x",
                    "--y", "y", "-o", str(tmp_path / "out.csv")] + options
                   + [str(EXAMPLES / "meuse.dat")], check=True, capture_output=True)
    with open(tmp_path / "out.csv", newline="") as f:
        rows = list(csv.reader(f))[1:]
    ours = cokmap.estimate_at(deck, x, y, threads=2, **keywords)
    # x, y, then each variable's estimate and variance, then the total.
    for k in range(deck.nv):
        assert same_bits(ours.estimate[k], as_float32(r[2 + 2 * k] for r in rows))
        assert same_bits(ours.variance[k], as_float32(r[3 + 2 * k] for r in rows))
    assert same_bits(ours.total_variance, as_float32(r[-1] for r in rows))


def test_the_grid_is_estimate_at_at_its_nodes_on_any_thread_count():
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    one = cokmap.estimate(deck, threads=1, drift="x,y", block=40)
    four = cokmap.estimate(deck, threads=4, drift="x,y", block=40)
    for name in ("estimate", "variance", "total_variance"):
        assert same_bits(getattr(one, name), getattr(four, name))
    assert np.isfinite(one.estimate[0]).sum() > 1000
    xs, ys = np.meshgrid(one.x, one.y)
    at = cokmap.estimate_at(deck, xs, ys, drift="x,y", block=40)
    for name in ("estimate", "variance", "total_variance"):
        assert same_bits(getattr(at, name), getattr(one, name))


def test_cross_validate_gives_cokmap_cv_s_table(tmp_path):
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    subprocess.run([command("cokmap-cv"), "-q", "--no-check", "--no-pictures", "-o",
                    str(tmp_path / "cv.csv"), "--drift", "x,y", str(EXAMPLES / "meuse.dat")],
                   check=True, capture_output=True)
    table = read_table(tmp_path / "cv.csv")
    ours = cokmap.cross_validate(deck, drift="x,y", threads=3)
    assert len(ours) == len(table)
    assert same_bits(ours.estimate, as_float32(r["estimate"] for r in table))
    assert same_bits(ours.variance, as_float32(r["variance"] for r in table))
    ordinary = cokmap.cross_validate(deck)
    assert not same_bits(ours.estimate, ordinary.estimate)


@pytest.mark.parametrize("call,message", [
    (lambda d: cokmap.estimate(d, mean=[1.0, 2.0]), "3 means, one per variable, not 2"),
    (lambda d: cokmap.estimate_at(d, [180000], [331000], drift="x3"), "x3"),
    (lambda d: cokmap.estimate_at(d, [180000], [331000], drift="elev"), "elev"),
    (lambda d: cokmap.estimate_at(d, [180000], [331000], block=(10, 10, 2)), "block="),
    (lambda d: cokmap.cross_validate(d, keep_others=True, drift="x,y"), "keep_others"),
    # Three drift functions, two points a variable: no target could be estimated.
    (lambda d: cokmap.estimate(d, per_variable=2, drift="x,y"), "at most 2 points"),
    (lambda d: cokmap.cross_validate(d, per_variable=2, drift="x,y"), "at most 2 points"),
])
def test_what_the_deck_cannot_take_is_a_value_error(call, message):
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    with pytest.raises(ValueError, match=message):
        call(deck)
