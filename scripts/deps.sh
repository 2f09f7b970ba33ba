#!/usr/bin/env bash
# Installs the Debian packages that the build needs when one is missing.
# Sourced by the other scripts; installs only when run as root.
#
# With --browser-tests it also installs the npm packages of the browser
# tests and of the page's linter (tests/package-lock.json: playwright-core,
# eslint) into tests/node_modules with npm ci when
# they are missing, and runs npm ci in pelview/page (whose lock file holds
# no package: it checks the two files agree); as root it first installs
# Debian's nodejs and npm when node is missing.  Elsewhere a missing node
# only skips those tests.
#
# With --wasm, as root, it also installs clang for wasm32-wasi (clang, lld,
# the WASI C library, libc++ and the compiler's builtins for wasm32; libc++
# brings its libc++abi), with which the build makes pelmor.wasm, the
# converter of the review page's editor.  Elsewhere a missing toolchain
# only leaves that module out.
set -euo pipefail

browser_tests=false
wasm=false
args=()
for arg in "$@"; do
  case "$arg" in
    --browser-tests) browser_tests=true ;;
    --wasm) wasm=true ;;
    *) args+=("$arg") ;;
  esac
done
deps_needed=(cmake g++ make libgtest-dev libbenchmark-dev libpng-dev libcli11-dev nlohmann-json3-dev dpkg-dev pkg-config console-setup-linux ${args[@]+"${args[@]}"})
if $wasm && [ "$(id -u)" -eq 0 ]; then deps_needed+=(clang lld wasi-libc libc++-dev-wasm32 libclang-rt-dev-wasm32); fi
deps_missing=()
for pkg in "${deps_needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || deps_missing+=("$pkg")
done
# node may come from a package of another name: it is looked for as a command.
if $browser_tests && [ "$(id -u)" -eq 0 ] && ! command -v node >/dev/null; then
  deps_missing+=(nodejs npm)
fi
if [ ${#deps_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${deps_missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${deps_missing[@]}" >/dev/null
  else
    echo "missing packages: ${deps_missing[*]} (run as root, or install them with apt-get)" >&2
    exit 1
  fi
fi

if $browser_tests; then
  tests_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests" && pwd)"
  if [ ! -d "$tests_dir/node_modules/playwright-core" ] || [ ! -d "$tests_dir/node_modules/eslint" ]; then
    if command -v npm >/dev/null; then
      echo "installing the browser tests' npm packages: npm ci in tests/" >&2
      # Where the browser test must run (root, CI), a failure stops here;
      # elsewhere the test is then skipped and says so.
      (cd "$tests_dir" && npm ci --no-audit --no-fund --loglevel=error) || {
        if [ "$(id -u)" -eq 0 ] || [ -n "${CI:-}" ]; then exit 1; fi
        echo "npm ci failed in tests/: the browser test of the review page will be skipped" >&2
      }
    else
      echo "npm is missing: the browser test of the review page will be skipped" >&2
    fi
  fi
  # pelview/page/package.json only makes the page's modules ES modules for
  # node --test; it has no packages, so its npm ci installs nothing and
  # takes a moment, and it checks that the lock file still agrees with it.
  page_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../pelview/page" && pwd)"
  if command -v npm >/dev/null; then
    (cd "$page_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || {
      if [ "$(id -u)" -eq 0 ] || [ -n "${CI:-}" ]; then exit 1; fi
      echo "npm ci failed in pelview/page/: its package-lock.json no longer agrees with package.json" >&2
    }
  fi
fi
