#!/usr/bin/env bash
# Compiler launcher for the header check: a header compiles alone when the
# compiler's front end accepts it, so the compile line runs with
# -fsyntax-only (about a third of a full compile of a pybind11 header) and an
# empty object is left where the build tool expects one. The dependency file
# is still written, so a changed header is checked again.
set -euo pipefail
out=""
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  if [ "${args[i]}" = "-o" ]; then out=${args[i + 1]}; fi
done
[ -n "$out" ] || { echo "syntax_only.sh: no -o in the compile line" >&2; exit 2; }
"$@" -fsyntax-only
: > "$out"
