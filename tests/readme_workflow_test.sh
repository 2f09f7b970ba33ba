#!/usr/bin/env bash
# The README's workflow, run as a new user would run it: the first sh block
# after "## Converting an archive and touching it up", line by line, from a
# folder laid out like the top of a clone after the demo (build/ and
# examples/).  The paint-program step is a comment there, so the replace
# puts the picture back unchanged; every command must succeed.
#
#   readme_workflow_test.sh README BUILD_DIR EXAMPLES_DIR WORKDIR
set -euo pipefail
readme=$1 build=$2 examples=$3 work=$4

rm -rf "$work"
mkdir -p "$work"
ln -s "$build" "$work/build"
ln -s "$examples" "$work/examples"
awk '/^## Converting an archive and touching it up/ { found = 1 }
     found && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" >"$work/workflow.sh"
commands=$(grep -vc '^ *#' "$work/workflow.sh" || true)
if [ "$commands" -lt 5 ]; then
  echo "FAIL: the README's workflow block holds $commands commands" >&2
  exit 1
fi
cd "$work"
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  echo "+ $line"
  if ! bash -c "$line" >"$work/last.out" 2>&1; then
    cat "$work/last.out"
    echo "FAIL: the README's command failed: $line" >&2
    exit 1
  fi
done <"$work/workflow.sh"
echo "the README's workflow ran: $commands commands"
