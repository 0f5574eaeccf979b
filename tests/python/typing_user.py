"""A user's script that touches every public name of cokmap, for the type
checker (test_typing.py runs mypy on it) and run as it is.

Usage: typing_user.py EXAMPLES_DIR OUTPUT_DIR
"""

import pathlib
import pickle
import sys
from typing import List, Optional, Tuple, assert_type

import numpy as np
import numpy.typing as npt
import xarray

import cokmap

examples, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])

version: str = cokmap.__version__
names: Tuple[str, ...] = cokmap.model_names()

zinc = cokmap.Spherical(nugget=0.05, sill=0.64, range=900.0)
copper = cokmap.Gaussian(nugget=0.07, sill=0.30, range=900.0, angle=0.0, ratio=1.0)
trend = cokmap.Linear(nugget=0.0, sill=1.0, range=500.0)
any_model = cokmap.Variogram("Sph", 0.0, 1.0, 10.0)
cross = cokmap.CrossVariogram(1, 2, "Spherical", 0.04, 0.40, 900.0)
pairs = cokmap.pair_sums([zinc, copper], [cross])
assert_type(pairs, Tuple[cokmap.PairVariogram, ...])
assert_type(cokmap.cross_variograms([zinc, copper], pairs), Tuple[cokmap.CrossVariogram, ...])
sill: float = trend.sill + any_model.sill
reach: float = 2 * zinc.influence

grid = cokmap.Grid.from_origin((178500.0, 333700.0), 100.0, (40, 30))
assert_type(grid.shape, Tuple[int, int])
rng = np.random.default_rng(1)
x = rng.uniform(178600, 181400, 50)
y = rng.uniform(329800, 333600, 50)
values = np.column_stack([np.sin(x / 500), np.cos(y / 700)])
deck = cokmap.Deck(grid, [zinc, copper], [cross], x, y, values, names=["zn", "cu"],
                   crs="EPSG:28992")
crs: Optional[str] = deck.crs
made = cokmap.Deck.from_samples(x, y, values, ["zn", "cu"], cell=200.0)
assert_type(made, cokmap.Deck)
variography: Optional[cokmap.Variography] = made.variography
read = cokmap.read_deck(deck.write(output / "typed.dat"))
assert_type(read, cokmap.Deck)

report = cokmap.check(read)
assert_type(report, cokmap.CheckReport)
findings: List[cokmap.Finding] = report.findings

result = cokmap.estimate(read, threads=2)
assert_type(result, cokmap.GridResult)
assert_type(result.estimate, npt.NDArray[np.float32])
assert_type(result.to_xarray(), xarray.Dataset)
assert_type(result.to_geotiff(output / "typed.tif"), str)
assert_type(cokmap.Grid.from_template(result.to_xarray()), cokmap.Grid)

points = cokmap.estimate_at(read, np.array([179000.0, 180000.0]), np.array([331000.0]))
assert_type(points, cokmap.PointResult)
assert_type(points.neighbours, npt.NDArray[np.int32])
assert_type(points.to_xarray(), xarray.Dataset)

model = cokmap.CoKriging(model=read)
fitted = model.fit(np.column_stack([x, y]), values)
assert_type(fitted, cokmap.CoKriging)
mean, std = fitted.predict(np.array([[179500.0, 331500.0]]), return_std=True)
assert_type(mean, np.ndarray)
lazy = cokmap.dask.estimate(read, chunks=(20, 15))
assert_type(lazy, xarray.Dataset)

cv = cokmap.cross_validate(read)
assert_type(cv, cokmap.CrossValidation)
assert_type(cv.crs, Optional[str])

errors: List[type] = [cokmap.Error, cokmap.DeckError, cokmap.DeckNotFoundError,
                      cokmap.FaultError, cokmap.InputError, cokmap.InputTypeError,
                      cokmap.GridTooLargeError]
try:
    cokmap.read_deck(output / "none.dat")
except cokmap.DeckNotFoundError as error:
    assert_type(error.number, int)
    assert isinstance(pickle.loads(pickle.dumps(error)), FileNotFoundError)
try:
    cokmap.estimate(read, threads=3)
except cokmap.FaultError as fault:
    assert_type(fault.index, Optional[int])
print(len(cv), report.ok, int(np.count_nonzero(result.estimated)))
