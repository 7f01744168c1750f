#!/usr/bin/env bash
# The wait rule: every blocking wait in the engine's C++ sources (a condition
# variable's or an atomic's wait, a timed lock, a blocking file lock, poll and
# its kin, a sleep, a join, a network transfer) is made inside
# host_exit::marked_wait, on the same line, so the process's end never waits
# for a thread that only waits (common/host_exit.h). Fails naming each wait
# made outside it. Files named on the command line are checked instead of
# every source under src/. The helper's own file, which implements the end's
# waits, is left out.
set -euo pipefail
cd "$(dirname "$0")/.."

# Blocking calls, as they are written in C++ (a member wait with an
# argument: ParallelFor::wait() and the like mark their own waits inside).
WAITS='\.(wait|wait_for|wait_until)\([^)]|try_lock_until\(|\bflock\([^)]*LOCK_(EX|SH)|\b(e?poll|ppoll|p?select|epoll_wait|sem_wait|sem_timedwait|waitpid|pthread_join)\(|\b(sleep_for|sleep_until|usleep|nanosleep|clock_nanosleep)\(|\bsleep\(|\.join\(\)|\bcurl_(easy_perform|multi_poll|multi_wait)\('

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find src \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' ! -path src/common/host_exit.cpp | sort)
fi

found=$(
  for f in "${files[@]}"; do
    # Comments are not code; a non-blocking file lock is no wait.
    grep -nE "$WAITS" "$f" /dev/null | grep -vE '^[^:]+:[0-9]+:\s*//' | grep -v 'LOCK_NB' |
      grep -v 'marked_wait(' || true
  done
)
if [ -n "$found" ]; then
  printf '%s\n' "$found" | sed 's/$/\n  ^ a wait outside host_exit::marked_wait (common\/host_exit.h)/' >&2
  exit 1
fi
echo "wait rule: clean"
