#!/usr/bin/env bash
# A whole run from a shipped example, checked from the outside: the program
# on examples/meuse.dat, then cokmap-map with the Dutch national grid, then
# gdalinfo must show the grid's extent in that CRS, 7 bands and nodata; and
# the same estimates from the saved console report.
# Usage: whole_run.sh COKMAP COKMAP_MAP GDALINFO MEUSE_DAT
set -euo pipefail
cokmap=$1 map=$2 gdalinfo=$3 deck=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$deck" meuse.dat
"$cokmap" meuse.dat > report.txt
"$map" --crs EPSG:28992 meuse.dat > summary.txt
"$gdalinfo" cokmap.tif > info.txt

fail() { echo "whole run: $*" >&2; echo "--- gdalinfo:" >&2; cat info.txt >&2; exit 1; }
expect() { grep -qF -- "$1" info.txt || fail "gdalinfo shows no '$1'"; }

# 99 rows x 70 columns of 40 m with max X 181400, max Y 333640: the raster
# covers X 178600 to 181400 and Y 329680 to 333640.
expect 'Size is 70, 99'
expect 'PROJCRS["Amersfoort / RD New"'
expect 'ID["EPSG",28992]'
expect 'Origin = (178600.000000000000000,333640.000000000000000)'
expect 'Pixel Size = (40.000000000000000,-40.000000000000000)'
expect 'Upper Left  (  178600.000,  333640.000)'
expect 'Lower Right (  181400.000,  329680.000)'
expect 'Description = total variance'
[ "$(grep -c '^Band ' info.txt)" = 7 ] || fail "not 7 bands"
[ "$(grep -c 'NoData Value=-3.4028235e+38' info.txt)" = 7 ] || fail "not 7 bands with nodata"
grep -qF 'cokmap.tif: GTiff, 7 bands of 99 x 70 nodes; ' summary.txt || { cat summary.txt >&2; exit 1; }
for picture in estimate_1 estimate_2 estimate_3 variance_1 variance_2 variance_3 total_variance; do
  [ -s "$picture.png" ] || fail "no $picture.png"
done

# The saved console report: estimates and the total variance.
mkdir from-report
"$map" --crs EPSG:28992 --report report.txt --no-pictures -o from-report meuse.dat > /dev/null
"$gdalinfo" -stats from-report/cokmap.tif > info.txt
[ "$(grep -c '^Band ' info.txt)" = 4 ] || fail "the report's raster has not 4 bands"
expect 'Lower Right (  181400.000,  329680.000)'
echo "whole run: ok"
