#!/usr/bin/env bash
# Builds the core, the modules and the unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/sanitize (the package lands in a copy of
# the source package tree there, so the normal build is left alone), then runs
# the C++ unit tests with leak checks and the Python tests under the
# sanitizers. Extra arguments go to pytest (`bash tools/sanitize.sh
# tests/test_json.py` runs one file). With --tests-only first, it runs only
# the Python tests, on what the last run built.
#
# The interpreter is not built with the sanitizers, so their runtime is
# preloaded into it together with the C++ runtime: preloaded alone, the
# sanitizer runtime aborts the process at the first C++ exception. Leaks are
# checked in the unit tests only: the interpreter keeps much of what it
# allocated until the process ends, which a leak check cannot tell from a
# leak.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/python_env.sh

BUILD=build/sanitize
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "${1:-}" = --tests-only ]; then
  shift
else
  rm -rf "$BUILD/python"
  mkdir -p "$BUILD"
  cp -r python "$BUILD/python"
  find "$BUILD/python" \( -name '*.so' -o -name __pycache__ \) -prune -exec rm -rf {} +

  # -O1 with line tables: quicker to build than the release flags, and
  # reports name the line.
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DQUARRIN_SANITIZE=ON -DQUARRIN_CHECK_HEADERS=OFF \
    -DQUARRIN_PACKAGE_DIR="$PWD/$BUILD/python/quarrin_mcp" \
    -DQUARRIN_JOBS="$JOBS" -DPython3_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
  cmake --build "$BUILD" -j"$JOBS"

  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
fi

CXX=${CXX:-g++}
runtime="$(realpath "$("$CXX" -print-file-name=libasan.so)"):$(realpath "$("$CXX" -print-file-name=libstdc++.so)")"
LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0 \
  PYTHONPATH="$PWD/$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" \
  "$PY" tools/run_pytest.py "$@"
