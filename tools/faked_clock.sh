#!/usr/bin/env bash
# Runs the tests whose answers depend on the wall clock under a faked clock
# (libfaketime, from Debian's package faketime, which tools/setup.sh
# installs), once from each instant given, so a test whose verdict depends
# on the hour, the date or the zone's offset fails at any hour of the real
# day. Every process of a run, the children the tests start among them,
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

# The wrapper program faketime is not used: its monotonic clocks, faked, make
# timed waits of the interpreter's threads (sem_clockwait) wait for the
# offset, and left real, its clock_nanosleep mishandles them (see
# tests/faketime_shim.c, preloaded first to mend that and a race of its
# own with the environment). The offset is read once (a cache that never
# expires): libfaketime reads it again from the environment otherwise.
#
# The kernel still stamps files with the real time. libfaketime would move
# the times that the engine's stat() and fstat() answer, but not those the
# interpreter reads (its os.stat), so file times are left real for all
# (NO_FAKE_STAT). A few tests hold file times against the clock, which no
# faked clock can pass, and which do not depend on the hour: the engine
# sweeps another writer's leftover only when its file is an hour old, and
# trusts a file's identity only once its time is a tick behind the clock.
# Under --ctest the unit tests of that kind are left out (UNIT_FILE_TIMES).
# On the whole Python suite, from an instant an hour or more ahead, a store
# opened beside a live writer sweeps that writer's files as an hour old, so
# test_crash_safety.py's live writers and the writers of other processes
# in test_processes_fork.py, test_processes_code.py and
# test_embedding_cache_safety.py can fail (the file gone under them:
# FileNotFoundError, a child left waiting); from the real time (the instant
# now) they pass.
UNIT_FILE_TIMES='^(FileIoTest\.SettledWriteIsChangedInPlaceOnlyUnderANewIdentity|JsonFileCacheTest\.SameSizeRewriteWithTheOldTimeIsSeen|LeftoversTest\.(ALiveWritersLeftoverGoesOnlyAfterAnHour|TheRecordOfSweptRootsKeepsTheLatestOnly))$'
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1 || true)
[ -n "$libfaketime" ] || {
  echo "libfaketime is not installed (Debian package faketime; tools/setup.sh installs it)" >&2
  exit 1
}
BUILD=${QUARRIN_BUILD_DIR:-build/dev}
if [ "$BUILD" = build/dev ]; then PKG=$PWD/python; else PKG=$PWD/$BUILD/python; fi
shim=$PWD/$BUILD/faketime_shim.so
if [ ! -e "$shim" ] || [ tests/faketime_shim.c -nt "$shim" ]; then
  mkdir -p "$BUILD"
  "${CC:-cc}" -shared -fPIC -O2 -Wall -Werror -o "$shim.tmp" tests/faketime_shim.c -ldl
  mv "$shim.tmp" "$shim"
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
  faked=(env TZ="$zone" LD_PRELOAD="$shim:$libfaketime${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="$(printf %+d "$offset")"
         FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=2000000000 NO_FAKE_STAT=1)
  if [ "$ctest" = 1 ] && ! "${faked[@]}" ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" -E "$UNIT_FILE_TIMES"; then
    status=1
  fi
  # libfaketime itself can still crash a test process whose threads start
  # programs while others read the clock (seen once in several dozen runs
  # of the whole list, a segmentation fault in the runner's own set-up): a
  # run that a signal ends is run once more on the same faked clock. A test
  # that fails is never run again.
  tries=2
  while :; do
    rc=0
    "${faked[@]}" PYTHONPATH="$PKG${PYTHONPATH:+:$PYTHONPATH}" "$PY" -m pytest -q -p no:cacheprovider "$@" || rc=$?
    tries=$((tries - 1))
    if [ "$rc" -gt 128 ] && [ "$tries" -gt 0 ]; then
      echo "=== the run ended by signal $((rc - 128)): once more from $when UTC"
      continue
    fi
    break
  done
  if [ "$rc" -ne 0 ]; then
    status=1
  fi
done
exit "$status"
