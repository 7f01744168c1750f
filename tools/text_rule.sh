#!/usr/bin/env bash
# Compile-only pass of clang's AST matchers (tools/text_rule.query) over the
# binding sources: a text the engine hands to the host that goes around the
# kit's conversion (the text caster, to_py_str) fails it. Needs clang-query
# (tools/setup.sh installs it) and an environment with pybind11 ($PYTHON,
# default .venv/bin/python). Files named on the command line are checked
# instead of every binding source.
set -euo pipefail
cd "$(dirname "$0")/.."

export QUERY=${CLANG_QUERY:-clang-query}
PY=${PYTHON:-.venv/bin/python}
# One flag a line, so a folder name with spaces stays one flag.
mapfile -t includes < <("$PY" -c 'import sysconfig, pybind11
print(sysconfig.get_paths()["include"]); print(pybind11.get_include())')
export TEXT_RULE_FLAGS
TEXT_RULE_FLAGS=$(printf '%s\n' -std=c++20 -Isrc "${includes[@]/#/-I}" -include src/bindings/support/text_caster.h)

out=$(mktemp)
trap 'rm -f "$out"' EXIT
if [ "$#" -gt 0 ]; then
  printf '%s\0' "$@"
else
  find src/bindings -name '*.cpp' -print0 | sort -z
fi | xargs -0 -P "$(nproc)" -n 4 bash -c \
  'mapfile -t flags <<<"$TEXT_RULE_FLAGS"; "$QUERY" -f tools/text_rule.query "$@" -- "${flags[@]}" 2>&1' _ >"$out" || {
  cat "$out"
  echo "text rule: clang-query failed" >&2
  exit 1
}
if grep -q 'binds here' "$out"; then
  sed -n 's/note: "root" binds here/a text goes to the host around the kit'"'"'s conversion (use to_py_str or the text caster)/p' "$out" |
    sort -u >&2
  exit 1
fi
echo "text rule: clean"
