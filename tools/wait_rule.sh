#!/usr/bin/env bash
# The end's rules over the engine's C++ sources (tools/end_rules.py, which
# describes them): every blocking wait is made inside host_exit::marked_wait,
# every thread is started by thread_start::start, and every catch-all of
# the code that runs host code lets the finalizing host's forced unwind of
# a thread through. Fails naming each place. Files named on the command
# line are checked instead of the sources under src/.
set -euo pipefail
exec python3 "$(dirname "$0")/end_rules.py" "$@"
