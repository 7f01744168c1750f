#!/usr/bin/env bash
# Builds the core and every module into the source package tree, then runs
# the C++ unit tests and the Python tests. With arguments, which go to
# pytest, it builds only what the Python tests load (the core and the
# modules) and runs only pytest.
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
  -DQUARRIN_JOBS="$JOBS" -DPython3_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$BUILD" -j"$JOBS" --target quarrin_modules
else
  cmake --build "$BUILD" -j"$JOBS"
  ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
fi
PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q -p no:cacheprovider "$@"
