#!/bin/sh
# Installs everything porosim needs to build and test on Debian 12 (run as root).
# With --check it installs nothing and ends with status 0 when every package
# is already installed, 1 otherwise (.ci/run asks this first).
# The build links the single-threaded OpenBLAS from its own folder (see the
# README), whatever the alternatives system makes libblas.so.3: the direct
# factorisation runs 2.5 times faster than on the reference BLAS. The
# reference BLAS and LAPACK (libblas3, liblapack3) are installed beside it for
# the test that runs the direct solvers on them; installing them changes
# nothing the program links. libblas-dev is what the SuperLU and MUMPS
# development packages ask for (without it apt may bring another OpenBLAS);
# nothing links it. python3-vtk9 lets the tests read the VTK output back with
# VTK's own reader; python3-h5py runs the README's example of reading the
# results file.
set -e
packages="cmake make g++ ccache pkg-config
  libhdf5-dev libsuperlu-dev libmumps-seq-dev libblas-dev
  libopenblas0-serial libblas3 liblapack3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3-vtk9 python3-h5py"
if [ "$1" = "--check" ]; then
  # dpkg -s also lists packages removed but not purged: only "install ok
  # installed" counts.
  for p in $packages; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || exit 1
  done
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $packages
