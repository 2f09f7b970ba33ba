#!/usr/bin/env bash
# Builds the three programs and makes their Debian package,
# build/pelmor_VERSION_ARCH.deb (cmake/debian_package.cmake says what it
# holds): the build folder of the demo and the tests, then `cpack -G DEB`
# in it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/configure.sh build -DBUILD_BENCHMARKS=OFF
cmake --build build -j "$(nproc)" --target pelmor tavisk pelview compressed_manual_pages
cd build
cpack -G DEB
