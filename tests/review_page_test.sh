#!/usr/bin/env bash
# The review page in a real browser: converts the example archive, runs
# pelview compare on it, and opens a copy of OUTDIR/index.html, with a
# checking script added at its end, in headless Chromium.  Once the page
# has loaded, the script writes into the page whether every picture loaded
# and which pair comes first when sorted by share changed; --dump-dom hands
# the page back, and that must name the most changed pair of the report.
#
#   review_page_test.sh PELMOR PELVIEW EXAMPLE WORKDIR
#
# Without chromium the test fails when run as root (scripts/test.sh
# installs it there, so CI has it) and is skipped otherwise (status 77).
set -euo pipefail
pelmor=$1 pelview=$2 example=$3 work=$4

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  if [ "$(id -u)" -eq 0 ] || [ -n "${CI:-}" ]; then
    echo "FAIL: chromium is missing (bash scripts/deps.sh chromium installs it)" >&2
    exit 1
  fi
  echo "SKIPPED: chromium is missing and this is not root: install the Debian package chromium" >&2
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
"$pelmor" 1 "$example" "$work/packed.arc" tovel
"$pelview" compare "$example" "$work/packed.arc" "$work/compare" >"$work/report.txt"
most=$(sed -n 's/.*; most changed: \([0-9]*\) (.*/\1/p' "$work/report.txt")
most=$((10#$most))
images=$(find "$work/compare" -name 'pair-*.png' -o -name 'diff-*.png' | wc -l)

page="$work/compare/check.html"
sed 's|</body>|<script>\
window.addEventListener("load", () => {\
  const images = Array.from(document.querySelectorAll("#pairs img"));\
  const broken = images.filter(i => !(i.complete \&\& i.naturalWidth > 0)).map(i => i.getAttribute("src"));\
  document.getElementById("sort-share").click();\
  const first = document.querySelector("#pairs > figure").dataset.position;\
  document.getElementById("sort-position").click();\
  const order = Array.from(document.querySelectorAll("#pairs > figure"), f => Number(f.dataset.position));\
  const ascending = order.every((p, i) => i === 0 \|\| order[i - 1] < p);\
  const pixelated = images.every(i => getComputedStyle(i).imageRendering === "pixelated");\
  const out = document.createElement("pre");\
  out.id = "page-check";\
  out.textContent = `images ${images.length} broken ${broken.length} [${broken.join(" ")}] ` +\
    `first-by-share ${first} by-position ${ascending ? "ascending" : "wrong"} ` +\
    `pixelated ${pixelated}`;\
  document.body.appendChild(out);\
});\
</script>\n</body>|' "$work/compare/index.html" >"$page"

# A hard bound on the whole browser, and a virtual-time budget within it.
dom=$(timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
  --user-data-dir="$work/profile" --virtual-time-budget=20000 --dump-dom "file://$page" \
  2>"$work/chromium.log") || {
  echo "FAIL: chromium ended with status $? (log: $work/chromium.log)" >&2
  tail -20 "$work/chromium.log" >&2
  exit 1
}
check=$(printf '%s\n' "$dom" | sed -n 's|.*<pre id="page-check">\(.*\)</pre>.*|\1|p')
expected="images $images broken 0 [] first-by-share $most by-position ascending pixelated true"
if [ "$check" != "$expected" ]; then
  echo "FAIL: the page reports: ${check:-nothing (the checking script did not run)}" >&2
  echo "      expected:         $expected" >&2
  exit 1
fi
echo "review page: $check"
