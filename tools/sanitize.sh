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
#
# Every process the runs start (each unit test, pytest and its workers,
# every child interpreter a test starts) writes its sanitizer reports to a
# file of its own in one folder, $BUILD/sanitizer-reports, emptied first.
# Once the runs are over, any report there fails this script, and each is
# printed: the verdict does not hang on the status of the process that
# wrote it, nor on whether the report was finished before some other
# thread or process ended it.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/python_env.sh

BUILD=build/sanitize
REPORTS=$PWD/$BUILD/sanitizer-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
check_reports() {
  local status=$? reports=()
  mapfile -t reports < <(find "$REPORTS" -type f | sort)
  if [ "${#reports[@]}" -gt 0 ]; then
    for report in "${reports[@]}"; do
      echo "=== sanitizer report ${report#"$PWD"/}"
      cat "$report"
    done >&2
    echo "sanitize.sh: ${#reports[@]} sanitizer report(s) in ${REPORTS#"$PWD"/}: failed" >&2
    [ "$status" != 0 ] || status=1
  fi
  exit "$status"
}
trap check_reports EXIT
# Each process's file is the path below with its process id appended; the
# options reach every child that inherits the environment. The UBSan
# runtime beside the ASan one follows its log_path only with
# tests/cpp/sanitizer_reports.cpp loaded: linked into the unit tests, built
# below and preloaded into the interpreters.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$REPORTS/ubsan"
SANITIZER_LOG="log_path=$REPORTS/asan"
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

  ASAN_OPTIONS="detect_leaks=1:$SANITIZER_LOG" ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
fi

CXX=${CXX:-g++}
# The ASan runtime first (it must be), the UBSan runtime and the library
# that points its reports at the folder (which needs it loaded), the C++
# runtime.
reports_library=$PWD/$BUILD/libsanitizer_reports.so
"$CXX" -std=c++20 -O1 -shared -fPIC -o "$reports_library" tests/cpp/sanitizer_reports.cpp -ldl
runtime="$(realpath "$("$CXX" -print-file-name=libasan.so)"):$(realpath "$("$CXX" -print-file-name=libubsan.so)")"
runtime="$runtime:$reports_library:$(realpath "$("$CXX" -print-file-name=libstdc++.so)")"
LD_PRELOAD="$runtime" ASAN_OPTIONS="detect_leaks=0:$SANITIZER_LOG" \
  PYTHONPATH="$PWD/$BUILD/python${PYTHONPATH:+:$PYTHONPATH}" \
  "$PY" tools/run_pytest.py "$@"
