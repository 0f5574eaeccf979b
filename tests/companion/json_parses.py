"""The JSON the companions print, read back by Python's own parser.

Decks and file names with bytes of other encodings, control characters and
quotes: every document must parse as UTF-8 JSON, and the names must come
back as the writer was given them (U+FFFD for a byte that is not UTF-8).

    python3 json_parses.py COKMAP_CHECK COKMAP_CV SOURCE_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

check, cv, root = sys.argv[1:4]

SMALL = open(os.path.join(root, "tests/data/runs/grid_nv1_three_neighbours/deck.dat"), "rb").read()
EXAMPLE = open(os.path.join(root, "examples/meuse.dat"), "rb").read()

# (what the case shows, the deck's file name, its bytes, the commands)
CASES = [
    ("Latin-1 and a cut sequence in a record", b"bad.dat",
     b"0 1 1 1 \xe9t\xe9\n2 2 200 200 100 100\n1 1 1 1 1 0 1 1x\xc3\n", ["check"]),
    ("control characters and quotes in the title", b"title.dat",
     SMALL.replace(b"one variable", b"\x01\x1f\"\\\x7f\xff"), ["check", "cv"]),
    ("a file name that is not UTF-8", b"d\xe9ck \"1\".dat", SMALL, ["check", "cv"]),
    ("a well-formed UTF-8 name", "r\u00e9sultat \u20ac.dat".encode(), SMALL, ["check", "cv"]),
    ("the shipped example", b"meuse.dat", EXAMPLE, ["check"]),
]

failures = 0
with tempfile.TemporaryDirectory() as work:
    for what, name, deck, commands in CASES:
        path = os.path.join(os.fsencode(work), name)
        with open(path, "wb") as f:
            f.write(deck)
        for command in commands:
            if command == "check":
                argv = [check, "--format", "json", path]
            else:
                out = os.path.join(os.fsencode(work), b"cv-" + str(failures).encode() + b".csv")
                argv = [cv, "-q", "--no-pictures", "--force", "--format", "json", "-o", out, path]
            run = subprocess.run(argv, capture_output=True, cwd=work)
            if not run.stdout:
                print(f"FAIL {what} ({command}): exit {run.returncode}, no document: {run.stderr!r}")
                failures += 1
                continue
            try:
                document = json.loads(run.stdout)
            except ValueError as error:
                print(f"FAIL {what} ({command}): not JSON: {error}: {run.stdout[:400]!r}")
                failures += 1
                continue
            deck_field = document.get("deck")
            expected = name.decode("utf-8", errors="replace")
            if deck_field is not None and not deck_field.endswith(expected):
                print(f"FAIL {what} ({command}): deck {deck_field!r}, not {expected!r}")
                failures += 1
            print(f"ok   {what} ({command})")
sys.exit(1 if failures else 0)
