#!/usr/bin/env bash
# Builds the core and every module into the source package tree, then runs
# the C++ unit tests and the Python tests. With arguments, which go to
# pytest, it builds only what the Python tests load (the core and the
# modules) and runs only pytest.
#
# The interpreter: see tools/python_env.sh. The build folder is
# $QUARRIN_BUILD_DIR (build/dev unless set; see below for others); extra
# CMake options come from $QUARRIN_CMAKE_ARGS. Under another interpreter:
#   PYTHON=python3.13 QUARRIN_BUILD_DIR=build/py3.13 bash tools/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/python_env.sh

BUILD=${QUARRIN_BUILD_DIR:-build/dev}
# build/dev puts the core and the modules into the source package tree; any
# other build folder keeps a copy of the package tree of its own, so builds
# for several interpreters live side by side (the core's Unicode tables are
# the building interpreter's). The copy's Python files are refreshed on
# every run; its built files stay.
if [ "$BUILD" = build/dev ]; then
  PKG=$PWD/python
else
  PKG=$PWD/$BUILD/python
  mkdir -p "$PKG"
  tar -C python --exclude='*.so' --exclude=__pycache__ -cf - . | tar -C "$PKG" -xf -
fi
# shellcheck disable=SC2086  # QUARRIN_CMAKE_ARGS is a list of options
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release ${QUARRIN_CMAKE_ARGS:-} \
  -DQUARRIN_PACKAGE_DIR="$PKG/quarrin_mcp" \
  -DQUARRIN_JOBS="$JOBS" -DPython3_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$BUILD" -j"$JOBS" --target quarrin_modules
else
  cmake --build "$BUILD" -j"$JOBS"
  ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
fi
# In parallel workers, then the tests that must run alone (tools/run_pytest.py).
PYTHONPATH="$PKG${PYTHONPATH:+:$PYTHONPATH}" "$PY" tools/run_pytest.py "$@"
