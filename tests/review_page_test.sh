#!/usr/bin/env bash
# The review page in a real browser: tests/browser/review_page.test.mjs
# drives pelview compare's page in headless Chromium through the npm
# package playwright-core (tests/package-lock.json; `bash scripts/deps.sh
# --browser-tests` installs it into tests/node_modules with npm ci).
#
#   review_page_test.sh PELMOR PELVIEW MAKE_MAX_ARCHIVE EXAMPLE WORKDIR [TEST]
#
# TEST names the file in tests/browser, review_page (the default) or
# editor (editor.test.mjs: the editor's painting and conversion).
#
# Without chromium, node or the package, the test fails when run as root or
# in CI (scripts/test.sh installs them there) and is skipped otherwise
# (status 77).  It leaves WORKDIR/review-page-swipe.png, the screenshot that
# docs/review-page-swipe.png is a copy of.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
browser=/usr/bin/chromium
missing=()
[ -x "$browser" ] || missing+=("chromium ($browser)")
command -v node >/dev/null || missing+=("node")
[ -d "$here/node_modules/playwright-core" ] || missing+=("tests/node_modules/playwright-core")
source "$here/missing_tools.sh"
end_if_missing "bash scripts/deps.sh --browser-tests chromium installs them" \
  "install chromium and nodejs, then bash scripts/deps.sh --browser-tests" ${missing[@]+"${missing[@]}"}
PELMOR=$1 PELVIEW=$2 MAKE_MAX_ARCHIVE=$3 EXAMPLE=$4 WORK=$5 BROWSER=$browser \
  exec node --test "$here/browser/${6:-review_page}.test.mjs"
