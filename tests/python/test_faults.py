"""Floating-point faults, interruption and the GIL."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import cokmap
from conftest import CONFORMANCE, EXAMPLES, RUNS, deck_id

FAULTS = sorted(RUNS.glob("fault_*/deck.dat")) + sorted(CONFORMANCE.glob("fault_*/deck.dat"))


def last_node(stdout):
    """(row, column) of the last result row on the program's console."""
    rows = [line.split() for line in stdout.decode().split("\r\n")]
    rows = [r for r in rows if len(r) >= 4 and r[0].isdigit() and r[1].isdigit()
            and "." in r[2]]
    return (int(rows[-1][0]), int(rows[-1][1])) if rows else (0, 0)


@pytest.mark.parametrize("path", FAULTS, ids=deck_id)
def test_faults_raise_what_the_program_reports(path, run_program):
    run = run_program(path)
    deck = cokmap.read_deck(path)
    seen = set()
    for threads in (1, 3):
        with pytest.raises(cokmap.FaultError) as caught:
            cokmap.estimate(deck, threads=threads)
        e = caught.value
        assert isinstance(e, ArithmeticError)
        assert run.status == 128 + e.code
        assert e.report == run.stderr.decode()
        assert e.kind in e.report
        # The program printed every node before the faulting one.
        assert e.row > 0 and last_node(run.stdout) < (e.row, e.column)
        seen.add((e.row, e.column, e.index))
    assert len(seen) == 1
    # The same fault at that node's location, as a point.
    x, y = cokmap._cokmap.node_coordinates(deck._tables())
    with pytest.raises(cokmap.FaultError) as caught:
        cokmap.estimate_at(deck, [x[e.column - 1]], [y[e.row - 1]])
    assert (caught.value.code, caught.value.row, caught.value.index) == (e.code, 0, 0)


def big_meuse(side):
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    g = deck.grid
    return deck.replace(grid=cokmap.Grid(side, side, g.max_y, g.max_x,
                                         g.increment_x * g.columns / side,
                                         g.increment_y * g.rows / side))


def dense_meuse(count):
    """The Meuse deck with `count` points spread over its area."""
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    rng = np.random.default_rng(1)
    return deck.replace(x=rng.uniform(deck.x.min(), deck.x.max(), count),
                        y=rng.uniform(deck.y.min(), deck.y.max(), count),
                        values=deck.values[rng.integers(0, len(deck), count)])


def test_the_gil_is_released_during_an_estimate():
    deck = big_meuse(500)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    start = time.monotonic()
    cokmap.estimate(deck, threads=1)
    end = time.monotonic()
    done.set()
    ticker.join()
    assert end - start > 0.3, "the run is too short to show anything"
    during = [t for t in ticks if start + 0.05 < t < end - 0.05]
    # The ticker runs on while the estimate does (a held GIL would stop it
    # for the whole call); a loaded machine may slow it, not stop it.
    assert len(during) >= 20


CHILD = textwrap.dedent("""
    import sys, cokmap
    sys.path.insert(0, {tests!r})
    from test_faults import big_meuse
    deck = big_meuse(2000)
    print("running", flush=True)
    try:
        cokmap.estimate(deck, threads={threads})
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(3)
    print("finished", flush=True)
""")


@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_stops_a_long_estimate_within_a_second(threads):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(tests=os.path.dirname(__file__), threads=threads)],
        stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "running\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        assert child.stdout.readline() == "interrupted\n"
        took = time.monotonic() - sent
        assert child.wait(timeout=10) == 3
        assert took < 1.0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


# Each call runs for many seconds uninterrupted; the child interrupts
# itself once it is under way.
LONG_CALLS = {
    "cross_validate": "cokmap.cross_validate(dense_meuse(50000), threads=2)",
    "cross_validate keep_others":
        "cokmap.cross_validate(dense_meuse(50000), keep_others=True, threads=2)",
    "estimate_at": "cokmap.estimate_at(big, np.tile(big_x, 2000), np.repeat(big_y, 2000), "
                   "threads=2)",
    "from_samples": "cokmap.Deck.from_samples(dense.x, dense.y, dense.values, cell=40)",
}

SELF_INTERRUPTING_CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import cokmap
    sys.path.insert(0, {tests!r})
    from test_faults import big_meuse, dense_meuse
    big = big_meuse(2000)
    big_x, big_y = cokmap._cokmap.node_coordinates(big._tables())
    dense = dense_meuse(20000)
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    try:
        {call}
    except KeyboardInterrupt:
        print(time.monotonic() - sent[0], flush=True)
        sys.exit(3)
    print("finished", flush=True)
""")


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_ctrl_c_stops_a_long_call(call):
    done = subprocess.run(
        [sys.executable, "-c",
         SELF_INTERRUPTING_CHILD.format(tests=os.path.dirname(__file__), call=call)],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stdout + done.stderr
    # A bound for a stuck call, not a timing: the workers stop at their
    # next point, well within a second.
    assert float(done.stdout) < 10


class Cancelled(Exception):
    pass


# The long calls again, each cancelled by its progress callable on a thread
# that no signal reaches, as a host's worker thread.
CANCELLED_CALLS = {
    "estimate": lambda progress: cokmap.estimate(big_meuse(2000), threads=2, progress=progress),
    "cross_validate": lambda progress: cokmap.cross_validate(dense_meuse(50000), threads=2,
                                                             progress=progress),
    "from_samples": lambda progress: cokmap.Deck.from_samples(
        *(lambda d: (d.x, d.y, d.values))(dense_meuse(20000)), cell=40, progress=progress),
}


@pytest.mark.parametrize("call", CANCELLED_CALLS.values(), ids=CANCELLED_CALLS.keys())
def test_a_progress_callable_that_raises_stops_a_long_call_off_the_main_thread(call):
    calls = []
    outcome = {}

    def progress(done, count):
        calls.append((time.monotonic(), done, count))
        if calls[-1][0] - calls[0][0] > 0.5:
            raise Cancelled()

    def work():
        try:
            call(progress)
            outcome["finished"] = True
        except Cancelled:
            outcome["cancelled"] = time.monotonic()

    worker = threading.Thread(target=work)
    worker.start()
    worker.join(timeout=60)
    assert not worker.is_alive() and "cancelled" in outcome, outcome
    # Within a second of the raise, the callable called along the way.
    assert outcome["cancelled"] - calls[-1][0] < 1.0
    assert len(calls) >= 5
    counts = [(done, count) for _, done, count in calls]
    assert counts == sorted(counts) and len({count for _, count in counts}) == 1


def test_progress_counts_every_target_of_a_finished_run():
    deck = cokmap.read_deck(EXAMPLES / "meuse.dat")
    seen = []
    result = cokmap.estimate(deck, threads=2, progress=lambda done, count: seen.append((done,
                                                                                         count)))
    nodes = deck.grid.rows * deck.grid.columns
    assert seen[-1] == (nodes, nodes) and result.estimate.shape[1:] == (deck.grid.rows,
                                                                        deck.grid.columns)
    seen.clear()
    cv = cokmap.cross_validate(deck, progress=lambda done, count: seen.append((done, count)))
    assert seen[-1] == (len(deck), len(deck)) and len(cv) == len(deck) * deck.nv
    # A raise at the last call still stops the run: no result with the error.
    def refuse_at_the_end(done, count):
        if done == count:
            raise Cancelled()
    with pytest.raises(Cancelled):
        cokmap.estimate(deck, progress=refuse_at_the_end)
    with pytest.raises(Cancelled):
        cokmap.cross_validate(deck, progress=refuse_at_the_end)


# Deck.from_file on many samples: a first call with a short expression
# times the reading (it fails at the last sample, a logarithm of 0), then
# the same with a long one is interrupted once its evaluation is under way.
FROM_FILE_CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import cokmap
    path = os.path.join({directory!r}, "many.csv")
    with open(path, "w") as f:
        f.write("x,y,zinc\\n")
        for i in range(600000):
            f.write(f"{{i % 1000}},{{i // 1000}},{{1 + i % 97}}\\n")
        f.write("5,5,0\\n")
    start = time.monotonic()
    try:
        cokmap.Deck.from_file(path, ["log(zinc)"], "x", "y")
    except ValueError:
        pass
    reading = time.monotonic() - start
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(reading + 0.2, interrupt).start()
    try:
        cokmap.Deck.from_file(path, ["+".join(["sqrt(abs(zinc * zinc - 3))"] * 36) + "+log(zinc)"],
                              "x", "y")
    except KeyboardInterrupt:
        print(time.monotonic() - sent[0], reading, flush=True)
        sys.exit(3)
    except ValueError:
        print("finished", flush=True)
""")


def test_ctrl_c_stops_the_evaluation_of_an_expression(tmp_path):
    done = subprocess.run(
        [sys.executable, "-c", FROM_FILE_CHILD.format(directory=str(tmp_path))],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stdout + done.stderr
    # The rest of the evaluation takes about three times the first call
    # (36 terms a sample); a stop between samples leaves only the letting
    # go of the samples' table, less than the first call's whole work.
    latency, reading = map(float, done.stdout.split())
    assert latency < reading
