#!/usr/bin/env bash
# The README's workflow from samples to maps, run exactly as written there
# on a copy of the shipped examples: the first indented block of its section
# "From samples to a deck" holds the commands, the second what the first
# command prints, which must be what it prints now.
# Usage: readme_workflow.sh README COKMAP_DECK COKMAP COKMAP_MAP EXAMPLES_DIR
set -euo pipefail
readme=$1 deck=$2 cokmap=$3 map=$4 examples=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/repo"
ln -s "$deck" "$work/bin/cokmap-deck"
ln -s "$cokmap" "$work/bin/cokmap"
ln -s "$map" "$work/bin/cokmap-map"
cp -r "$examples" "$work/repo/examples"

# The indented blocks of the README, numbered from 1, without their indent.
block() {
  awk -v want="$1" '
    /^## / { section = ($0 ~ /^## From samples to a deck/); inside = 0; next }
    !section { next }
    /^    / { if (!inside) { inside = 1; ++count } if (count == want) print substr($0, 5); next }
    /^$/ && inside { next }
    { inside = 0 }' "$readme"
}
block 1 > "$work/workflow.sh"
block 2 > "$work/expected.txt"
[ -s "$work/workflow.sh" ] || { echo "README: no workflow block" >&2; exit 1; }
grep -q '^cokmap-deck ' "$work/workflow.sh" || { echo "README: the first block runs no cokmap-deck" >&2; exit 1; }

cd "$work/repo"
# The first command's output is compared; the rest run in the same shell.
PATH="$work/bin:$PATH" bash -euo pipefail "$work/workflow.sh" > "$work/printed.txt" 2> "$work/errors.txt" || {
  echo "the README's workflow failed:" >&2; cat "$work/errors.txt" >&2; exit 1; }
head -n "$(wc -l < "$work/expected.txt")" "$work/printed.txt" > "$work/first.txt"
diff -u "$work/expected.txt" "$work/first.txt" || { echo "cokmap-deck prints other than the README shows" >&2; exit 1; }
for file in meuse.dat meuse-variograms.csv meuse-variograms.png run/report.txt run/CONTOR.DAT \
            run/cokmap.tif run/estimate_1.png; do
  [ -s "$file" ] || { echo "the README's workflow made no $file" >&2; exit 1; }
done
