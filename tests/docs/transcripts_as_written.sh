#!/usr/bin/env bash
# Every transcript of the user documents, run as written: in a fenced block
# of docs/*.md or README.md, a line "$ COMMAND" is a command and the lines
# after it, up to the next "$ " line or the end of the block, are what it
# prints (standard output and error as a terminal shows them), which must be
# what it prints now. The commands run from a copy of the shipped examples,
# with the built commands first on the PATH.
# Usage: transcripts_as_written.sh SOURCE_DIR COMMAND_PATH...
set -euo pipefail
source=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/repo"
for command in "$@"; do ln -s "$(realpath "$command")" "$work/bin/$(basename "$command")"; done
cp -r "$source/examples" "$work/repo/examples"

# Each transcript of a page as "command\0expected\0" records.
transcripts() {
  awk '
    function flush() { if (have) printf "%s%c%s%c", command, 0, expected, 0; have = 0 }
    /^```/ { if (fenced) flush(); fenced = !fenced; next }
    fenced && /^\$ / { flush(); command = substr($0, 3); expected = ""; have = 1; next }
    fenced && have { expected = expected $0 "\n" }' "$1"
}

count=0 failed=0
for page in "$source"/README.md "$source"/docs/*.md; do
  name=${page#"$source"/}
  while IFS= read -r -d '' command && IFS= read -r -d '' expected; do
    count=$((count + 1))
    # A blank line closes a transcript that another follows in the block.
    expected=$(printf '%s' "$expected" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
    printed=$(cd "$work/repo" && PATH="$work/bin:$PATH" bash -c "$command" 2>&1 || true)
    if [ "$printed" != "$expected" ]; then
      failed=$((failed + 1))
      echo "$name: \$ $command prints other than the page shows:" >&2
      diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$printed") >&2 || true
    fi
  done < <(transcripts "$page")
done
[ "$count" -gt 0 ] || { echo "no transcript found in docs/ or README.md" >&2; exit 1; }
echo "$count transcripts, $failed printing other than written"
[ "$failed" -eq 0 ]
