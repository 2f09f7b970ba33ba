#!/usr/bin/env bash
# The Debian package as `cpack -G DEB` makes it from this build (into a
# folder of its own): its one file pelmor_VERSION_ARCH.deb lists exactly
# the three programs, their compressed manual pages and the bash
# completions under /usr (dpkg-deb -c); its fields name the package, the
# version, the architecture, a maintainer and the packages of the shared
# libraries pelview links (dpkg-deb -f); and what it unpacks to is this
# tree's: the manual pages and completions byte for byte, and programs
# that answer --help.
#
#   debian_package_test.sh BUILD_DIR CPACK VERSION SOURCE_DIR WORKDIR
set -euo pipefail
build=$1 cpack=$2 version=$3 source=$4 work=$5
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tests/missing_tools.sh
source "$here/missing_tools.sh"

missing=()
for tool in dpkg-deb dpkg-shlibdeps dpkg; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
end_if_missing "bash scripts/deps.sh installs dpkg-dev" "apt-get install dpkg-dev" ${missing[@]+"${missing[@]}"}

rm -rf "$work"
mkdir -p "$work"
if ! (cd "$build" && "$cpack" -G DEB -B "$work") >"$work/cpack.out" 2>&1; then
  cat "$work/cpack.out"
  echo "FAIL: cpack -G DEB in $build" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
package="$work/pelmor_${version}_${arch}.deb"
made=$(cd "$work" && ls ./*.deb)
if [ "$made" != "./pelmor_${version}_${arch}.deb" ]; then
  echo "FAIL: cpack made $made, not pelmor_${version}_${arch}.deb" >&2
  exit 1
fi

faults=0
fail() {
  echo "FAIL: $*" >&2
  faults=$((faults + 1))
}

# The files, their modes, and nothing else (folders aside).
expected="-rwxr-xr-x ./usr/bin/pelmor
-rwxr-xr-x ./usr/bin/pelview
-rwxr-xr-x ./usr/bin/tavisk
-rw-r--r-- ./usr/share/bash-completion/completions/pelmor
-rw-r--r-- ./usr/share/bash-completion/completions/pelview
-rw-r--r-- ./usr/share/bash-completion/completions/tavisk
-rw-r--r-- ./usr/share/man/man1/pelmor.1.gz
-rw-r--r-- ./usr/share/man/man1/pelview.1.gz
-rw-r--r-- ./usr/share/man/man1/tavisk.1.gz"
listed=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $1, $6 }' | sort -k 2)
if [ "$listed" != "$expected" ]; then
  fail "dpkg-deb -c lists"$'\n'"$listed"$'\n'"not"$'\n'"$expected"
fi
folders=$(dpkg-deb -c "$package" | awk '$1 ~ /^d/ { print $6 }' | sort | paste -sd ' ')
[ "$folders" = "./usr/ ./usr/bin/ ./usr/share/ ./usr/share/bash-completion/ ./usr/share/bash-completion/completions/ ./usr/share/man/ ./usr/share/man/man1/" ] ||
  fail "the folders: $folders"

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = pelmor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" == *?' <'?*@?*'>' ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for library in libc6 libpng16-16; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends: $depends names no $library"
done

dpkg-deb -x "$package" "$work/root"
for program in pelmor tavisk pelview; do
  if ! zcat "$work/root/usr/share/man/man1/$program.1.gz" | cmp -s - "$source/man/$program.1"; then
    fail "usr/share/man/man1/$program.1.gz is not man/$program.1"
  fi
  cmp -s "$work/root/usr/share/bash-completion/completions/$program" "$source/completions/$program" ||
    fail "usr/share/bash-completion/completions/$program is not completions/$program"
  # The help is read whole before it is searched: grep -q would stop at
  # the first match, and a program still writing would die of SIGPIPE,
  # which pipefail reports as a failure.
  help=$("$work/root/usr/bin/$program" --help 2>&1) || fail "usr/bin/$program --help exits non-zero"
  grep -q "^Usage: $program " <<<"$help" || fail "usr/bin/$program --help"
done

if [ "$faults" -gt 0 ]; then exit 1; fi
echo "pelmor_${version}_${arch}.deb: the three programs, their manual pages and completions; depends on $depends"
