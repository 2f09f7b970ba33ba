#!/usr/bin/env bash
# pelmor.wasm, the review page's converter, held to the real pelmor:
# tests/wasm/converter.test.mjs loads the module through
# pelview/page/converter.js in node and compares its conversions with what
# pelmor writes for the same pictures.
#
#   wasm_converter_test.sh PELMOR NATIVE_PICTURES WASM_FILE WORKDIR
#
# WASM_FILE is empty where the build had no clang for wasm32-wasi.  Without
# the module or node the test fails when run as root or in CI (scripts/test.sh
# installs the toolchain and node there) and is skipped otherwise (status 77).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
[ -n "$3" ] && [ -f "$3" ] || missing+=("pelmor.wasm (clang for wasm32-wasi at configure time)")
command -v node >/dev/null || missing+=("node")
source "$here/missing_tools.sh"
end_if_missing "bash scripts/deps.sh --browser-tests --wasm installs them as root" \
  "install clang, lld, wasi-libc, libc++-dev-wasm32, libclang-rt-dev-wasm32 and nodejs, then configure again" \
  ${missing[@]+"${missing[@]}"}
mkdir -p "$4"
PELMOR=$1 NATIVE_PICTURES=$2 PELMOR_WASM=$3 WORK=$4 \
  exec node --test "$here/wasm/converter.test.mjs"
