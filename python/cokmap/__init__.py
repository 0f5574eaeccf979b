"""Full co-kriging from Python, on the cokmap program's own library.

Ordinary co-kriging of up to five variables in moving neighbourhoods,
exactly as the ``cokmap`` program estimates, numpy in and numpy out, with
the results in full 32-bit precision:

>>> import cokmap                                             # doctest: +SKIP
>>> deck = cokmap.read_deck("meuse.dat")                      # doctest: +SKIP
>>> cokmap.check(deck).ok                                     # doctest: +SKIP
True
>>> result = cokmap.estimate(deck)                            # doctest: +SKIP
>>> result.to_geotiff("meuse.tif", crs="EPSG:28992")          # doctest: +SKIP

Decks: :func:`read_deck`, :class:`Deck` (``Deck.from_frame``,
``Deck.from_samples``, ``Deck.from_file``, ``Deck.write``; the deck maker's
variograms as data, :class:`Variography`). Models: :class:`Spherical`,
:class:`Gaussian`, :class:`Linear`, :class:`CrossVariogram`,
:func:`pair_sums`. Estimation: :func:`estimate`,
:func:`estimate_at`. The companions: :func:`check`, :func:`cross_validate`.
Errors: :class:`Error` and its subclasses.
"""

from typing import TYPE_CHECKING, Any

from ._cokmap import __version__
from ._deck import Deck, Grid, read_deck
from ._errors import (DeckError, DeckNotFoundError, Error, FaultError, GridTooLargeError,
                      InputError, InputTypeError)
from ._models import (CrossVariogram, Gaussian, Linear, PairVariogram, Spherical, Variogram,
                      cross_variograms, model_names, pair_sums)
from ._results import (CheckReport, CrossValidation, Finding, GridResult, PointResult, check,
                       cross_validate, estimate, estimate_at)
from ._variography import Variography

__all__ = [
    "__version__", "Deck", "Grid", "Variogram", "PairVariogram", "read_deck", "DeckError",
    "FaultError", "estimate", "estimate_at", "GridResult", "PointResult", "cross_validate",
    "CrossValidation", "check", "CheckReport", "Finding", "Variography", "Error",
    "DeckNotFoundError", "InputError", "InputTypeError", "GridTooLargeError", "Spherical",
    "Gaussian", "Linear", "CrossVariogram", "model_names", "pair_sums", "cross_variograms",
]

from . import dask  # noqa: E402  (estimates on chunked xarray: cokmap.dask, a submodule)
__all__ += ["CoKriging", "dask"]

if TYPE_CHECKING:
    from ._sklearn import CoKriging


def __getattr__(name: str) -> Any:
    # The scikit-learn regressor is loaded when first named: importing
    # scikit-learn takes longer than the rest of the package.
    if name == "CoKriging":
        from ._sklearn import CoKriging
        globals()[name] = CoKriging
        return CoKriging
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
