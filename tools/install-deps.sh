#!/bin/sh
# Installs everything porosim needs to build and test on Debian 12 (run as root).
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  cmake make g++ ccache pkg-config \
  libhdf5-dev libsuperlu-dev libblas-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev
