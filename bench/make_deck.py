#!/usr/bin/env python3
"""Writes an input deck for the benchmark.

Synthetic:  make_deck.py synthetic OUT --points N --variables NV --rows R
            --columns C [--influence I] [--ratio R] [--angle A]
            [--missing SHARE] [--files 0|1] [--seed S]
Regridded:  make_deck.py regrid DECK OUT --rows R --columns C
            (the same deck on a finer grid over the same area)

Synthetic points are uniform over the square 0..1000 x 0..1000 and the grid
covers that square. The variables follow a linear model of coregionalisation
(spherical, range = influence, correlation 0.6 between any two), so every
node's system is positive definite however many variables there are. With a
share of missing values the undersampled switch is on and that share of the
values is written as 0.0. The same arguments always give the same deck.
"""
import argparse
import math
import random
import sys

SIDE = 1000.0


def synthetic(args):
    rng = random.Random(args.seed)
    nv = args.variables
    nugget, sill, rho = 0.1, 1.0, 0.6
    rng_range = args.influence
    lines = [f"{1 if args.missing > 0 else 0} {nv} {args.files} 1   undersampled, variables, result files, ART",
             f"{args.rows} {args.columns} {SIDE} {SIDE} {SIDE / args.columns!r} {SIDE / args.rows!r}"
             "   rows, columns, max Y, max X, increment X, increment Y"]
    for k in range(1, nv + 1):
        lines.append(f"{k} 1 {nugget} {sill} {rng_range} {args.angle} {args.ratio} {args.influence}")
    # Variogram of the sum of two variables with cross-covariance rho * C.
    for i in range(1, nv + 1):
        for j in range(i + 1, nv + 1):
            lines.append(f"{i} {j} 1 {2 * nugget * (1 + rho):.6g} {2 * sill * (1 + rho):.6g} {rng_range} "
                         f"{args.angle} {args.ratio} {args.influence}")
    for _ in range(args.points):
        x = rng.uniform(0.5, SIDE)
        y = rng.uniform(0.5, SIDE)
        base = math.sin(x / 97.0) + math.cos(y / 131.0)
        values = []
        for k in range(nv):
            v = 5.0 + base + 0.5 * rng.gauss(0.0, 1.0) + k
            if rng.random() < args.missing:
                v = 0.0
            values.append(f"{v:.4f}")
        lines.append(" ".join(values) + f" {y:.3f} {x:.3f}")
    lines.append(" ".join(["0"] * (nv + 2)) + "   terminator")
    return lines


def regrid(args):
    with open(args.deck) as f:
        lines = f.read().splitlines()
    fields = lines[1].split()
    rows, columns = int(fields[0]), int(fields[1])
    max_y, max_x, inc_x, inc_y = (float(v) for v in fields[2:6])
    width, height = columns * inc_x, rows * inc_y
    lines[1] = (f"{args.rows} {args.columns} {max_y!r} {max_x!r} {width / args.columns!r} "
                f"{height / args.rows!r}   rows, columns, max Y, max X, increment X, increment Y")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="kind", required=True)
    s = sub.add_parser("synthetic")
    s.add_argument("out")
    s.add_argument("--points", type=int, required=True)
    s.add_argument("--variables", type=int, required=True)
    s.add_argument("--rows", type=int, required=True)
    s.add_argument("--columns", type=int, required=True)
    s.add_argument("--influence", type=float, default=150.0)
    s.add_argument("--ratio", type=float, default=1.0)
    s.add_argument("--angle", type=float, default=0.0)
    s.add_argument("--missing", type=float, default=0.0)
    s.add_argument("--files", type=int, default=0)
    s.add_argument("--seed", type=int, default=20240601)
    r = sub.add_parser("regrid")
    r.add_argument("deck")
    r.add_argument("out")
    r.add_argument("--rows", type=int, required=True)
    r.add_argument("--columns", type=int, required=True)
    args = parser.parse_args()
    lines = synthetic(args) if args.kind == "synthetic" else regrid(args)
    with open(args.out, "w", newline="") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
