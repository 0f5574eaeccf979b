#!/usr/bin/env bash
# cokmap-map on a large grid: a run of SIDE x SIDE nodes (default 4000, the
# largest grids users run) with 500 random points, then the mapping command
# RUNS times (default 3), each timed with its peak memory by GNU time.
# Needs about 2 GB of disk for the run's files and twice the raster's size
# (0.4 GB at 4000 x 4000) for the mapping. COKMAP_THREADS is passed on.
# Usage: bench/map_large.sh BUILD_DIR [SIDE] [WORK_DIR] [RUNS]
set -euo pipefail
build=$(cd "$1" && pwd) side=${2:-4000}
work=${3:-$(mktemp -d)} runs=${4:-3}
mkdir -p "$work" && cd "$work"
rm -f CONTOR.DAT VARI.DAT WEIGHT.DAT TEMP.DAT cokmap.tif ./*.png
python3 - "$side" > large.dat <<'PY'
import random, sys
side = int(sys.argv[1])
random.seed(12)
print("0 1 1 1      one variable, result files, solver")
print(f"{side} {side} {side} {side} 1 1      1 m cells")
print(f"1 1 0.1 1 {side / 8} 0 1 {side / 10}")
for _ in range(500):
    x, y = random.uniform(0, side), random.uniform(0, side)
    print(f"{random.gauss(10, 2):.3f} {y:.1f} {x:.1f}")
print("0 0 0")
PY
echo "run:  $side x $side nodes"
/usr/bin/time -f "cokmap:      %e s, %M kB" "$build/cokmap" large.dat > /dev/null
ls -l CONTOR.DAT VARI.DAT
for run in $(seq "$runs"); do
  /usr/bin/time -f "cokmap-map:  %e s, %M kB" "$build/cokmap-map" -q --force large.dat
done
ls -l cokmap.tif ./*.png
