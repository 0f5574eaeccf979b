#!/usr/bin/env bash
# The workflow from samples to maps, run exactly as the documents write it,
# on a copy of the shipped examples:
# - docs/workflow.md: the first indented block of its section "From samples
#   to a deck" holds the commands, the second what the first command prints,
#   which must be what it prints now;
# - README.md: the sh block of its section "From samples to a map", run from
#   a source tree whose build/ holds the commands.
# Usage: workflow_as_written.sh SOURCE_DIR COKMAP_DECK COKMAP COKMAP_MAP COKMAP_CHECK COKMAP_CV
set -euo pipefail
source=$1 deck=$2 cokmap=$3 map=$4 check=$5 cv=$6
workflow=$source/docs/workflow.md readme=$source/README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/repo" "$work/tmp"
for pair in "cokmap-deck:$deck" "cokmap:$cokmap" "cokmap-map:$map" "cokmap-check:$check" \
            "cokmap-cv:$cv"; do
  ln -s "${pair#*:}" "$work/bin/${pair%%:*}"
done
cp -r "$source/examples" "$work/repo/examples"

# The indented blocks of a section, numbered from 1, without their indent.
block() {
  awk -v want="$1" -v heading="$2" '
    /^## / { section = (index($0, heading) == 1); inside = 0; next }
    !section { next }
    /^    / { if (!inside) { inside = 1; ++count } if (count == want) print substr($0, 5); next }
    /^$/ && inside { next }
    { inside = 0 }' "$3"
}
# The first fenced sh block of a section.
fenced() {
  awk -v heading="$1" '
    /^## / { section = (index($0, heading) == 1); next }
    section && /^```sh$/ && !done { inside = 1; next }
    inside && /^```$/ { inside = 0; done = 1; next }
    inside { print }' "$2"
}

block 1 "## From samples to a deck" "$workflow" > "$work/workflow.sh"
block 2 "## From samples to a deck" "$workflow" > "$work/expected.txt"
[ -s "$work/workflow.sh" ] || { echo "docs/workflow.md: no workflow block" >&2; exit 1; }
grep -q '^cokmap-deck ' "$work/workflow.sh" ||
  { echo "docs/workflow.md: the first block runs no cokmap-deck" >&2; exit 1; }

(
  cd "$work/repo"
  # The first command's output is compared; the rest run in the same shell.
  PATH="$work/bin:$PATH" bash -euo pipefail "$work/workflow.sh" > "$work/printed.txt" \
    2> "$work/errors.txt" || {
    echo "the workflow of docs/workflow.md failed:" >&2; cat "$work/errors.txt" >&2; exit 1; }
  head -n "$(wc -l < "$work/expected.txt")" "$work/printed.txt" > "$work/first.txt"
  diff -u "$work/expected.txt" "$work/first.txt" ||
    { echo "cokmap-deck prints other than docs/workflow.md shows" >&2; exit 1; }
  for file in meuse.dat meuse-variograms.csv meuse-variograms.png run/report.txt run/CONTOR.DAT \
              run/cokmap.tif run/estimate_1.png; do
    [ -s "$file" ] || { echo "the workflow of docs/workflow.md made no $file" >&2; exit 1; }
  done
)

# The README's six lines take the commands from build/ under the source
# tree and make their scratch directory with mktemp, here under $work.
fenced "## From samples to a map" "$readme" > "$work/readme.sh"
grep -q '^cokmap-cv ' "$work/readme.sh" ||
  { echo "README.md: the workflow block runs no cokmap-cv" >&2; exit 1; }
mkdir "$work/tree"
cp -r "$source/examples" "$work/tree/examples"
ln -s "$work/bin" "$work/tree/build"
(
  cd "$work/tree"
  TMPDIR="$work/tmp" bash -euo pipefail -c "$(cat "$work/readme.sh")
pwd > '$work/scratch'" > "$work/readme-out.txt" 2> "$work/readme-errors.txt" || {
    echo "the README's workflow failed:" >&2; cat "$work/readme-errors.txt" >&2; exit 1; }
)
run=$(cat "$work/scratch")  # the run directory, inside the scratch directory
for file in ../meuse.dat report.txt CONTOR.DAT cokmap.tif estimate_1.png cv.csv; do
  [ -s "$run/$file" ] || { echo "the README's workflow made no $file" >&2; exit 1; }
done
