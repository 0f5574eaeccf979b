"""Decks: the program's reader, the written format, and bad arguments."""

import shutil

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, RUNS, Run, deck_id, every_deck

READABLE = [d for d in every_deck()]


@pytest.mark.parametrize("path", READABLE, ids=deck_id)
def test_written_deck_reads_back_and_runs_the_same(path, tmp_path, run_program):
    deck = cokmap.read_deck(path)
    (tmp_path / "again").mkdir()
    again = cokmap.read_deck(deck.write(tmp_path / "again" / "deck.dat"))
    assert again == deck
    assert again.to_text() == deck.to_text()
    # The program itself sees the same deck: every byte of the run agrees.
    if (path.parent / "preexisting").is_dir():
        shutil.copytree(path.parent / "preexisting", tmp_path / "again" / "preexisting")
    first, second = run_program(path), run_program(tmp_path / "again" / "deck.dat")
    assert (first.status, first.stdout, first.stderr) == (second.status, second.stdout,
                                                          second.stderr)
    for name in ("CONTOR.DAT", "VARI.DAT", "WEIGHT.DAT"):
        assert first.file(name) == second.file(name), name


def test_tables_as_the_program_reads_them():
    deck = cokmap.read_deck(RUNS / "grid_nv2_undersampled" / "deck.dat")
    assert deck.nv == 2 and deck.undersampled and len(deck) == 9
    assert deck.values.dtype == np.float32 and deck.values.shape == (9, 2)
    # An exact zero of an undersampled deck is a missing value; -0 too.
    assert np.isnan(deck.values[1, 1]) and np.isnan(deck.values[2, 0])
    assert np.isnan(deck.values[4, 1])
    assert deck.grid == cokmap.Grid(2, 2, 400, 400, 200, 200)
    assert [(p.i, p.j) for p in deck.pairs] == [(1, 2)]
    assert deck.variograms[1].sill == np.float32(5.5)
    full = cokmap.read_deck(EXAMPLES / "meuse.dat")
    assert not full.undersampled and not np.isnan(full.values).any()


def test_names_in_the_deck_file_come_and_go_with_it(tmp_path, run_program):
    text = (RUNS / "grid_nv2_undersampled" / "deck.dat").read_text()
    text = text.replace("1 1 1 11 400 0 1 250\n", "1 1 1 11 400 0 1 250   variable 1: log(zinc)\n")
    (tmp_path / "named.dat").write_text(text)
    deck = cokmap.read_deck(tmp_path / "named.dat")
    assert deck.names == ("log(zinc)", "variable 2")
    # Written with the name of variable 1 only: the other keeps its default.
    again = cokmap.read_deck(deck.write(tmp_path / "again.dat"))
    assert again.names == deck.names
    assert "variable 1: log(zinc)" in again.to_text() and "variable 2:" not in again.to_text()
    # A name that would not read back as itself is not written.
    odd = deck.replace(names=("a, b", "c"))
    assert "variable 1:" not in odd.to_text() and "variable 2: c" in odd.to_text()
    result = cokmap.estimate(deck)
    assert result.band_descriptions()[:3] == ["estimate log(zinc)", "estimate 2",
                                              "variance log(zinc)"]
    cv = cokmap.cross_validate(deck)
    assert set(cv.columns["name"].tolist()) == {"log(zinc)", "variable 2"}
    assert [s["name"] for s in cv.summary] == ["log(zinc)", "variable 2"]


BAD_DECKS = [
    # text, error number, line
    ("", 6501, 1),
    ("1 2 1 1\n2 2 400 400 x 200\n", 6103, 2),
    ("0 6 1 1\n", 6101, 1),
    ("99999999999 1 1 1\n", 6100, 1),
    ("0 1 1 1\n2 2 400 400 200 200\n7 1 1 2 100 0 1 100\n", 6101, 3),
    ("0 2 1 1\n2 2 400 400 200 200\n1 1 1 2 100 0 1 100\n2 1 1 2 100 0 1 100\n"
     "2 1 1 1 2 100 0 1 100\n", 6101, 5),
    ("0 1 1 1\n2 2 400 400 200 200\n1 1 1 2 100 0 1 100\n1.5 10 20\n", 6501, 4),
]


@pytest.mark.parametrize("text,number,line", BAD_DECKS)
def test_reader_errors_carry_the_program_report(text, number, line, tmp_path):
    path = tmp_path / "deck.dat"
    path.write_text(text)
    run = Run(path, tmp_path / "run")
    with pytest.raises(cokmap.DeckError) as caught:
        cokmap.read_deck(tmp_path / "run" / "deck.dat")
    error = caught.value
    assert isinstance(error, ValueError)
    assert (error.number, error.line) == (number, line)
    assert run.status == 1
    # The program names its deck as given on its command line.
    assert error.report.replace(str(tmp_path / "run" / "deck.dat"), "deck.dat") \
        == run.stderr.decode()
    assert error.description in error.report
    assert f"line {line}" in str(error) or text == ""


def test_a_missing_deck_is_the_program_6416(tmp_path):
    with pytest.raises(cokmap.DeckError) as caught:
        cokmap.read_deck(tmp_path / "none.dat")
    assert caught.value.number == 6416 and caught.value.line == 0
    assert "F6416: OPEN(" in caught.value.report


def small_deck(**changes):
    fields = dict(grid=cokmap.Grid(2, 2, 10, 10, 5, 5),
                  variograms=[cokmap.Spherical(0, 1, 10, influence=20)], pairs=[],
                  x=[1.0, 2.0, 3.0, 4.0], y=[1.0, 3.0, 2.0, 4.0], values=[[1], [2], [3], [4]])
    fields.update(changes)
    return cokmap.Deck(**fields)


def v(k=1):
    return cokmap.Spherical(0, 1, 10, influence=20)


FOUR = ([1.0, 2, 3, 4], [4.0, 1, 3, 2], [[1.0], [2], [4], [3]])

BAD_ARGUMENTS = [
    (lambda: small_deck(x=[1.0, 2.0]), "x and y must be"),
    (lambda: small_deck(values=[[1, 2], [3, 4]]), "values of shape"),
    (lambda: small_deck(x=[1.0, np.nan, 3, 4]), "finite"),
    (lambda: small_deck(x=[0.0, 2, 3, 4], y=[0.0, 1, 2, 3]), "terminator"),
    (lambda: small_deck(values=np.ones((4, 6)), variograms=[v()] * 6), "1 to 5 variables"),
    (lambda: small_deck(values=[[1], [np.nan], [3], [4]], undersampled=False), "undersampled"),
    (lambda: small_deck(variograms=[v(), v()]), "variograms"),
    (lambda: small_deck(values=np.ones((4, 2)), variograms=[v(), v()]), "pair variograms"),
    (lambda: cokmap.estimate(small_deck(grid=cokmap.Grid(0, 5, 1, 1, 1, 1))), "no nodes"),
    (lambda: cokmap.estimate(small_deck(), threads=0), "threads"),
    (lambda: cokmap.estimate_at(small_deck(), np.ones((2, 3)), np.ones((2, 2))), "one shape"),
    (lambda: cokmap.estimate_at(small_deck(), [1, np.nan], [1, 2]), "finite"),
    (lambda: cokmap.Deck.from_samples([1, 2], [1], [[1], [2]]), "shape"),
    (lambda: cokmap.Deck.from_samples([1, 2], [1, 2], np.ones((2, 6))), "1 to 5"),
    (lambda: cokmap.Deck.from_samples(*FOUR, cell=-1), "cell"),
    (lambda: cokmap.Deck.from_samples(*FOUR, model="Exp"), "Sph"),
    (lambda: cokmap.Deck.from_samples(*FOUR, names=["a,b"]), "name"),
]


@pytest.mark.parametrize("call,message", BAD_ARGUMENTS)
def test_bad_arguments_raise_value_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_deck_is_a_value():
    deck = small_deck()
    with pytest.raises(ValueError):
        deck.values[0, 0] = 5
    assert deck.replace(names=["zinc"]) == deck
    assert deck.replace(grid=cokmap.Grid(3, 2, 10, 10, 5, 5)) != deck
    with pytest.raises(TypeError):
        cokmap.estimate("deck.dat")
