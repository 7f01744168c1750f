#!/usr/bin/env bash
# Compile-only pass of clang's AST matchers (tools/text_rule.query) over the
# binding sources: a text the engine hands to the host that goes around the
# kit's conversion (the text caster, to_py_str) fails it. Needs clang-query
# (tools/setup.sh installs it) and an environment with pybind11 ($PYTHON,
# default .venv/bin/python). Files named on the command line are checked
# instead of every binding source.
set -euo pipefail
cd "$(dirname "$0")/.."

QUERY=${CLANG_QUERY:-clang-query}
PY=${PYTHON:-.venv/bin/python}
read -r -a includes <<<"$("$PY" -m pybind11 --includes)"
flags=(-std=c++20 -Isrc "${includes[@]}" -include src/bindings/support/text_caster.h)

if [ "$#" -gt 0 ]; then
  printf '%s\0' "$@"
else
  find src/bindings -name '*.cpp' -print0 | sort -z
fi |
  xargs -0 -P "$(nproc)" -n 4 sh -c '"$0" -f tools/text_rule.query "$@" -- '"${flags[*]}"' 2>&1' "$QUERY" >"${TMPDIR:-/tmp}/text_rule.$$" || {
  cat "${TMPDIR:-/tmp}/text_rule.$$"
  rm -f "${TMPDIR:-/tmp}/text_rule.$$"
  echo "text rule: clang-query failed" >&2
  exit 1
}
out="${TMPDIR:-/tmp}/text_rule.$$"
trap 'rm -f "$out"' EXIT
if grep -q 'binds here' "$out"; then
  grep -E 'binds here' "$out" | sed 's/note: "root" binds here/a text goes to the host around the kit'"'"'s conversion (use to_py_str or the text caster)/' | sort -u >&2
  exit 1
fi
echo "text rule: clean"
