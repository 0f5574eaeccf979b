"""Co-kriging as a scikit-learn regressor: coordinates in, estimates out.

``CoKriging(model=..., neighbours=...).fit(X, y).predict(X_new)``, where X
holds the points' (x, y) coordinates and y the values of one variable or of
several co-kriged together. The estimates are the program's own (each point
estimated as a grid node there would be, :func:`cokmap.estimate_at`), so a
cross-validation through scikit-learn equals one through
:func:`cokmap.cross_validate` on the same points.

scikit-learn is optional: with it the class is a ``BaseEstimator`` and a
``RegressorMixin`` (``clone``, ``cross_val_score``, ``Pipeline``,
``GridSearchCV`` and the HTML repr all apply); without it the class keeps
the same parameters, ``get_params``/``set_params`` and ``score``.
"""

from __future__ import annotations

import inspect
import os
import warnings
from typing import Any, Dict, List, Literal, Mapping, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from ._deck import Deck, Grid, PairVariogram, Variogram, read_deck
from ._errors import InputError, InputTypeError
from ._results import estimate_at

__all__ = ["CoKriging"]

try:
    from sklearn.base import (  # type: ignore[import]
        BaseEstimator as _Base, RegressorMixin as _Regressor)
except ImportError:  # pragma: no cover - exercised by a test in a fresh interpreter

    class _Base:  # type: ignore[no-redef]
        """The parameter protocol of scikit-learn's estimators, without it."""

        @classmethod
        def _get_param_names(cls) -> List[str]:
            signature = inspect.signature(cls.__init__)
            return sorted(p.name for p in signature.parameters.values()
                          if p.name != "self" and p.kind == p.POSITIONAL_OR_KEYWORD)

        def get_params(self, deep: bool = True) -> Dict[str, Any]:
            return {name: getattr(self, name) for name in self._get_param_names()}

        def set_params(self, **params: Any) -> Any:
            valid = self._get_param_names()
            for name, value in params.items():
                if name not in valid:
                    raise ValueError(f"invalid parameter {name!r} for {type(self).__name__}; "
                                     f"valid parameters: {valid}")
                setattr(self, name, value)
            return self

        def __repr__(self) -> str:
            given = ", ".join(f"{k}={v!r}" for k, v in self.get_params().items()
                              if v is not None)
            return f"{type(self).__name__}({given})"

    class _Regressor:  # type: ignore[no-redef]
        """``score`` as scikit-learn's regressors define it (R², averaged
        over the outputs)."""

        def score(self, X: npt.ArrayLike, y: npt.ArrayLike,
                  sample_weight: Optional[npt.ArrayLike] = None) -> float:
            observed = np.asarray(y, dtype=np.float64)
            predicted = np.asarray(self.predict(X), dtype=np.float64)  # type: ignore[attr-defined]
            observed = observed.reshape(observed.shape[0], -1)
            predicted = predicted.reshape(observed.shape)
            weight = (np.ones(observed.shape[0]) if sample_weight is None
                      else np.asarray(sample_weight, dtype=np.float64))[:, None]
            residual = (weight * (observed - predicted) ** 2).sum(axis=0)
            mean = (weight * observed).sum(axis=0) / weight.sum()
            total = (weight * (observed - mean) ** 2).sum(axis=0)
            return float(np.mean(1 - residual / total))


# A model given as a deck file, a deck, or its variogram records.
Model = Union[None, str, "os.PathLike[str]", Deck, Sequence[Variogram]]
Neighbours = Union[None, int, Mapping[str, Any]]

_NEIGHBOURHOOD = ("per_variable", "max_distance", "min_points")


def _coordinates(X: npt.ArrayLike) -> Tuple[np.ndarray, np.ndarray]:
    points = np.asarray(X, dtype=np.float64)
    if points.ndim != 2 or points.shape[1] != 2:
        raise InputError(f"X must hold the points' coordinates, shape (n, 2); got shape "
                         f"{points.shape}")
    return points[:, 0], points[:, 1]


def _neighbourhood(neighbours: Neighbours) -> Dict[str, Any]:
    """The keyword arguments of :func:`cokmap.estimate_at` for `neighbours`."""
    if neighbours is None:
        return {}
    if isinstance(neighbours, (int, np.integer)) and not isinstance(neighbours, bool):
        return {"per_variable": int(neighbours)}
    if isinstance(neighbours, Mapping):
        unknown = sorted(set(neighbours) - set(_NEIGHBOURHOOD))
        if unknown:
            raise InputError(f"neighbours: unknown key(s) {unknown}; the neighbourhood takes "
                             f"{list(_NEIGHBOURHOOD)}")
        return {k: v for k, v in neighbours.items() if v is not None}
    raise InputTypeError(f"neighbours must be None, an int (the points kept per variable) or "
                         f"a dict of {list(_NEIGHBOURHOOD)}; got {type(neighbours).__name__}")


def _names_of(y: Any, nv: int) -> Optional[List[str]]:
    columns = getattr(y, "columns", None)
    if columns is not None:
        return [str(c) for c in columns]
    name = getattr(y, "name", None)
    if nv == 1 and isinstance(name, str) and name:
        return [name]
    return None


def _names_a_pair(record: object) -> bool:
    return isinstance(record, PairVariogram) or (hasattr(record, "i") and hasattr(record, "j"))


def _sample_grid(x: np.ndarray, y: np.ndarray) -> Grid:
    """A grid over the samples' box (about 100 cells on its longer side): a
    deck needs one, and :meth:`Deck.write` of the fitted deck maps this."""
    extent = [float(x.min()), float(y.min()), float(x.max()), float(y.max())]
    side = max(extent[2] - extent[0], extent[3] - extent[1])
    try:
        return Grid.over(extent, side / 100 if side > 0 else 1.0)
    except ValueError:
        return Grid(1, 1, extent[3], extent[2], 1.0, 1.0)


class CoKriging(_Regressor, _Base):
    """Ordinary co-kriging as a scikit-learn regressor.

    Parameters
    ----------
    model : Deck, path, sequence of Variogram, or None
        The variograms:

        - a :class:`Deck` or a deck file: its variograms and pair
          variograms (and its grid, for :attr:`deck_`); its own data are
          replaced by the samples ``fit`` is given;
        - a sequence of :class:`Variogram` (one per variable, variable 1
          first) and the pairs' records, as :class:`Deck` takes them
          (:class:`PairVariogram` in the deck's order), in any mix;
        - None (default): ``fit`` makes the deck with the deck maker
          (:meth:`Deck.from_samples`), which computes the experimental
          variograms of the samples it is given and fits them
          (``deck_options`` passes its options: ``model="Sph"``,
          ``cutoff=``, ``independent=``, ...). In a cross-validation each
          fold then fits its own model on its training points only.
    neighbours : None, int or dict, optional
        The neighbourhood: None for the deck's (the 10 nearest points of
        any variable within the influence); an int N for the N nearest
        points of each variable among those where it is sampled
        (``per_variable=N``); or a dict of ``per_variable``,
        ``max_distance`` and ``min_points``, as :func:`cokmap.estimate_at`
        takes them.
    threads : int, optional
        The estimator's threads; default the module's (every hardware
        thread, or ``COKMAP_THREADS``).
    deck_options : dict, optional
        Options of :meth:`Deck.from_samples` when ``model`` is None.

    Attributes
    ----------
    deck_ : Deck
        The fitted deck: the model and the samples given to ``fit``.
    names_ : tuple of str
        The variables' names (a DataFrame's columns, a Series' name, the
        model deck's names, or ``variable K``).
    n_outputs_ : int
        The number of variables, NV.
    n_features_in_ : int
        2, the coordinates.

    Notes
    -----
    ``fit(X, y)``: X of shape (n, 2) holds the samples' x and y; y of shape
    (n,) holds one variable, of shape (n, NV) two to five co-kriged
    together, NaN where a point lacks a value. ``predict`` then returns an
    array of the shape y had: shape (m,) for a 1-D y, (m, NV) for a 2-D one
    (every variable co-kriged at every point), float32 as the program
    computes them, NaN where a point is not estimable (fewer than 3
    neighbours, or, with missing values, no sample of the variable among
    them). ``return_std=True`` adds the standard deviation: the square root
    of the co-kriging variance (:attr:`PointResult.variance`).

    With missing values the deck is undersampled, where the program reads a
    value of exactly 0 as missing too: ``fit`` warns when y holds both.

    The estimator pickles (with its fitted deck), so a process pool or a
    Dask cluster can run it.

    Examples
    --------
    >>> from sklearn.model_selection import cross_val_score      # doctest: +SKIP
    >>> deck = cokmap.read_deck("examples/meuse.dat")             # doctest: +SKIP
    >>> X = np.column_stack([deck.x, deck.y])                     # doctest: +SKIP
    >>> model = cokmap.CoKriging(model=deck, neighbours=16)       # doctest: +SKIP
    >>> cross_val_score(model, X, deck.values, cv=5)              # doctest: +SKIP
    """

    def __init__(self, model: Model = None, neighbours: Neighbours = None,
                 threads: Optional[int] = None,
                 deck_options: Optional[Mapping[str, Any]] = None) -> None:
        self.model = model
        self.neighbours = neighbours
        self.threads = threads
        self.deck_options = deck_options

    def _more_tags(self) -> Dict[str, Any]:
        return {"allow_nan": False, "multioutput": True, "requires_y": True}

    def fit(self, X: npt.ArrayLike, y: npt.ArrayLike) -> "CoKriging":
        """Take the samples and make the deck: the model's, or the deck
        maker's fit to these samples.

        Parameters
        ----------
        X : array_like, shape (n, 2)
            The samples' coordinates.
        y : array_like, shape (n,) or (n, NV)
            Their values, NaN where one is missing.

        Returns
        -------
        CoKriging
            self.

        Raises
        ------
        ValueError
            Wrong shapes, a variable count the model does not have, or input
            the deck (maker) refuses.
        """
        _neighbourhood(self.neighbours)
        x, yc = _coordinates(X)
        values = np.asarray(y, dtype=np.float64)
        single = values.ndim == 1
        values = values.reshape(-1, 1) if single else values
        if values.ndim != 2 or values.shape[0] != x.size:
            raise InputError(f"y must hold one value per point of X, shape (n,) or (n, NV), "
                             f"n = {x.size}; got shape {np.shape(y)}")
        nv = values.shape[1]
        missing = np.isnan(values)
        if missing.any() and np.any(values == 0):
            warnings.warn("y holds missing values (NaN) and values of exactly 0: the program "
                          "reads a 0 in an undersampled deck as missing too", stacklevel=2)
        names = _names_of(y, nv)
        deck = self._deck(x, yc, values, names, bool(missing.any()))
        self.deck_ = deck
        self.names_ = deck.names
        self.n_outputs_ = nv
        self.n_features_in_ = 2
        self._single_output = single
        return self

    def _deck(self, x: np.ndarray, y: np.ndarray, values: np.ndarray,
              names: Optional[List[str]], undersampled: bool) -> Deck:
        model = self.model
        nv = values.shape[1]
        if model is None:
            options = dict(self.deck_options or {})
            return Deck.from_samples(x, y, values, names=names, **options)
        if self.deck_options:
            raise InputError("deck_options applies only to the deck maker (model=None)")
        if isinstance(model, (str, os.PathLike)):
            model = read_deck(model)
        if isinstance(model, Deck):
            if model.nv != nv:
                raise InputError(f"the model deck has {model.nv} variable(s), y has {nv}")
            return model.replace(x=x, y=y, values=values,
                                 names=names if names is not None else model.names,
                                 undersampled=undersampled)
        records = list(model) if isinstance(model, (list, tuple)) else []
        # A pair's record (a pair-sum variogram, or a cross-variogram the
        # deck turns into one) names its two variables.
        pairs = [v for v in records if _names_a_pair(v)]
        variograms = [v for v in records if not _names_a_pair(v)]
        if not variograms or not all(isinstance(v, Variogram) for v in variograms):
            raise InputTypeError("model must be a cokmap.Deck, a deck file, a sequence of "
                                 "cokmap.Variogram (and PairVariogram), or None for the deck "
                                 "maker")
        if len(variograms) != nv:
            raise InputError(f"the model has {len(variograms)} variogram(s), y has {nv} "
                             "variable(s)")
        return Deck(_sample_grid(x, y), variograms, pairs, x, y, values, names=names,
                    undersampled=undersampled)

    @overload
    def predict(self, X: npt.ArrayLike, return_std: Literal[False] = ...) -> np.ndarray:
        ...

    @overload
    def predict(self, X: npt.ArrayLike,
                return_std: Literal[True]) -> Tuple[np.ndarray, np.ndarray]:
        ...

    def predict(self, X: npt.ArrayLike, return_std: bool = False
                ) -> Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]:
        """Co-kriging estimates at the points of X.

        Parameters
        ----------
        X : array_like, shape (m, 2)
            The points' coordinates.
        return_std : bool, optional
            Also return the standard deviations, the square root of the
            co-kriging variances.

        Returns
        -------
        numpy.ndarray, or (numpy.ndarray, numpy.ndarray)
            Shape (m,) when ``fit`` was given a 1-D y, else (m, NV).

        Raises
        ------
        sklearn.exceptions.NotFittedError (a ValueError and an AttributeError)
            Before ``fit``.
        """
        deck = getattr(self, "deck_", None)
        if deck is None:
            raise _not_fitted(self)
        x, y = _coordinates(X)
        result = estimate_at(deck, x, y, self.threads, **_neighbourhood(self.neighbours))
        estimate = result.estimate.T
        if self._single_output:
            estimate = estimate[:, 0]
        if not return_std:
            return estimate
        with np.errstate(invalid="ignore"):
            std = np.sqrt(result.variance.T)
        return estimate, std[:, 0] if self._single_output else std


def _not_fitted(estimator: Any) -> Exception:
    message = (f"This {type(estimator).__name__} instance is not fitted yet; call 'fit' with "
               "the samples first")
    try:
        from sklearn.exceptions import NotFittedError  # type: ignore[import]
    except ImportError:  # pragma: no cover - without scikit-learn
        return ValueError(message)
    return NotFittedError(message)
