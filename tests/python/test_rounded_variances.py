"""Variances below zero only by rounding are 0 in the module's results."""

import numpy as np

import cokmap
from conftest import EXAMPLES


def test_variances_at_the_samples_have_a_root():
    # At its own samples a deck's variances are 0 up to rounding, which
    # the program's arithmetic leaves a few 1e-7 below zero on meuse and
    # 1.6e-5 below on jura: within 1e-5 of the sill, they are 0 here.
    for name in ("meuse.dat", "jura.dat"):
        deck = cokmap.read_deck(EXAMPLES / name)
        result = cokmap.estimate_at(deck, deck.x, deck.y)
        for values in (result.variance, result.system_variance):
            estimated = values[~np.isnan(values)]
            assert estimated.size > 0
            assert (estimated >= 0).all(), name
            assert not np.signbit(estimated).any(), name
            assert np.isfinite(np.sqrt(estimated)).all(), name
        total = result.total_variance[~np.isnan(result.total_variance)]
        assert (total >= 0).all(), name
