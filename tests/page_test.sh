#!/usr/bin/env bash
# The review page's JavaScript outside the browser, from the project's
# folder PROJECT:
#
#   page_test.sh units PROJECT   node --test over tests/page: the modules'
#                                pure functions
#   page_test.sh lint PROJECT    ESLint (tests/eslint.config.mjs) over
#                                pelview/page/*.js and the node tests
#
# ESLint is an npm package of tests/package-lock.json (`bash scripts/deps.sh
# --browser-tests` installs it with npm ci).  Without node, or the package
# for lint, the test fails when run as root or in CI (scripts/test.sh
# installs them there) and is skipped otherwise (status 77).
set -euo pipefail
what=$1
project=$(cd "$2" && pwd)
missing=()
command -v node >/dev/null || missing+=("node")
[ "$what" != lint ] || [ -x "$project/tests/node_modules/.bin/eslint" ] || missing+=("tests/node_modules/eslint")
source "$project/tests/missing_tools.sh"
end_if_missing "bash scripts/deps.sh --browser-tests installs them" \
  "install nodejs, then bash scripts/deps.sh --browser-tests" ${missing[@]+"${missing[@]}"}
cd "$project"
case $what in
  units) exec node --test tests/page/ ;;
  lint) exec tests/node_modules/.bin/eslint --max-warnings 0 -c tests/eslint.config.mjs \
          pelview/page/*.js tests/page/*.mjs tests/browser/*.mjs bench/*.mjs ;;
  *) echo "page_test.sh: units or lint, not $what" >&2; exit 2 ;;
esac
