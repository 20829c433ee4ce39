#!/bin/sh
# Builds porosim with its tests and runs the whole suite (the program's own
# objects from tools/build.sh are reused).
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
./tools/build.sh
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure
