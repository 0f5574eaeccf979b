"""Variogram models as values a reader can read: the model by its name,
direct variograms, the deck's pair-sum variograms and cross-variograms."""

from __future__ import annotations

import dataclasses
import warnings
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _cokmap
from ._errors import InputError, InputTypeError

__all__ = ["Variogram", "PairVariogram", "CrossVariogram", "Spherical", "Gaussian", "Linear",
           "model_names", "pair_sums", "cross_variograms"]

# The library's catalogue: code, name, gstat's name, influence from the range.
_CATALOGUE: List[Tuple[int, str, str, bool]] = [tuple(entry)  # type: ignore[misc]
                                                for entry in _cokmap.model_catalogue()]
_CODE_OF: Dict[str, int] = {}
for _code, _name, _gstat, _follows in _CATALOGUE:
    _CODE_OF[_name.lower()] = _code
    _CODE_OF[_gstat.lower()] = _code
_NAME_OF: Dict[int, str] = {code: name for code, name, _, _ in _CATALOGUE}
_FOLLOWS_RANGE: Dict[int, bool] = {code: follows for code, _, _, follows in _CATALOGUE}


def model_names() -> Tuple[str, ...]:
    """The names of the models the program knows, in its catalogue's order
    (``"Spherical"``, ``"Gaussian"``, ``"Linear"``); gstat's short names
    (``"Sph"``...) and any letter case are taken too."""
    return tuple(name for _, name, _, _ in _CATALOGUE)


def _model_code(model: object) -> int:
    if isinstance(model, (bool, np.bool_)):
        raise InputTypeError(f"model: expects a model name such as 'Spherical', got {model!r}")
    if isinstance(model, (int, np.integer)):
        warnings.warn("a variogram model given by its code is deprecated: give its name "
                      f"({', '.join(repr(n) for n in model_names())})", DeprecationWarning,
                      stacklevel=4)
        return int(model)
    if not isinstance(model, str):
        raise InputTypeError(f"model: expects a model name such as 'Spherical', "
                             f"got {type(model).__name__}")
    code = _CODE_OF.get(model.strip().lower())
    if code is None:
        raise InputError(f"model: {model!r} is none of {', '.join(model_names())}")
    return code


def _real(owner: str, name: str, value: object) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.number)):
        raise InputTypeError(f"{owner} {name}: expects a number, got {type(value).__name__}")
    with np.errstate(over="ignore"):
        rounded = float(np.float32(value))
    if not np.isfinite(rounded):
        raise InputError(f"{owner} {name}: {value!r} is not a finite single-precision number")
    return rounded


@dataclasses.dataclass(frozen=True, eq=False)
class Variogram:
    """A variable's variogram model, as a deck's variogram record holds it.

    Attributes
    ----------
    model : str
        The model's name, one of :func:`model_names` (``"Spherical"``,
        ``"Gaussian"``, ``"Linear"``; gstat's ``"Sph"``... are taken and
        stored by their full names).
    nugget, sill : float
        The nugget and the total sill (nugget included).
    range : float
        The range (for a Linear model, the distance of its rise to the sill).
    angle : float
        The direction of the major axis, in degrees counter-clockwise from
        east.
    ratio : float
        The anisotropy ratio, minor over major axis.
    influence : float, optional
        The search distance: a sample farther from a node (in any
        variable's ellipse) is no neighbour. Default the range; a Linear
        model's is always derived from its range, as the program's deck
        reader derives it.

    All reals are rounded to single precision, as the deck's tables hold
    them. :class:`Spherical`, :class:`Gaussian` and :class:`Linear` are the
    same records with the model named by the class.
    """

    model: str
    nugget: float
    sill: float
    range: float
    angle: float = 0.0
    ratio: float = 1.0
    # None, the default, is the range: the field holds a number once made.
    influence: float = None  # type: ignore[assignment]

    def __post_init__(self) -> None:
        owner = type(self).__name__
        code = _model_code(self.model)
        object.__setattr__(self, "_code", code)
        object.__setattr__(self, "model", _NAME_OF.get(code, _cokmap.model_of_code(code)))
        for name in ("nugget", "sill", "range", "angle", "ratio"):
            object.__setattr__(self, name, _real(owner, name, getattr(self, name)))
        # The deck reader's influence rule holds for variables, not pairs.
        follows = _FOLLOWS_RANGE.get(code, False) and not isinstance(self, PairVariogram)
        if follows:
            influence = _cokmap.influence_from_range(self.range)
        elif self.influence is None:
            influence = self.range
        else:
            influence = _real(owner, "influence", self.influence)
        object.__setattr__(self, "influence", influence)

    def _deck_code(self) -> int:
        return int(getattr(self, "_code"))

    def _record(self) -> Tuple[int, float, float, float, float, float, float]:
        return (self._deck_code(), self.nugget, self.sill, self.range, self.angle, self.ratio,
                self.influence)

    @classmethod
    def _from_record(cls, record: Sequence[float]) -> "Variogram":
        """The variogram of a deck's record, its code kept as read (a code
        the catalogue lacks is a Spherical model to the program)."""
        code = int(record[0])
        variogram = _NAMED[_NAME_OF.get(code, "Spherical")](*record[1:6])
        object.__setattr__(variogram, "_code", code)
        object.__setattr__(variogram, "influence", float(np.float32(record[6])))
        return variogram

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Variogram) or isinstance(other, PairVariogram) != isinstance(
                self, PairVariogram):
            return NotImplemented
        return self._record() == other._record() and _pair_of(self) == _pair_of(other)

    def __hash__(self) -> int:
        return hash((self._record(), _pair_of(self)))


def _pair_of(variogram: object) -> Optional[Tuple[int, int]]:
    if isinstance(variogram, (PairVariogram, CrossVariogram)):
        return (variogram.i, variogram.j)
    return None


if model_names() != ("Spherical", "Gaussian", "Linear"):  # pragma: no cover
    raise ImportError(f"the library's models {model_names()} are not the package's")


@dataclasses.dataclass(frozen=True, eq=False)
class Spherical(Variogram):
    """A Spherical variogram: the fields of :class:`Variogram`, its model
    named by the class (``Spherical(nugget=0.05, sill=0.64, range=900)``)."""

    model: str = dataclasses.field(default="Spherical", init=False, repr=False)


@dataclasses.dataclass(frozen=True, eq=False)
class Gaussian(Variogram):
    """A Gaussian variogram (95 % of the structured sill at the range)."""

    model: str = dataclasses.field(default="Gaussian", init=False, repr=False)


@dataclasses.dataclass(frozen=True, eq=False)
class Linear(Variogram):
    """A Linear variogram: its rise to the sill over the range; its
    influence derived from the range, as the deck reader derives it."""

    model: str = dataclasses.field(default="Linear", init=False, repr=False)


# The class of each model's name.
_NAMED: Dict[str, type] = {"Spherical": Spherical, "Gaussian": Gaussian, "Linear": Linear}


@dataclasses.dataclass(frozen=True, eq=False)
class PairVariogram(Variogram):
    """The variogram of the sum of variables ``i`` and ``j``
    (1 <= i < j <= NV): a deck's pair record. :func:`pair_sums` makes them
    of cross-variograms; only its model, nugget, sill and range act."""

    i: int = 1
    j: int = 2

    def __post_init__(self) -> None:
        super().__post_init__()
        _set_pair(self)

    @classmethod
    def _from_pair_record(cls, record: Sequence[float], i: int, j: int) -> "PairVariogram":
        base = Variogram._from_record(record)
        pair = PairVariogram(base.model, base.nugget, base.sill, base.range, base.angle,
                             base.ratio, base.influence, i=i, j=j)
        object.__setattr__(pair, "_code", base._deck_code())
        return pair


def _set_pair(variogram: Union[PairVariogram, "CrossVariogram"]) -> None:
    for name in ("i", "j"):
        value = getattr(variogram, name)
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
            raise InputTypeError(f"{type(variogram).__name__} {name}: expects a variable number "
                                 f"(from 1), got {value!r}")
        object.__setattr__(variogram, name, int(value))
    if not 1 <= variogram.i < variogram.j:
        raise InputError(f"{type(variogram).__name__}: expects 1 <= i < j, got i={variogram.i}, "
                         f"j={variogram.j}")


@dataclasses.dataclass(frozen=True)
class CrossVariogram:
    """The cross-variogram of variables ``i`` and ``j``, as a linear model
    of coregionalization gives it (gstat's ``fit.lmc`` cross terms).

    Attributes
    ----------
    i, j : int
        The variables, from 1, i < j.
    model : str
        The model's name (as :class:`Variogram`); under a linear model of
        coregionalization, that of both variables.
    nugget, sill : float
        The cross nugget and total cross sill (may be negative).
    range, angle, ratio : float
        As for :class:`Variogram`.
    """

    i: int
    j: int
    model: str
    nugget: float
    sill: float
    range: float
    angle: float = 0.0
    ratio: float = 1.0

    def __post_init__(self) -> None:
        object.__setattr__(self, "model", _NAME_OF.get(_model_code(self.model), "Spherical"))
        for name in ("nugget", "sill", "range", "angle", "ratio"):
            object.__setattr__(self, name, _real("CrossVariogram", name, getattr(self, name)))
        _set_pair(self)


def _by_variable(variograms: Sequence[Variogram]) -> Tuple[Variogram, ...]:
    variograms = tuple(variograms)
    for v in variograms:
        if not isinstance(v, Variogram) or isinstance(v, PairVariogram):
            raise InputTypeError(f"expects one Variogram per variable, got {type(v).__name__}")
    return variograms


def _each_pair(nv: int) -> List[Tuple[int, int]]:
    return [(i, j) for i in range(1, nv + 1) for j in range(i + 1, nv + 1)]


def pair_sums(variograms: Sequence[Variogram],
              crosses: Iterable[CrossVariogram]) -> Tuple[PairVariogram, ...]:
    """The deck's pair records of cross-variograms, and back with
    :func:`cross_variograms`.

    A pair record is the variogram of the sum of variables i and j:
    ``gamma_(i+j) = gamma_i + gamma_j + 2 gamma_ij``, so its nugget is
    ``n_i + n_j + 2 n_ij`` and its sill ``S_i + S_j + 2 S_ij`` (total sills),
    with the cross-variogram's model, range, angle and ratio. That is exact
    for models of one shape and range (a linear model of
    coregionalization), the form the program's systems assume.

    Parameters
    ----------
    variograms : sequence of Variogram
        One per variable, variable 1 first.
    crosses : iterable of CrossVariogram
        One per pair (i < j), in any order.

    Returns
    -------
    tuple of PairVariogram
        In the deck's order (1, 2), (1, 3), ..., (NV-1, NV), each sum
        computed in double and rounded to single precision.

    Raises
    ------
    InputError
        A pair missing or given twice, or a variable number beyond NV.
    """
    variograms = _by_variable(variograms)
    given: Dict[Tuple[int, int], CrossVariogram] = {}
    for cross in crosses:
        if not isinstance(cross, CrossVariogram):
            raise InputTypeError(f"expects CrossVariogram objects, got {type(cross).__name__}")
        if (cross.i, cross.j) in given:
            raise InputError(f"the cross-variogram of ({cross.i}, {cross.j}) is given twice")
        given[(cross.i, cross.j)] = cross
    wanted = _each_pair(len(variograms))
    if set(given) != set(wanted):
        raise InputError(f"expects one cross-variogram per pair {wanted}, got {sorted(given)}")
    pairs = []
    for i, j in wanted:
        c, a, b = given[(i, j)], variograms[i - 1], variograms[j - 1]
        pairs.append(PairVariogram(c.model, a.nugget + b.nugget + 2 * c.nugget,
                                   a.sill + b.sill + 2 * c.sill, c.range, c.angle, c.ratio,
                                   c.range, i=i, j=j))
    return tuple(pairs)


def cross_variograms(variograms: Sequence[Variogram],
                     pairs: Iterable[PairVariogram]) -> Tuple[CrossVariogram, ...]:
    """The cross-variograms of the deck's pair records: the inverse of
    :func:`pair_sums`, ``n_ij = (n_(i+j) - n_i - n_j) / 2`` and
    ``S_ij = (S_(i+j) - S_i - S_j) / 2``, with the pair's model, range,
    angle and ratio (equal to the cross-variograms given to
    :func:`pair_sums` within single-precision rounding).

    Parameters
    ----------
    variograms : sequence of Variogram
        One per variable.
    pairs : iterable of PairVariogram
        The pair records (:attr:`Deck.pairs`).

    Returns
    -------
    tuple of CrossVariogram
        In the pairs' order.
    """
    variograms = _by_variable(variograms)
    crosses = []
    for p in pairs:
        if not isinstance(p, PairVariogram):
            raise InputTypeError(f"expects PairVariogram objects, got {type(p).__name__}")
        if p.j > len(variograms):
            raise InputError(f"pair ({p.i}, {p.j}) names a variable beyond the "
                             f"{len(variograms)} given")
        a, b = variograms[p.i - 1], variograms[p.j - 1]
        crosses.append(CrossVariogram(p.i, p.j, p.model, (p.nugget - a.nugget - b.nugget) / 2,
                                      (p.sill - a.sill - b.sill) / 2, p.range, p.angle, p.ratio))
    return tuple(crosses)
