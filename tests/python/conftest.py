"""Shared fixtures of the Python module's tests: the built commands, the
decks the program's own tests use, and the program's result records."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from cokmap import _cokmap

SOURCE = pathlib.Path(os.environ.get("COKMAP_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[2])).resolve()
BIN = pathlib.Path(os.environ.get("COKMAP_BIN_DIR", SOURCE / "build")).resolve()
EXAMPLES = SOURCE / "examples"
RUNS = SOURCE / "tests" / "data" / "runs"
CONFORMANCE = SOURCE / "tests" / "data" / "conformance"


def command(name):
    return str(BIN / name)


def every_deck():
    """Every deck of the program's golden and conformance runs and the examples."""
    decks = sorted(RUNS.glob("*/deck.dat")) + sorted(CONFORMANCE.glob("*/deck.dat"))
    return decks + [EXAMPLES / "meuse.dat", EXAMPLES / "jura.dat"]


def deck_id(path):
    return path.parent.name if path.name == "deck.dat" else path.stem


class Run:
    """One run of the program on a deck, in a directory of its own."""

    def __init__(self, deck, directory, env=None):
        directory = pathlib.Path(directory)
        directory.mkdir(parents=True, exist_ok=True)
        shutil.copy(deck, directory / "deck.dat")
        preexisting = pathlib.Path(deck).parent / "preexisting"
        if preexisting.is_dir():
            for f in preexisting.iterdir():
                shutil.copy(f, directory / f.name)
        done = subprocess.run([command("cokmap"), "deck.dat"], cwd=directory,
                              capture_output=True, stdin=subprocess.DEVNULL,
                              env={**os.environ, **(env or {})})
        self.status = done.returncode
        self.stdout = done.stdout
        self.stderr = done.stderr
        self.directory = directory

    def file(self, name):
        path = self.directory / name
        return path.read_bytes() if path.exists() else None


@pytest.fixture
def run_program(tmp_path):
    count = [0]

    def run(deck, env=None):
        count[0] += 1
        return Run(deck, tmp_path / f"run{count[0]}", env)

    return run


def field(value):
    return _cokmap.printed_field(np.float32(value), 10)


def contor_bytes(result):
    """CONTOR.DAT from a GridResult, through the program's field editing."""
    nv = result.deck.nv
    lines = []
    for i, j in zip(*np.nonzero(result.estimated)):
        values = [result.estimate[k, i, j] for k in range(nv)] + [result.total_variance[i, j]]
        lines.append(f"{i + 1:5d}{j + 1:5d}" + "".join(field(v) for v in values) + "\r\n")
    return "".join(lines).encode()


def vari_bytes(result):
    """VARI.DAT from a GridResult, through the program's field editing."""
    lines = []
    for i, j in zip(*np.nonzero(result.estimated)):
        for k in range(result.deck.nv):
            lines.append(" " * 9 + f" ROW = {i + 1:5d} COL = {j + 1:5d} VARIABLE = {k + 1:5d}"
                         + " " * 10 + " VARIANCE = " + field(result.variance[k, i, j]) + "\r\n")
    return "".join(lines).encode()


def same_bits(a, b):
    a = np.asarray(a, dtype=np.float32)
    b = np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
