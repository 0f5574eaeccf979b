"""estimate() and estimate_at() give the program's own values."""

import os

import numpy as np
import pytest

import cokmap
from conftest import (EXAMPLES, RUNS, contor_bytes, deck_id, every_deck, same_bits,
                      vari_bytes)

ESTIMATED = [d for d in every_deck() if not d.parent.name.startswith(("fault_", "err_"))]


@pytest.mark.parametrize("path", ESTIMATED, ids=deck_id)
def test_estimate_formats_to_the_program_files(path, run_program, tmp_path):
    deck = cokmap.read_deck(path)
    # A deck without result files is run with them: its estimates are the
    # same, and the files show them.
    files_on = deck.replace(result_files=True)
    run = run_program(path if deck.result_files else files_on.write(tmp_path / "on.dat"))
    assert run.status == 0
    if deck.grid.rows <= 0 or deck.grid.columns <= 0:
        assert run.file("CONTOR.DAT") == b""
        with pytest.raises(ValueError, match="grid has no nodes"):
            cokmap.estimate(deck)
        return
    result = cokmap.estimate(files_on)
    assert contor_bytes(result) == run.file("CONTOR.DAT")
    assert vari_bytes(result) == run.file("VARI.DAT")
    assert same_bits(cokmap.estimate(deck).estimate, result.estimate)


@pytest.mark.parametrize("path", [EXAMPLES / "meuse.dat", RUNS / "grid_nv2_undersampled" /
                                  "deck.dat", RUNS / "grid_nv5_full_row" / "deck.dat"],
                         ids=deck_id)
def test_every_thread_count_gives_the_same_bits(path):
    deck = cokmap.read_deck(path)
    # A finer grid, so that many threads each take several chunks.
    g = deck.grid
    fine = deck.replace(grid=cokmap.Grid(g.rows * 3, g.columns * 3, g.max_y, g.max_x,
                                         g.increment_x / 3, g.increment_y / 3))
    one = cokmap.estimate(fine, threads=1)
    for threads in (2, 7, os.cpu_count() or 4):
        other = cokmap.estimate(fine, threads=threads)
        for name in ("estimate", "variance", "system_variance", "total_variance"):
            assert same_bits(getattr(one, name), getattr(other, name)), (threads, name)


def test_result_layout():
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    r = cokmap.estimate(deck)
    g = deck.grid
    assert r.estimate.shape == r.variance.shape == (deck.nv, g.rows, g.columns)
    assert r.total_variance.shape == (g.rows, g.columns)
    assert all(a.dtype == np.float32 for a in (r.estimate, r.variance, r.total_variance))
    # Row 0 north, column 0 west; skipped nodes NaN in every array.
    assert r.y[0] == np.float32(g.max_y - g.increment_y / 2) and np.all(np.diff(r.y) < 0)
    assert r.x[-1] == np.float32(g.max_x - g.increment_x / 2) and np.all(np.diff(r.x) > 0)
    skipped = ~r.estimated
    assert skipped.any() and np.isnan(r.estimate[:, skipped]).all()
    assert not np.isnan(r.estimate[:, ~skipped]).any()
    assert r.names == deck.names


def test_estimate_at_the_nodes_is_estimate():
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    grid = cokmap.estimate(deck)
    xx, yy = np.meshgrid(grid.x, grid.y)
    at = cokmap.estimate_at(deck, xx, yy)
    assert at.estimate.shape == grid.estimate.shape
    for name in ("estimate", "variance", "system_variance", "total_variance"):
        assert same_bits(getattr(at, name), getattr(grid, name)), name
    assert (at.neighbours[grid.estimated] >= 3).all()
    assert (at.neighbours[~grid.estimated] < 3).all()


def test_estimate_at_data_points_is_a_node_of_the_program_there(run_program, tmp_path):
    # A one-node grid whose node lies exactly on a data point (whole-metre
    # coordinates, unit cells): the program's row is estimate_at's value.
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    picks = [0, 17, 154]
    at = cokmap.estimate_at(deck, deck.x[picks], deck.y[picks])
    for n, p in enumerate(picks):
        one = deck.replace(grid=cokmap.Grid(1, 1, deck.y[p] + 0.5, deck.x[p] + 0.5, 1, 1))
        node = cokmap.estimate(one)
        assert node.x[0] == deck.x[p] and node.y[0] == deck.y[p]
        run = run_program(one.write(tmp_path / f"one{p}.dat"))
        record = run.file("CONTOR.DAT").decode().split()
        assert [float(v) for v in record[2:]] == [
            float(cokmap._cokmap.printed_field(v, 10))
            for v in list(at.estimate[:, n]) + [at.total_variance[n]]]
        assert same_bits(node.estimate[:, 0, 0], at.estimate[:, n])


def test_system_variance_differs_only_where_a_neighbour_misses_a_value():
    full = cokmap.estimate(cokmap.read_deck(EXAMPLES / "meuse.dat"))
    assert same_bits(full.system_variance, full.variance)
    under = cokmap.estimate(cokmap.read_deck(RUNS / "grid_nv2_undersampled" / "deck.dat"))
    assert not same_bits(under.system_variance, under.variance)
    # The program's variance of K drops the terms of a neighbour that misses
    # K: the full sum is never the larger variance of a kriged value.
    assert np.isfinite(under.system_variance[:, under.estimated]).all()


@pytest.mark.parametrize("threads", [1, 4])
def test_estimate_at_any_shape(threads):
    deck = cokmap.read_deck(EXAMPLES / "jura.dat")
    x = np.linspace(deck.x.min(), deck.x.max(), 24).reshape(2, 3, 4)
    y = np.linspace(deck.y.min(), deck.y.max(), 24).reshape(2, 3, 4)
    r = cokmap.estimate_at(deck, x, y, threads=threads)
    assert r.estimate.shape == (1, 2, 3, 4) and r.total_variance.shape == (2, 3, 4)
    flat = cokmap.estimate_at(deck, x.ravel(), y.ravel())
    assert same_bits(r.estimate.ravel(), flat.estimate.ravel())
    empty = cokmap.estimate_at(deck, [], [])
    assert empty.estimate.shape == (1, 0)
