#!/usr/bin/env bash
# The bash completion of pelview, pelmor and tavisk (completions/): each
# file sourced into this shell registers its function for its program, and
# the function, called as bash calls it (COMP_WORDS, COMP_CWORD), offers
# what each place on a command line takes, in a folder of archives, PNG
# pictures, another file and a subfolder.
#
#   completion_test.sh COMPLETIONS_DIR WORKDIR
set -euo pipefail
completions=$(cd "$1" && pwd)
work=$2

rm -rf "$work"
mkdir -p "$work/pictures"
cd "$work"
touch a.arc b.arc "with space.arc" -- -odd.arc picture-003.png notes.txt
touch pictures/picture-001.png

faults=0
for program in pelview pelmor tavisk; do
  # shellcheck source=/dev/null
  source "$completions/$program"
  registered=$(complete -p "$program")
  if [ "$registered" != "complete -F _$program $program" ]; then
    echo "FAIL: complete -p $program: $registered" >&2
    faults=$((faults + 1))
  fi
done

default=000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF
greys=000000,242424,494949,6D6D6D,929292,B6B6B6,DBDBDB,FFFFFF

# expect 'OFFERED|...' WORD... : the words of a command line, the last the
# one the cursor is in, and what the completion must offer, in any order,
# separated by | (nothing: "").
cases=0
expect() {
  local wanted=$1 offered function
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  function=$(complete -p "$1" | sed 's/.*-F \([^ ]*\) .*/\1/')
  COMPREPLY=(x)
  "$function"
  offered=$(if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}"; fi | sort | paste -sd '|')
  wanted=$(tr '|' '\n' <<<"$wanted" | sed '/^$/d' | sort | paste -sd '|')
  cases=$((cases + 1))
  if [ "$offered" != "$wanted" ]; then
    echo "FAIL: $* : offered '$offered', not '$wanted'" >&2
    faults=$((faults + 1))
  fi
}

archives='-odd.arc|a.arc|b.arc|with space.arc|pictures'
# The command, then its options, each once.
expect 'list|render|compare|replace|--help' pelview ''
expect 'render|replace' pelview r
expect '--source|--target|--start|--json|--help' pelview list -
expect '--start|--json|--help' pelview list --target -
expect '--source|--target|--start|--palette|--square|--native|--force|--help' pelview render --
expect '--source|--target|--start|--palette|--force|--help' pelview render --square a.arc --
expect '--start|--palette|--square|--force|--json|--help' pelview compare -
expect '--start|--palette|--square|--force|--help' pelview compare --json -
expect '--palette|--square|--force|--json|--help' pelview compare --start=1 -
expect '--palette|--square|--force|--json|--help' pelview compare --start = 1 -
expect '' pelview --help ''
expect '' pelview show -
expect '--source|--target|--start|--help' pelview replace --palette "$default" -
expect '' pelview render --json
# --palette's values, and --start's number, which is typed.
expect "$default|$greys" pelview render --palette ''
expect "$default|$greys" pelview compare --palette =
expect "$greys" pelview compare --palette = 000000,2
expect "--palette=$default|--palette=$greys" pelview replace --palette=
expect '' pelview list --start ''
expect "$archives" pelview list --start 1 ''
# Files: archives, then the output folder; replace's PNGs.
expect "$archives" pelview list ''
expect 'a.arc' pelview compare a
expect "$archives" pelview compare --square a.arc ''
expect 'pictures' pelview compare a.arc b.arc ''
expect '' pelview compare a.arc b.arc out ''
expect 'pictures' pelview render --native a.arc ''
expect '' pelview list a.arc ''
expect 'notes.txt' pelview list n
expect "$archives" pelview replace --source a.arc ''
expect 'picture-003.png|pictures' pelview replace a.arc out.arc ''
expect 'pictures/picture-001.png' pelview replace a.arc out.arc picture-003.png pictures/
# After --, a word beginning with - is a file name.
expect '-odd.arc' pelview list -- -
expect 'pictures' pelview compare --start 1 -- -odd.arc a.arc ''

# pelmor: the start number, the input archive, the output, then tovel.
expect '--help' pelmor -
expect '' pelmor ''
expect "$archives" pelmor 1 ''
expect 'with space.arc' pelmor 1 w
expect 'notes.txt' pelmor 1 a.arc n
expect 'tovel' pelmor 1 a.arc out.arc ''
expect 'tovel' pelmor 0 a.arc out.arc t
expect '' pelmor 1 a.arc out.arc tovel ''

# tavisk: the input, then the output or - for standard output.
expect '--help' tavisk -
expect 'notes.txt' tavisk n
expect '-|-odd.arc' tavisk in.bin -
expect '' tavisk in.bin out.bin ''

if [ "$faults" -gt 0 ]; then
  echo "$faults of $cases completions wrong" >&2
  exit 1
fi
echo "completion: $cases command lines of pelview, pelmor and tavisk complete as they should"
