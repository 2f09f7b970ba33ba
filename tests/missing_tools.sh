# Sourced by the tests that need tools beside the build (chromium, node,
# npm packages, the WebAssembly module).  Where a test must run, as root or
# in CI, where scripts/test.sh installs those tools, a missing one fails it;
# elsewhere it is skipped (status 77), and either way the line says what is
# missing and how to get it.
#
#   end_if_missing "HOW TO INSTALL (as root)" "HOW TO INSTALL (elsewhere)" MISSING...
end_if_missing() {
  local install=$1 elsewhere=$2
  shift 2
  [ $# -gt 0 ] || return 0
  if [ "$(id -u)" -eq 0 ] || [ -n "${CI:-}" ]; then
    echo "FAIL: missing $* ($install)" >&2
    exit 1
  fi
  echo "SKIPPED: missing $* and this is not root: $elsewhere" >&2
  exit 77
}
