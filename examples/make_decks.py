#!/usr/bin/env python3
"""Rebuilds the example decks from the public sample sets.

Usage: python3 examples/make_decks.py DATA_DIR
DATA_DIR holds meuse.csv and jura_pred.csv (see examples/README.md).
"""
import csv
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def meuse(data_dir):
    # ln zinc, ln copper, ln lead: a linear model of coregionalisation fitted
    # by least squares (spherical with nugget, one common range of 940 m).
    variograms = [(0.0612991, 0.65071), (0.0756243, 0.303463), (0.0521587, 0.559898)]
    pairs = {(1, 2): (0.239985, 1.77287), (1, 3): (0.211226, 2.37954), (2, 3): (0.204014, 1.57595)}
    lines = ["0 3 1 1            undersampled, variables, result files, ART solver",
             "99 70 333640 181400 40 40   rows, columns, max Y, max X, increment X, increment Y"]
    for k, (nugget, sill) in enumerate(variograms, 1):
        lines.append(f"{k} 1 {nugget} {sill} 940 0 1 1000   K, model, nugget, sill, range, angle, ratio, influence")
    for (i, j), (nugget, sill) in pairs.items():
        lines.append(f"{i} {j} 1 {nugget} {sill} 940 0 1 1000   pair I J: variogram of the sum")
    with open(os.path.join(data_dir, "meuse.csv"), newline="") as f:
        for row in csv.DictReader(f):
            values = [math.log(float(row[m])) for m in ("zinc", "copper", "lead")]
            lines.append(" ".join(f"{v:.6f}" for v in values) + f" {row['y']} {row['x']}")
    lines.append("0 0 0 0 0     terminator: both coordinates zero")
    return lines


def jura(data_dir):
    # Ni alone; coordinates in whole metres (the km values times 1000).
    lines = ["0 1 1 1            undersampled, variables, result files, ART solver",
             "103 87 5700 4950 50 50   rows, columns, max Y, max X, increment X, increment Y",
             "1 1 11.7671 81.3553 1346.47 0 1 1200   K, model, nugget, sill, range, angle, ratio, influence"]
    with open(os.path.join(data_dir, "jura_pred.csv"), newline="") as f:
        for row in csv.DictReader(f):
            x = round(float(row["Xloc"]) * 1000)
            y = round(float(row["Yloc"]) * 1000)
            lines.append(f"{row['Ni']} {y} {x}")
    lines.append("0 0 0       terminator: both coordinates zero")
    return lines


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "shared", "data")
    for name, build in (("meuse.dat", meuse), ("jura.dat", jura)):
        with open(os.path.join(HERE, name), "w", newline="") as f:
            f.write("\n".join(build(data_dir)) + "\n")


if __name__ == "__main__":
    main()
