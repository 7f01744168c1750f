#!/usr/bin/env bash
# Compile-only pass of clang's lock analysis (-Wthread-safety) over the core
# library's sources: a guarded member touched without its lock, or a lock
# left held, fails it. Needs clang (tools/setup.sh installs it) and a
# configured build/dev (for the generated Unicode tables).
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG=${CLANG:-clang++}
GEN=build/dev/src/generated
[ -f "$GEN/unicode_tables.inc" ] || cmake --build build/dev --target quarrin_core >/dev/null
find src/common src/code src/memory -name '*.cpp' ! -name '*_test.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 4 "$CLANG" -std=c++20 -fsyntax-only -Isrc -I"$GEN" \
    -DQUARRIN_EMBEDDING_HOST='"embedding-service.invalid"' \
    -Wthread-safety -Werror=thread-safety
echo "thread-safety analysis: clean"
