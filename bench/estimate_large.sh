#!/usr/bin/env bash
# cokmap-estimate on a large grid: examples/meuse.dat (three variables, 155
# points) on SIDE x SIDE nodes over its own extent (default 10000: 10^8
# nodes, 7 bands), straight into the raster and the pictures, once on one
# thread and once on THREADS (default 8), each timed with its peak memory
# by GNU time. Needs twice the raster's size of disk in WORK_DIR (5.6 GB at
# 10000 x 10000). The check's analysis runs first, as it does by default.
# Usage: bench/estimate_large.sh BUILD_DIR [SIDE] [WORK_DIR] [THREADS]
set -euo pipefail
build=$(cd "$1" && pwd) side=${2:-10000}
source=$(cd "$(dirname "$0")/.." && pwd)
work=${3:-$(mktemp -d)} threads=${4:-8}
mkdir -p "$work" && cd "$work"
# The deck's grid record: the same corner (max Y, max X) and extent, finer.
awk -v side="$side" 'NR == 2 { printf "%d %d 333640 181400 %.6g %.6g\n", side, side, 2800 / side, 3960 / side; next } { print }' \
  "$source/examples/meuse.dat" > large.dat
echo "grid: $side x $side nodes of examples/meuse.dat"
for t in 1 "$threads"; do
  rm -f cokmap.tif ./*.png
  COKMAP_THREADS=$t /usr/bin/time -f "cokmap-estimate, $t thread(s): %e s, %M kB" \
    "$build/cokmap-estimate" -q large.dat
done
ls -l cokmap.tif ./*.png
