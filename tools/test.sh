#!/bin/sh
# Builds porosim with its tests and runs the whole suite (the program's own
# objects from tools/build.sh are reused). The benchmarks, which no test runs,
# are not built here (`cmake --build build` builds them). Arguments go to the
# configure step, as for tools/build.sh.
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
./tools/build.sh "$@"
cmake --build build -j"$jobs" --target porosim_tests
ctest --test-dir build -j"$jobs" --output-on-failure
