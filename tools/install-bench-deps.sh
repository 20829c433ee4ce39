#!/bin/sh
# Installs what the optional benchmarks need beyond tools/install-deps.sh
# (run as root): hypre's BoomerAMG, with its MPI, for the side-by-side of
# the multigrid set-up (bench/bench_amg_hypre.cpp). The program never links it.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends libhypre-dev
