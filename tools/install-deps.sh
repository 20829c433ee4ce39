#!/bin/sh
# Installs everything porosim needs to build and test on Debian 12 (run as root).
# The single-threaded OpenBLAS takes over libblas.so.3 (by its alternatives
# priority) for SuperLU: the direct factorisation runs 2.5 times faster than
# on the reference BLAS. python3-vtk9 lets the tests read the VTK output back
# with VTK's own reader.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  cmake make g++ ccache pkg-config \
  libhdf5-dev libsuperlu-dev libmumps-seq-dev libblas-dev \
  libopenblas0-serial \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  python3-vtk9
