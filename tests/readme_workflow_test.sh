#!/usr/bin/env bash
# The README's workflow, run as a new user would run it: the first sh block
# after "## Converting an archive and touching it up", line by line, from a
# folder laid out like the top of a clone after the demo (build/ and
# examples/).  The paint-program step is a comment there, so the replace
# puts the picture back unchanged; every command must succeed.  Then what
# the README says of the programs after the demo: the demo builds every
# program that its last lines name, and `cmake --install build --prefix P`
# puts all three with their man pages and bash completions under P, where
# each answers --help.
#
#   readme_workflow_test.sh README BUILD_DIR EXAMPLES_DIR WORKDIR DEMO CMAKE
set -euo pipefail
readme=$1 build=$2 examples=$3 work=$4 demo=$5 cmake=$6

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

# The demo's build line names its targets; its "programs:" line names
# build/X/X for each program it leaves.
targets=" $(sed -n 's/^cmake --build build .*--target //p' "$demo") "
named=$(grep '^echo "programs: ' "$demo" | grep -o 'build/[a-z_]*/[a-z_]*' | sed 's|.*/||')
for program in pelmor tavisk pelview; do
  if ! grep -qx "$program" <<<"$named"; then
    echo "FAIL: the demo's last lines do not name $program" >&2
    exit 1
  fi
done
for program in $named; do
  if [[ "$targets" != *" $program "* ]]; then
    echo "FAIL: the demo names build/$program/$program but builds only:$targets" >&2
    exit 1
  fi
done

prefix="$work/prefix"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1; then
  cat "$work/install.out"
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi
for program in pelmor tavisk pelview; do
  if ! "$prefix/bin/$program" --help >"$work/help.out" 2>&1 ||
    ! grep -q "^Usage: $program " "$work/help.out"; then
    cat "$work/help.out"
    echo "FAIL: the installed $prefix/bin/$program --help" >&2
    exit 1
  fi
  if ! cmp -s "$prefix/share/man/man1/$program.1" "$(dirname "$readme")/man/$program.1"; then
    echo "FAIL: man/$program.1 is not installed as $prefix/share/man/man1/$program.1" >&2
    exit 1
  fi
  completion=$prefix/share/bash-completion/completions/$program
  if ! cmp -s "$completion" "$(dirname "$readme")/completions/$program"; then
    echo "FAIL: completions/$program is not installed as $completion" >&2
    exit 1
  fi
done
echo "installed under $prefix: pelmor, tavisk and pelview, each with its man page and completion"
