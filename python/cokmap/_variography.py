"""The deck maker's experimental variograms and fitted models, as data."""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

__all__ = ["Variography"]

# The kinds of variogram the deck maker computes: a variable's own, the
# variogram of a pair's sum (what the deck's pair record holds), and the
# cross-variogram (what the coregionalization is fitted to).
KINDS = ("direct", "pair sum", "cross")


def _pandas() -> Any:
    try:
        import pandas as pd  # type: ignore[import]
    except ImportError as error:  # pragma: no cover - depends on the installation
        raise ImportError("the variography's tables need pandas (Debian: python3-pandas)") \
            from error
    return pd


@dataclasses.dataclass(frozen=True, eq=False)
class Variography:
    """What the deck maker computed and fitted, as ``cokmap-deck
    --variograms`` lists it and ``--plot`` draws it.

    Made by :meth:`Deck.from_samples` and :meth:`Deck.from_file`, as the
    deck's :attr:`~Deck.variography`.

    Attributes
    ----------
    names : tuple of str
        The variables' names.
    source : str
        The samples' file, or the ``source=`` of :meth:`Deck.from_samples`.
    cutoff, width : float
        The bins' cutoff and width.
    coregionalization : bool
        Whether the models are a linear model of coregionalization (one
        range, every cross model fitted) or each variogram's own fit
        (``independent=True``).
    range : float or None
        The coregionalization's range (None for independent fits).
    anisotropy : (float, float)
        The angle (the deck's convention) and ratio the models carry.
    """

    names: Tuple[str, ...]
    source: str
    cutoff: float
    width: float
    coregionalization: bool
    range: Optional[float]
    anisotropy: Tuple[float, float]
    _bins: Dict[str, np.ndarray] = dataclasses.field(repr=False)
    _models: List[tuple] = dataclasses.field(repr=False)
    _lags: np.ndarray = dataclasses.field(repr=False)
    _curves: List[tuple] = dataclasses.field(repr=False)

    @classmethod
    def _from_plan(cls, plan: Dict[str, Any], names: Tuple[str, ...]) -> "Variography":
        range_ = plan["range"]
        return cls(names, str(plan["source"]), float(plan["cutoff"]), float(plan["width"]),
                   bool(plan["coregionalization"]), None if range_ is None else float(range_),
                   tuple(float(a) for a in plan["anisotropy"]),  # type: ignore[arg-type]
                   dict(plan["bins"]), list(plan["models"]), np.asarray(plan["lags"]),
                   list(plan["curves"]))

    def _name(self, k: int) -> str:
        return self.names[k - 1]

    @property
    def bins(self) -> Any:
        """The experimental variograms' bins, a :class:`pandas.DataFrame`.

        One row per bin: ``kind`` (``"direct"``, ``"pair sum"`` or
        ``"cross"``), ``first`` and ``second`` (the variables' names; one
        name twice for a direct), ``direction`` (the direction's angle,
        counter-clockwise from east, the deck's convention; NaN for the
        omnidirectional ones) and ``alpha`` (the same as gstat's alpha,
        clockwise from north),
        ``pairs`` (the pairs of samples in the bin), ``distance`` (their
        mean distance), ``semivariance`` (the cross-semivariance for a
        cross) and ``fitted`` (the fitted model at that distance). The rows
        and numbers of ``cokmap-deck --variograms``.
        """
        pd = _pandas()
        b = self._bins
        return pd.DataFrame({
            "kind": pd.Categorical(b["kind"], categories=KINDS),
            "first": [self._name(k) for k in b["first"].tolist()],
            "second": [self._name(k) for k in b["second"].tolist()],
            "direction": b["direction"], "alpha": b["alpha"], "pairs": b["pairs"], "distance": b["distance"],
            "semivariance": b["semivariance"], "fitted": b["fitted"],
        })

    @property
    def models(self) -> Any:
        """The fitted models, a :class:`pandas.DataFrame`: one row per
        direct and pair-sum variogram, and per cross-variogram of a
        coregionalization: ``kind``, ``first``, ``second``, ``model``
        (``"Sph"``, ``"Gau"``, ``"Lin"``), ``nugget``, ``partial_sill``,
        ``sill`` and ``range``, in full precision (the deck holds them
        rounded to single precision)."""
        pd = _pandas()
        rows = [{"kind": kind, "first": self._name(i), "second": self._name(j), "model": model,
                 "nugget": nugget, "partial_sill": partial, "sill": nugget + partial,
                 "range": range_}
                for kind, i, j, model, nugget, partial, range_ in self._models]
        frame = pd.DataFrame(rows, columns=["kind", "first", "second", "model", "nugget",
                                            "partial_sill", "sill", "range"])
        frame["kind"] = pd.Categorical(frame["kind"], categories=KINDS)
        return frame

    @property
    def curves(self) -> Any:
        """The fitted models from 0 to the cutoff, a :class:`pandas.DataFrame`
        in the columns of :attr:`bins` (``kind``, ``first``, ``second``,
        ``direction``, ``distance``, ``semivariance``), for a plot of
        one's own."""
        pd = _pandas()
        frames = [pd.DataFrame({"kind": kind, "first": self._name(i), "second": self._name(j),
                                "direction": direction, "alpha": alpha,
                                "distance": self._lags, "semivariance": curve})
                  for kind, i, j, direction, alpha, curve in self._curves]
        frame = pd.concat(frames, ignore_index=True)
        frame["kind"] = pd.Categorical(frame["kind"], categories=KINDS)
        return frame

    def _panel(self, kind: str, i: int, j: int) -> List[Tuple[str, Dict[str, np.ndarray],
                                                                np.ndarray]]:
        """The bins and the curve of one variogram, per direction when it
        has directional ones (as the command draws them: the
        omnidirectional ones then left out), else omnidirectional."""
        b = self._bins
        kinds = np.asarray(b["kind"])
        chosen = (kinds == kind) & (b["first"] == i) & (b["second"] == j)
        panel = []
        for k, ci, cj, direction, alpha, curve in self._curves:
            if (k, ci, cj) != (kind, i, j):
                continue
            omnidirectional = math.isnan(direction)
            rows = chosen & (np.isnan(b["direction"]) if omnidirectional
                             else b["direction"] == direction)
            label = "omnidirectional" if omnidirectional else (
                f"angle {direction:g} (alpha {alpha:g})")
            panel.append((label, {key: np.asarray(b[key])[rows]
                                  for key in ("distance", "semivariance")}, curve))
        directional = [entry for entry in panel if entry[0] != "omnidirectional"]
        return directional or panel

    def _subtitle(self, kind: str, i: int, j: int) -> str:
        for k, mi, mj, model, nugget, partial, range_ in self._models:
            if (k, mi, mj) == (kind, i, j):
                return (f"{model}, nugget {nugget:.4g}, sill {nugget + partial:.4g}, "
                        f"range {range_:.4g}")
        return ""

    def plot(self, pair_sums: bool = False, figure: Any = None) -> Any:
        """Draw the variograms with their fitted models, as ``cokmap-deck
        --plot`` does: one panel per variogram, the directs on the diagonal
        and the cross-variograms below it (``pair_sums=True``: the
        variograms of the pairs' sums, which the deck holds, in place of
        the crosses); the bins as dots, each model as a line; a directional
        variogram in a colour per direction, with its model along it.

        Parameters
        ----------
        pair_sums : bool, optional
            The pair sums' variograms in place of the cross-variograms.
        figure : matplotlib.figure.Figure, optional
            The figure to draw in; default a new one.

        Returns
        -------
        matplotlib.figure.Figure
        """
        try:
            import matplotlib.pyplot as plt  # type: ignore[import]
        except ImportError as error:  # pragma: no cover - depends on the installation
            raise ImportError("plot() needs matplotlib (Debian: python3-matplotlib)") from error
        nv = len(self.names)
        if figure is None:
            figure = plt.figure(figsize=(max(3.9 * nv, 6.0), 3.1 * nv + 0.6),
                                layout="constrained")
        axes = figure.subplots(nv, nv, squeeze=False)
        colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
        how = (f"linear model of coregionalization, range {self.range:.4g}"
               if self.coregionalization and self.range is not None
               else "each variogram's own fit")
        figure.suptitle(f"Variograms of {self.source}\n"
                        f"dots: experimental, bins of {self.width:.4g} to {self.cutoff:.4g}; "
                        f"lines: {how}", fontsize=10)
        legend: List[Any] = []
        for row in range(nv):
            for column in range(nv):
                ax = axes[row][column]
                if column > row:
                    ax.set_axis_off()
                    continue
                i, j = column + 1, row + 1
                kind = "direct" if i == j else ("pair sum" if pair_sums else "cross")
                panel = self._panel(kind, i, j)
                low = min([0.0] + [float(np.min(b["semivariance"], initial=0.0)) for _, b, _ in panel]
                          + [float(np.min(c, initial=0.0)) for _, _, c in panel])
                for n, (label, bins, curve) in enumerate(panel):
                    colour = colours[n % len(colours)]
                    dots = ax.plot(bins["distance"], bins["semivariance"], "o", color=colour,
                                   markersize=4, label=label)
                    # From the first lag beyond 0: the model is 0 at 0 and
                    # starts at its nugget.
                    ax.plot(self._lags[1:], curve[1:], "-", color=colour, linewidth=1.2)
                    if len(panel) > 1 and len(legend) < len(panel):
                        legend += dots
                title = self._name(i) if i == j else (
                    f"{self._name(i)}+{self._name(j)}" if pair_sums
                    else f"{self._name(i)}.{self._name(j)}")
                ax.set_title(f"{title}\n{self._subtitle(kind, i, j)}", fontsize=9)
                ax.set_xlim(0, self.cutoff * 1.02)
                ax.set_ylim(bottom=low)
                ax.set_xlabel("distance")
                ax.set_ylabel("cross-semivariance" if kind == "cross" else "semivariance")
        if legend:
            # The directions' key in the empty corner, as the command has it.
            where = axes[0][nv - 1] if nv > 1 else axes[0][0]
            where.legend(handles=legend, title="directions (lines: the model along each)",
                         loc="upper left" if nv > 1 else "best", fontsize=8,
                         title_fontsize=8)
        return figure
