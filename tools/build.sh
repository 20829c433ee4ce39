#!/bin/sh
# Configures and builds the program alone into build/ (binary: build/porosim);
# tools/test.sh builds the tests and benchmarks beside it. Arguments go to the
# configure step (-DPOROSIM_BLAS_DIR=... and the like).
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$jobs" --target porosim
