#!/bin/sh
# Builds porosim with its tests and runs the whole suite.
set -e
cd "$(dirname "$0")/.."
./tools/build.sh
ctest --test-dir build -j"$(nproc 2>/dev/null || echo 2)" --output-on-failure
