#!/usr/bin/env bash
# Builds the core and every module into the source package tree, then runs
# the C++ unit tests and the Python tests. Extra arguments go to pytest.
#
# The interpreter: see tools/python_env.sh. The build folder is
# $QUARRIN_BUILD_DIR (build/dev unless set); extra CMake options come from
# $QUARRIN_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/python_env.sh

BUILD=${QUARRIN_BUILD_DIR:-build/dev}
# shellcheck disable=SC2086  # QUARRIN_CMAKE_ARGS is a list of options
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release ${QUARRIN_CMAKE_ARGS:-} \
  -DPython3_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)"
PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q -p no:cacheprovider "$@"
