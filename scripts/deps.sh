#!/usr/bin/env bash
# Installs the Debian packages that the build needs when one is missing.
# Sourced by the other scripts; installs only when run as root.
set -euo pipefail

deps_needed=(cmake g++ make libgtest-dev libbenchmark-dev libpng-dev pkg-config console-setup-linux "$@")
deps_missing=()
for pkg in "${deps_needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || deps_missing+=("$pkg")
done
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
