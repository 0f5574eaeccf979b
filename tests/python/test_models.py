"""Models a reader can read: variograms by their names, cross-variograms
and the deck's pair sums, grids as rasters describe them."""

import dataclasses

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, RUNS, contor_bytes


def test_models_are_named_as_the_catalogue_names_them():
    assert cokmap.model_names() == ("Spherical", "Gaussian", "Linear")
    for cls, short in ((cokmap.Spherical, "Sph"), (cokmap.Gaussian, "gau"), (cokmap.Linear, "LIN")):
        named = cls(nugget=0.1, sill=1.0, range=300.0, angle=30.0, ratio=0.5, influence=250.0)
        assert named.model == cls.__name__
        assert named == cokmap.Variogram(short, 0.1, 1.0, 300.0, 30.0, 0.5, 250.0)
    # The influence is the range by default; a Linear variable's is the deck
    # reader's, whatever is given.
    assert cokmap.Spherical(nugget=0, sill=1, range=300).influence == 300
    assert cokmap.Linear(nugget=0, sill=1, range=300, influence=5).influence == np.float32(135)
    with pytest.raises(cokmap.InputError, match="none of Spherical, Gaussian, Linear"):
        cokmap.Variogram("Exp", 0, 1, 1)
    with pytest.warns(DeprecationWarning, match="give its name"):
        assert cokmap.Variogram(2, 0, 1, 1) == cokmap.Gaussian(0, 1, 1)


@pytest.mark.parametrize("deck", [EXAMPLES / "meuse.dat", EXAMPLES / "jura.dat",
                                  RUNS / "grid_nv5_full_row" / "deck.dat"])
def test_read_decks_show_no_codes_and_write_back_the_same(deck, tmp_path):
    read = cokmap.read_deck(deck)
    for v in read.variograms + read.pairs:
        assert isinstance(v.model, str)
        assert not [f.name for f in dataclasses.fields(v) if "code" in f.name]
    assert all(type(v).__name__ == v.model for v in read.variograms)
    assert cokmap.read_deck(read.write(tmp_path / "deck.dat")).to_text() == read.to_text()


def test_a_code_the_catalogue_lacks_is_spherical_and_kept(tmp_path):
    text = (RUNS / "grid_nv2_undersampled" / "deck.dat").read_text().splitlines(keepends=True)
    fields = text[2].split()
    fields[1] = "7"
    text[2] = " ".join(fields) + "\n"
    (tmp_path / "deck.dat").write_text("".join(text))
    read = cokmap.read_deck(tmp_path / "deck.dat")
    first = read.variograms[0]
    assert first.model == "Spherical"
    # Kept as read, so the written deck is the same deck.
    assert first != dataclasses.replace(first)
    assert cokmap.read_deck(read.write(tmp_path / "again.dat")).to_text() == read.to_text()


def test_cross_variograms_are_the_pair_sums_and_back():
    zinc = cokmap.Spherical(nugget=0.05, sill=0.64, range=900)
    copper = cokmap.Spherical(nugget=0.07, sill=0.30, range=900)
    lead = cokmap.Spherical(nugget=0.04, sill=0.50, range=900)
    crosses = [cokmap.CrossVariogram(2, 3, "Spherical", -0.01, 0.3, 900),
               cokmap.CrossVariogram(1, 2, "Spherical", 0.04, 0.40, 900),
               cokmap.CrossVariogram(1, 3, "Spherical", 0.02, 0.5, 900)]
    pairs = cokmap.pair_sums([zinc, copper, lead], crosses)
    assert [(p.i, p.j) for p in pairs] == [(1, 2), (1, 3), (2, 3)]
    # gamma_(i+j) = gamma_i + gamma_j + 2 gamma_ij, in nugget and total sill.
    assert pairs[0].nugget == np.float32(0.05 + 0.07 + 2 * 0.04)
    assert pairs[0].sill == np.float32(np.float32(0.64) + np.float32(0.30) + 2 * np.float32(0.40))
    back = {(c.i, c.j): c for c in cokmap.cross_variograms([zinc, copper, lead], pairs)}
    for c in crosses:
        assert back[(c.i, c.j)].model == c.model
        assert np.isclose(back[(c.i, c.j)].nugget, c.nugget, atol=1e-7)
        assert np.isclose(back[(c.i, c.j)].sill, c.sill, rtol=1e-6)
    for bad, message in (([crosses[0], crosses[1]], "one cross-variogram per pair"),
                         (crosses + [crosses[0]], "given twice")):
        with pytest.raises(cokmap.InputError, match=message):
            cokmap.pair_sums([zinc, copper, lead], bad)


def test_a_deck_of_cross_variograms_is_the_deck_of_its_pair_sums():
    meuse = cokmap.read_deck(EXAMPLES / "meuse.dat")
    crossed = meuse.replace(pairs=meuse.cross_variograms)
    assert [(p.i, p.j) for p in crossed.pairs] == [(p.i, p.j) for p in meuse.pairs]
    for ours, theirs in zip(crossed.pairs, meuse.pairs):
        assert (ours.model, ours.range) == (theirs.model, theirs.range)
        assert np.isclose(ours.sill, theirs.sill, rtol=1e-6)
    # Rounded once each way, the estimates stay within single precision.
    a, b = cokmap.estimate(meuse), cokmap.estimate(crossed)
    assert np.allclose(a.estimate, b.estimate, rtol=1e-4, equal_nan=True)


def test_a_grid_as_origin_cell_and_shape():
    meuse = cokmap.read_deck(EXAMPLES / "meuse.dat")
    g = meuse.grid
    again = cokmap.Grid.from_origin(g.origin, g.cell, g.shape)
    assert again == g
    assert g.shape == (g.rows, g.columns) and g.cell == (g.increment_x, g.increment_y)
    result = cokmap.estimate(meuse)
    # The origin is the outer corner: the first node half a cell inside.
    assert np.isclose(result.x[0], g.origin[0] + g.increment_x / 2)
    assert np.isclose(result.y[0], g.origin[1] - g.increment_y / 2)
    assert cokmap.Grid.from_template(result.to_xarray()) == g
    for call, kind in ((lambda: cokmap.Grid.from_origin((0, 0), -1, (2, 2)), cokmap.InputError),
                       (lambda: cokmap.Grid.from_origin((0, 0), 1, (2.5, 2)),
                        cokmap.InputTypeError),
                       (lambda: cokmap.Grid(2, 2, 1, 1, 1, "1"), cokmap.InputTypeError)):
        with pytest.raises(kind):
            call()


def test_a_hand_built_deck_estimates_as_its_file(tmp_path, run_program):
    # Models as a user writes them, no codes: the program reads the deck
    # written from them and prints what the module returns.
    rng = np.random.default_rng(3)
    x, y = rng.uniform(10, 990, 40), rng.uniform(10, 990, 40)
    values = np.column_stack([np.sin(x / 200) + y / 1000, np.cos(y / 300)])
    deck = cokmap.Deck(cokmap.Grid.from_origin((0, 1000), 100, (10, 10)),
                       [cokmap.Spherical(nugget=0.01, sill=0.5, range=500),
                        cokmap.Gaussian(nugget=0.02, sill=0.4, range=500)],
                       [cokmap.CrossVariogram(1, 2, "Spherical", 0.005, 0.2, 500)],
                       x, y, values, crs="EPSG:3857")
    run = run_program(deck.write(tmp_path / "deck.dat"))
    assert run.status == 0 and run.file("CONTOR.DAT")
    assert contor_bytes(cokmap.estimate(deck)) == run.file("CONTOR.DAT")
