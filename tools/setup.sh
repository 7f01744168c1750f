#!/usr/bin/env bash
# Installs everything the engine needs to build and test on a fresh Debian
# machine: the C++ toolchain and libraries from Debian, the Python build and
# test tools from the package index, for the python3 first on PATH.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  g++ make pkg-config \
  zlib1g-dev libssl-dev libcurl4-openssl-dev libpcre2-dev libgmp-dev \
  libtsl-ordered-map-dev libgtest-dev tzdata

python3 -m pip install -q --upgrade -r "$(dirname "$0")/requirements-dev.txt"
