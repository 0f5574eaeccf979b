#!/usr/bin/env python3
"""The whole workflow in Python, on the Meuse samples beside this script.

Samples -> deck (variograms and a fitted linear model of coregionalization)
-> check -> co-kriging of every grid node -> GeoTIFF and xarray ->
leave-one-out cross-validation.

    python3 examples/meuse.py [OUTPUT_DIR]      (default: the current directory)
"""

import pathlib
import sys

import numpy as np

import cokmap

here = pathlib.Path(__file__).resolve().parent
out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
out.mkdir(parents=True, exist_ok=True)

# 1. The deck: log zinc and log copper, a spherical linear model of
#    coregionalization fitted by the deck maker, 40 m cells.
deck = cokmap.Deck.from_file(here / "meuse.csv", ["log(zinc)", "log(copper)"],
                             x="x", y="y", cell=40)
print(deck)
for name, v in zip(deck.names, deck.variograms):
    print(f"  {name}: nugget {v.nugget:.4g}, sill {v.sill:.4g}, range {v.range:.4g}")
deck.write(out / "meuse-zn-cu.dat")  # the program's own format, for cokmap itself

# 2. The check of cokmap-check: the model, the data, the neighbourhood.
report = cokmap.check(deck)
print(f"check: {'ok' if report.ok else 'errors'}, {len(report.warnings)} warning(s)")
if not report.ok:
    sys.exit(str(report))

# 3. Every node, on every core: the program's own 32-bit values.
result = cokmap.estimate(deck)
zinc = np.exp(result.estimate[0])
print(f"estimated {result.estimated.sum()} of {result.estimated.size} nodes; "
      f"zinc {np.nanmin(zinc):.0f} to {np.nanmax(zinc):.0f} mg/kg")

# 4. A GeoTIFF in the Dutch national grid, as cokmap-map writes one, and an
#    xarray dataset.
result.to_geotiff(out / "meuse.tif", crs="EPSG:28992")
dataset = result.to_xarray()
copper = dataset["estimate"].sel(variable="log(copper)")
print(f"mean log(copper) over the estimated nodes: {copper.mean().item():.4f}")

# 5. Leave-one-out cross-validation, each value left out alone: the
#    standardized errors come from the variance of the solved system.
cv = cokmap.cross_validate(deck, keep_others=True)
for s, name in zip(cv.summary, deck.names):
    print(f"{name}: RMSE {s['root_mean_squared_error']:.4f}, "
          f"MSSE {s['mean_squared_standardized_error']:.3f}, "
          f"correlation {s['correlation']:.3f}")
