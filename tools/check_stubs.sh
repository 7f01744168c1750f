#!/usr/bin/env bash
# Checks the type stub of every built extension module against the module
# itself with mypy's stubtest: names, parameters and defaults must agree. Run
# after a build (bash tools/test.sh). A module without a stub fails: make it
# with `python3 tools/stub_modules.py generate`. Then mypy must pass the typed
# usage sample and refuse the misuse sample (tools/check_typed_samples.py).
# The built package is the source tree's python/, or $QUARRIN_PACKAGE_ROOT
# (a build for another interpreter, tools/test.sh); the stubs are checked
# against the running interpreter's modules, under its version.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/python_env.sh
PKG=${QUARRIN_PACKAGE_ROOT:-$PWD/python}
export QUARRIN_PACKAGE_ROOT=$PKG

mapfile -t modules < <(PYTHONPATH="$PKG" "$PY" tools/stub_modules.py list)
# None when nothing is built (the list command has said where it looked).
[ "${#modules[@]}" -gt 0 ] || exit 1
missing=0
for m in "${modules[@]}"; do
  stub="$PKG/${m//.//}.pyi"
  if [ ! -f "$stub" ]; then echo "no stub for $m: $stub" >&2; missing=1; fi
done
[ "$missing" = 0 ] || exit 1
allow=$(mktemp)
trap 'rm -f "$allow"' EXIT
{ PYTHONPATH="$PKG" "$PY" tools/stub_modules.py allowlist; cat tools/stubtest_allowlist.txt; } > "$allow"
PYTHONPATH="$PKG" MYPYPATH="$PKG" "$PY" -m mypy.stubtest --allowlist "$allow" "${modules[@]}"
"$PY" tools/check_typed_samples.py
