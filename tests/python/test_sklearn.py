"""cokmap.CoKriging: the program's estimates through scikit-learn's protocol."""

import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import cokmap
from conftest import EXAMPLES, same_bits

sklearn = pytest.importorskip("sklearn")
from sklearn.base import clone  # noqa: E402
from sklearn.exceptions import NotFittedError  # noqa: E402
from sklearn.model_selection import (GridSearchCV, KFold, LeaveOneOut,  # noqa: E402
                                     cross_val_predict, cross_val_score)
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import FunctionTransformer  # noqa: E402

MEUSE = EXAMPLES / "meuse.dat"
JURA = EXAMPLES / "jura.dat"


def samples(path):
    deck = cokmap.read_deck(path)
    return deck, np.column_stack([deck.x, deck.y]), np.array(deck.values)


def targets(deck, n=60):
    """Points over the samples' box, off the samples."""
    rng = np.random.default_rng(7)
    return np.column_stack([rng.uniform(deck.x.min(), deck.x.max(), n),
                            rng.uniform(deck.y.min(), deck.y.max(), n)])


@pytest.mark.parametrize("form", ["deck", "path", "variograms"])
@pytest.mark.parametrize("path, single", [(MEUSE, False), (JURA, True)], ids=["nv3", "nv1"])
def test_predict_is_estimate_at(form, path, single):
    deck, X, values = samples(path)
    model = {"deck": deck, "path": str(path),
             "variograms": list(deck.variograms) + list(deck.pairs)}[form]
    y = values[:, 0] if single else values
    fitted = cokmap.CoKriging(model=model, neighbours=8).fit(X, y)
    new = targets(deck)
    estimate, std = fitted.predict(new, return_std=True)
    want = cokmap.estimate_at(deck, new[:, 0], new[:, 1], per_variable=8)
    assert estimate.shape == std.shape == ((len(new),) if single else (len(new), deck.nv))
    assert same_bits(estimate, want.estimate[0] if single else want.estimate.T)
    assert same_bits(std, np.sqrt(want.variance[0] if single else want.variance.T))
    assert same_bits(fitted.predict(new), estimate)
    assert fitted.n_outputs_ == deck.nv and fitted.n_features_in_ == 2


@pytest.mark.parametrize("neighbours, keywords", [
    (None, {}),
    (6, {"per_variable": 6}),
    ({"max_distance": 500.0, "min_points": 4}, {"max_distance": 500.0, "min_points": 4}),
])
def test_neighbours_is_the_neighbourhood_policy(neighbours, keywords):
    deck, X, values = samples(MEUSE)
    new = targets(deck)
    predicted = cokmap.CoKriging(model=deck, neighbours=neighbours).fit(X, values).predict(new)
    want = cokmap.estimate_at(deck, new[:, 0], new[:, 1], **keywords)
    assert same_bits(predicted, want.estimate.T)


def test_leave_one_out_is_the_cross_validation():
    deck, X, values = samples(MEUSE)
    predicted = cross_val_predict(cokmap.CoKriging(model=deck), X, values, cv=LeaveOneOut())
    cv = cokmap.cross_validate(deck)
    assert same_bits(predicted, cv.estimate.reshape(len(deck), deck.nv))


def test_cross_val_score_pipeline_and_grid_search():
    deck, X, values = samples(MEUSE)
    values = values.astype(np.float64)
    folds = KFold(5, shuffle=True, random_state=1)
    scores = cross_val_score(cokmap.CoKriging(model=deck), X, values, cv=folds,
                             scoring="neg_mean_squared_error")
    # The folds by hand: each fold's points estimated from the others alone.
    by_hand = []
    for train, test in folds.split(X):
        held = cokmap.Deck(deck.grid, deck.variograms, deck.pairs, deck.x[train], deck.y[train],
                           values[train])
        estimate = cokmap.estimate_at(held, deck.x[test], deck.y[test]).estimate.T
        by_hand.append(-np.mean((values[test] - estimate.astype(np.float64)) ** 2))
    assert np.allclose(scores, by_hand, rtol=1e-12)

    pipeline = make_pipeline(FunctionTransformer(np.asarray), cokmap.CoKriging(model=deck))
    search = GridSearchCV(pipeline, {"cokriging__neighbours": [None, 4, 16]}, cv=folds)
    search.fit(X, values)
    assert search.best_params_["cokriging__neighbours"] in (None, 4, 16)
    assert search.predict(X[:5]).shape == (5, deck.nv)


def test_without_a_model_fit_makes_the_deck():
    deck, X, values = samples(MEUSE)
    options = {"model": "Sph", "cutoff": 1500.0}
    fitted = cokmap.CoKriging(deck_options=options).fit(X, values[:, :2])
    made = cokmap.Deck.from_samples(deck.x, deck.y, values[:, :2], **options)
    assert fitted.deck_ == made
    new = targets(deck)
    assert same_bits(fitted.predict(new), cokmap.estimate_at(made, new[:, 0], new[:, 1]).estimate.T)


def test_dataframe_columns_name_the_variables_and_nan_is_missing():
    pandas = pytest.importorskip("pandas")
    deck, X, values = samples(MEUSE)
    values[::4, 1] = np.nan
    frame = pandas.DataFrame(values, columns=["zinc", "copper", "lead"])
    fitted = cokmap.CoKriging(model=deck).fit(pandas.DataFrame(X, columns=["x", "y"]), frame)
    assert fitted.names_ == ("zinc", "copper", "lead") and fitted.deck_.undersampled
    values[0, 0] = 0.0
    with pytest.warns(UserWarning, match="exactly 0"):
        cokmap.CoKriging(model=deck).fit(X, values)


@pytest.mark.parametrize("make, fit, error, match", [
    (dict(), ("X", "bad X"), ValueError, r"shape \(n, 2\)"),
    (dict(model=MEUSE), ("y", "short y"), ValueError, "one value per point"),
    (dict(model=JURA), ("y", "nv3"), ValueError, "1 variable"),
    (dict(model=list(cokmap.read_deck(JURA).variograms)), ("y", "nv3"), ValueError,
     "1 variogram"),
    (dict(model=MEUSE, neighbours={"nmax": 5}), (), ValueError, "unknown key"),
    (dict(model=MEUSE, neighbours=2.5), (), TypeError, "neighbours must be"),
    (dict(model=42), (), TypeError, "model must be"),
    (dict(model=MEUSE, deck_options={"cutoff": 3.0}), (), ValueError, "model=None"),
], ids=["X-shape", "y-length", "deck-nv", "variograms-nv", "neighbour-key", "neighbour-type",
        "model-type", "options-with-model"])
def test_fit_refuses(make, fit, error, match):
    deck, X, values = samples(MEUSE)
    arguments = {"X": X, "y": values}
    if fit:
        name, bad = fit
        arguments[name] = {"bad X": X[:, :1], "short y": values[:-1], "nv3": values}[bad]
    with pytest.raises(error, match=match):
        cokmap.CoKriging(**make).fit(arguments["X"], arguments["y"])


def test_predict_before_fit():
    with pytest.raises(NotFittedError):
        cokmap.CoKriging(model=MEUSE).predict(np.zeros((1, 2)))


def test_pickles_and_clones():
    deck, X, values = samples(MEUSE)
    fitted = cokmap.CoKriging(model=deck, neighbours={"per_variable": 5}).fit(X, values)
    new = targets(deck)
    again = pickle.loads(pickle.dumps(fitted))
    assert same_bits(again.predict(new), fitted.predict(new))
    fresh = clone(fitted)
    assert fresh.get_params() == fitted.get_params() and not hasattr(fresh, "deck_")
    assert fresh.set_params(neighbours=3).neighbours == 3


def test_without_scikit_learn(tmp_path):
    """`import cokmap` needs no scikit-learn; the estimator keeps its protocol."""
    deck, X, values = samples(MEUSE)
    np.save(tmp_path / "X.npy", X)
    np.save(tmp_path / "y.npy", values)
    script = f"""
import sys
sys.modules["sklearn"] = None  # as if it were not installed
import numpy as np, cokmap
X, y = np.load({str(tmp_path / "X.npy")!r}), np.load({str(tmp_path / "y.npy")!r})
model = cokmap.CoKriging(model={str(MEUSE)!r}, neighbours=6)
assert model.get_params()["neighbours"] == 6 and all(not c.__module__.startswith("sklearn") for c in type(model).__mro__)
try:
    model.set_params(nmax=3)
except ValueError as error:
    assert "nmax" in str(error)
else:
    raise AssertionError("set_params took an unknown name")
print(repr(model.fit(X[::2], y[::2]).score(X[1::2], y[1::2])))
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=os.environ)
    assert done.returncode == 0, done.stderr
    want = cokmap.CoKriging(model=MEUSE, neighbours=6).fit(X[::2], values[::2])
    assert float(done.stdout) == pytest.approx(want.score(X[1::2], values[1::2]), rel=1e-7)
