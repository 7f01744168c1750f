#!/usr/bin/env bash
# Installs everything the engine needs to build and test on a fresh Debian
# machine: the C++ toolchain and libraries from Debian, then a virtual
# environment in .venv (beside this folder's parent) holding the Python build
# and test tools from the package index.
#
# The environment is made from the python3 first on PATH (or $PYTHON when
# set): Debian's own interpreter refuses packages installed beside its own
# (PEP 668, "externally-managed-environment"), and a user's own interpreter
# stays as it was. Run the engine and its tests with .venv/bin/python, or
# activate it first (`. .venv/bin/activate`). An environment made from
# another interpreter is made anew.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# $QUARRIN_VENV names another environment folder (CI keeps one for each
# further interpreter it tests under).
VENV=${QUARRIN_VENV:-$ROOT/.venv}

PACKAGES=(
  g++ make pkg-config ccache clang clang-tools
  zlib1g-dev libssl-dev libcurl4-openssl-dev libpcre2-dev libgmp-dev
  libtsl-ordered-map-dev libgtest-dev tzdata
  # The locale tests compile locales from glibc's sources and charmaps
  # (locales) and compare the engine's error texts with glibc's translated
  # ones (libc-l10n).
  locales libc-l10n
  # Debian's interpreter comes without its headers and without venv/pip.
  python3 python3-dev python3-venv
)

# The leap-second zones (right/UTC and the like), which the locale tests run
# under, come with tzdata up to Debian 12 and with tzdata-legacy from Debian
# 13 on, which is asked for only where the archive has it.
OPTIONAL_PACKAGES=(tzdata-legacy)

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

missing=()
for pkg in "${PACKAGES[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
optional=()
for pkg in "${OPTIONAL_PACKAGES[@]}"; do
  installed "$pkg" || optional+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ] || [ ! -e /usr/share/zoneinfo/right/UTC ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  for pkg in "${optional[@]}"; do
    # apt-cache show fails for a name the archive does not have.
    if apt-cache show "$pkg" >/dev/null 2>&1; then missing+=("$pkg"); fi
  done
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

PY=${PYTHON:-python3}
base=$("$PY" -c 'import os, sys; print(os.path.realpath(sys.executable))')
if [ -x "$VENV/bin/python" ]; then
  current=$("$VENV/bin/python" -c 'import os, sys; print(os.path.realpath(sys._base_executable))' 2>/dev/null || true)
  if [ "$current" != "$base" ]; then
    echo "setup: $VENV was made from ${current:-an interpreter that no longer runs}; making it anew from $base"
    rm -rf "$VENV"
  fi
fi
if [ ! -x "$VENV/bin/python" ]; then
  "$PY" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q --upgrade pip
"$VENV/bin/python" -m pip install -q --upgrade -r "$ROOT/tools/requirements-dev.txt"
echo "setup: Python tools installed in $VENV (from $base)"
