#!/usr/bin/env bash
# Runs the tests whose answers depend on the wall clock under a faked clock
# (tools/faked_clock_shim.c, built here and preloaded), once from each
# instant given, so a test whose verdict depends on the hour, the date or the
# zone's offset fails at any hour of the real day. Every process of a run, the children the tests start among them,
# shares the one faked clock, which goes on ticking from the instant; the
# monotonic clocks stay real.
#
#   bash tools/faked_clock.sh [--ctest] [INSTANT ...] [-- PYTEST ARGUMENTS]
#
# An INSTANT is "YYYY-MM-DD HH:MM:SS" in UTC, optionally followed by
# " in ZONE", the zone (TZ) the tests' own process runs under (UTC when not
# given). Without instants it runs at the ones in DEFAULT_INSTANTS below;
# without pytest arguments, on the files in TIME_TESTS; with --ctest, the
# C++ unit tests first at each instant. The package (and for --ctest the
# unit tests) must be built first (bash tools/test.sh); $QUARRIN_BUILD_DIR
# picks the build as there.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/python_env.sh

# Just after midnight, when Kathmandu's (UTC+5:45) date is UTC's, just past
# Kathmandu's midnight, the last half minute of a year, and the two changes
# of America/St_Johns (UTC-3:30, summer time -2:30) in 2027: clocks go
# forward at 02:00 local on 14 March and back from 02:00 to 01:00 on 7
# November. (None before 2026-12-14, when the tests' TLS certificate,
# tests/data/loopback_tls_cert.pem, becomes valid.)
DEFAULT_INSTANTS=(
  "2026-12-17 00:00:30"
  "2026-12-17 05:50:00"
  "2026-12-17 18:20:00"
  "2026-12-31 23:59:30"
  "2027-03-14 05:29:30 in America/St_Johns"
  "2027-11-07 04:29:30 in America/St_Johns"
)
# The tests that read the clock or compare local times: "today" and other
# windows (also in a child host whose zone changes half-way), local times
# between readings of the host's clock, and stamps read one after another.
TIME_TESTS=(
  tests/test_locale_parity.py tests/test_locale_calls.py tests/test_ids_time.py
  tests/test_hurlen_analysis.py tests/test_hurlen_retrieve.py tests/test_ostrel_objects.py tests/test_plenth.py
  tests/test_dravik.py tests/test_dravik_checkpoints.py tests/test_dravik_documents.py tests/test_zindle.py
  tests/test_corvane_invalidation.py
)

ctest=0
instants=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  if [ "$1" = --ctest ]; then ctest=1; else instants+=("$1"); fi
  shift
done
[ $# -eq 0 ] || shift
[ "${#instants[@]}" -gt 0 ] || instants=("${DEFAULT_INSTANTS[@]}")
[ $# -gt 0 ] || set -- "${TIME_TESTS[@]}"

# The clock is faked by tools/faked_clock_shim.c, preloaded into every
# process of a run: it moves the wall clock by one offset read once when it
# is loaded, and every absolute deadline on the wall clock back by the same
# offset; the monotonic clocks stay real, so timeouts and waits keep their
# length. After loading it reads no environment (a process whose threads read
# the environment while another changes it can crash in glibc's getenv).
#
# The kernel still stamps files with the real time, and the interpreter's
# os.stat and the engine's stat() read those stamps as they are. A few tests
# hold file times against the clock, which no faked clock can pass, and
# which do not depend on the hour: the engine sweeps another writer's
# leftover only when its file is an hour old, and trusts a file's identity
# only once its time is a tick behind the clock. Under --ctest the unit tests
# of that kind are left out (UNIT_FILE_TIMES). On the whole Python suite,
# from an instant an hour or more ahead, a store opened beside a live writer
# sweeps that writer's files as an hour old, so test_crash_safety.py's live
# writers and the writers of other processes in test_processes_fork.py,
# test_processes_code.py and test_embedding_cache_safety.py can fail (the
# file gone under them: FileNotFoundError, a child left waiting); from the
# real time (the instant now) they pass.
UNIT_FILE_TIMES='^(FileIoTest\.SettledWriteIsChangedInPlaceOnlyUnderANewIdentity|JsonFileCacheTest\.SameSizeRewriteWithTheOldTimeIsSeen|LeftoversTest\.(ALiveWritersLeftoverGoesOnlyAfterAnHour|TheRecordOfSweptRootsKeepsTheLatestOnly))$'
BUILD=${QUARRIN_BUILD_DIR:-build/dev}
if [ "$BUILD" = build/dev ]; then PKG=$PWD/python; else PKG=$PWD/$BUILD/python; fi
shim=$PWD/$BUILD/faked_clock_shim.so
if [ ! -e "$shim" ] || [ tools/faked_clock_shim.c -nt "$shim" ]; then
  mkdir -p "$BUILD"
  "${CC:-cc}" -shared -fPIC -O2 -Wall -Wextra -Werror -o "$shim.tmp.$$" tools/faked_clock_shim.c -ldl
  mv "$shim.tmp.$$" "$shim"
fi

status=0
for instant in "${instants[@]}"; do
  when=${instant%% in *}
  zone=UTC
  [ "$when" = "$instant" ] || zone=${instant#* in }
  target=$(date -u -d "$when UTC" +%s)
  echo "=== faked clock from $when UTC, TZ=$zone"
  # One offset from the real clock for every process of the run, so the
  # children the tests start read the same faked clock as the tests.
  offset=$((target - $(date +%s)))
  faked=(env TZ="$zone" LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}" QUARRIN_FAKED_CLOCK_OFFSET="$offset")
  if [ "$ctest" = 1 ] && ! "${faked[@]}" ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" -E "$UNIT_FILE_TIMES"; then
    status=1
  fi
  # A run that a signal ends has crashed: it fails, says so, and is never
  # run again (a crash of the engine must not pass on a second try). One
  # pytest process, so a crash ends the run itself (in parallel workers it
  # would end only a worker, which pytest-xdist reports as a failed test).
  rc=0
  "${faked[@]}" PYTHONPATH="$PKG${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q -p no:cacheprovider "$@" || rc=$?
  if [ "$rc" -gt 128 ]; then
    echo "=== the run from $when UTC ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null || echo unknown)): failed" >&2
  fi
  if [ "$rc" -ne 0 ]; then
    status=1
  fi
done
exit "$status"
