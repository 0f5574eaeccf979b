"""Errors a Python user expects: one root, the standard bases, the
package's own words, and every value surviving pickle."""

import pickle

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, RUNS, same_bits


def small_deck(**changes):
    fields = dict(grid=cokmap.Grid(2, 2, 10, 10, 5, 5),
                  variograms=[cokmap.Spherical(nugget=0, sill=1, range=10)], pairs=[],
                  x=[1.0, 2.0, 3.0, 4.0], y=[1.0, 3.0, 2.0, 4.0], values=[[1], [2], [3], [4]])
    fields.update(changes)
    return cokmap.Deck(**fields)


DECK = small_deck()
BIG = cokmap.Grid(99672, 99448, 1e6, 1e6, 1, 1)

# (call, the package's class, the standard class a caller catches, words).
BAD_CALLS = [
    (lambda: cokmap.estimate(DECK, threads=1.5), cokmap.InputTypeError, TypeError, "threads"),
    (lambda: cokmap.estimate(DECK, threads="4"), cokmap.InputTypeError, TypeError, "threads"),
    (lambda: cokmap.estimate(DECK, threads=True), cokmap.InputTypeError, TypeError, "threads"),
    (lambda: cokmap.estimate(DECK, threads=0), cokmap.InputError, ValueError, "threads"),
    (lambda: cokmap.estimate(DECK, max_distance="far"), cokmap.InputTypeError, TypeError,
     "max_distance"),
    (lambda: cokmap.estimate(DECK, per_variable=2.0), cokmap.InputTypeError, TypeError,
     "per_variable"),
    (lambda: cokmap.estimate("deck.dat"), cokmap.InputTypeError, TypeError, "cokmap.Deck"),
    (lambda: cokmap.estimate(DECK, progress=5), cokmap.InputTypeError, TypeError, "progress"),
    (lambda: cokmap.read_deck(5), cokmap.InputTypeError, TypeError, "file name"),
    (lambda: cokmap.check(None), cokmap.InputTypeError, TypeError, "file name"),
    (lambda: cokmap.estimate_at(DECK, [True, False], [1.0, 2.0]), cokmap.InputTypeError,
     TypeError, "booleans"),
    (lambda: cokmap.estimate_at(DECK, np.array(["2020-01-01"], "datetime64[D]"), [1.0]),
     cokmap.InputTypeError, TypeError, "dates"),
    (lambda: cokmap.estimate_at(DECK, ["a"], [1.0]), cokmap.InputTypeError, TypeError,
     "numbers"),
    (lambda: cokmap.estimate_at(DECK, [1e39], [1.0]), cokmap.InputError, ValueError,
     "single-precision"),
    (lambda: cokmap.estimate_at(DECK, [1.0]), cokmap.InputTypeError, TypeError, "needs y"),
    (lambda: small_deck(x=[1.0, 2.0, 3e38 * 10, 4.0]), cokmap.InputError, ValueError,
     "x at index 2"),
    (lambda: small_deck(crs=object()), cokmap.InputTypeError, TypeError, "CRS"),
    (lambda: small_deck(grid="10 x 10"), cokmap.InputTypeError, TypeError, "Grid"),
    (lambda: small_deck(variograms=[(1, 0, 1, 10, 0, 1, 20)]), cokmap.InputTypeError,
     TypeError, "Variogram"),
    (lambda: small_deck(values=np.ones((4, 2)), variograms=[cokmap.Spherical(0, 1, 10)] * 2,
                        pairs=[cokmap.CrossVariogram(1, 2, "Sph", 0, 0.5, 10),
                               cokmap.PairVariogram("Sph", 0, 3, 10)]),
     cokmap.InputTypeError, TypeError, "not both"),
    (lambda: cokmap.Spherical(nugget=0, sill="1", range=10), cokmap.InputTypeError, TypeError,
     "sill"),
    (lambda: cokmap.Spherical(nugget=0, sill=1, range=1e39), cokmap.InputError, ValueError,
     "range"),
    (lambda: cokmap.Variogram(True, 0, 1, 1), cokmap.InputTypeError, TypeError, "model name"),
    (lambda: cokmap.estimate(small_deck(variograms=[cokmap.Spherical(0, 1, 10, influence=0)])),
     cokmap.InputError, ValueError, "influence .search distance. of variable 1 is 0"),
    (lambda: cokmap.estimate(small_deck(grid=BIG)), cokmap.GridTooLargeError, MemoryError,
     "99\u202f672 \u00d7 99\u202f448 targets need"),
    (lambda: cokmap.estimate_at(DECK, np.zeros(100_000), np.zeros(10**6)),
     cokmap.GridTooLargeError, MemoryError, "GiB"),
    (lambda: cokmap.read_deck("no-such-deck.dat"), cokmap.DeckNotFoundError,
     FileNotFoundError, "F6416"),
    (lambda: small_deck().write("/no/such/directory/deck.dat"), FileNotFoundError, OSError,
     "'/no/such/directory/deck.dat'"),
    (lambda: cokmap.Deck.from_file("no-such-samples.csv", ["zinc"]), FileNotFoundError, OSError,
     "'no-such-samples.csv'"),
    (lambda: cokmap.estimate(DECK).to_geotiff("/no/such/directory/map.tif"), FileNotFoundError,
     OSError, "'/no/such/directory'"),
]


@pytest.mark.parametrize("call,ours,standard,words", BAD_CALLS)
def test_bad_calls_raise_the_package_errors_in_its_words(call, ours, standard, words):
    with pytest.raises(ours, match=words) as caught:
        call()
    assert isinstance(caught.value, standard)
    if ours is not FileNotFoundError:
        assert isinstance(caught.value, cokmap.Error)
    text = str(caught.value)
    assert "Unable to cast" not in text and "--" not in text and ".deck-" not in text


def test_an_error_of_the_callers_progress_goes_through_as_it_is():
    class Mine(ValueError):
        pass

    def progress(done, count):
        raise Mine("stop")

    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    with pytest.raises(Mine):
        cokmap.estimate(deck, progress=progress)


def test_the_errors_derive_from_the_standard_ones():
    assert issubclass(cokmap.DeckError, (cokmap.Error, ValueError))
    assert issubclass(cokmap.FaultError, cokmap.Error) and issubclass(cokmap.FaultError,
                                                                      ArithmeticError)
    for name in cokmap.__all__:
        value = getattr(cokmap, name)
        if isinstance(value, type) and issubclass(value, BaseException):
            assert issubclass(value, cokmap.Error), name


def pickled(value):
    return pickle.loads(pickle.dumps(value))


def test_values_and_errors_survive_pickle():
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat").replace(crs="EPSG:28992")
    again = pickled(deck)
    assert again == deck and again.names == deck.names and again.crs == deck.crs
    for value in (deck.grid, *deck.variograms, *deck.pairs, *deck.cross_variograms):
        assert pickled(value) == value
    result = cokmap.estimate(deck, threads=2)
    grid = pickled(result)
    assert same_bits(grid.estimate, result.estimate) and grid.crs == "EPSG:28992"
    points = cokmap.estimate_at(deck, result.x[:5], result.y[:3])
    assert same_bits(pickled(points).to_xarray()["estimate"].values, points.estimate)
    assert pickled(cokmap.check(deck)) == cokmap.check(deck)
    cv = cokmap.cross_validate(deck, threads=2)
    assert pickled(cv).summary == cv.summary and same_bits(pickled(cv).estimate, cv.estimate)
    assert pickled(cv).crs == cv.crs == "EPSG:28992"

    errors = []
    for call in (lambda: cokmap.read_deck(RUNS / "no-such" / "deck.dat"),
                 lambda: cokmap.estimate(cokmap.read_deck(RUNS / "fault_linear_zero_range" /
                                                          "deck.dat")),
                 lambda: cokmap.estimate(DECK, threads=1.5),
                 lambda: cokmap.estimate(small_deck(grid=BIG))):
        with pytest.raises(cokmap.Error) as caught:
            call()
        errors.append(caught.value)
    for error in errors:
        copy = pickled(error)
        assert type(copy) is type(error) and str(copy) == str(error)
        assert vars(copy) == vars(error)
