// Writing a Value as JSON text, byte for byte as the host's json.dumps.
//
// Three forms are named here; DumpOptions reaches the rest of json.dumps's
// own knobs:
//   dump_indented          json.dumps(v, indent=2)
//   dump_line              json.dumps(v)
//   dump_canonical         json.dumps(v, sort_keys=True)
//   dump_canonical_compact json.dumps(v, sort_keys=True, separators=(",", ":"))
// Floats are written as repr() writes them (float_repr.h), non-finite ones as
// NaN, Infinity and -Infinity; ints in decimal; empty containers as "[]" and
// "{}"; no final newline. With ensure_ascii (the default) everything above
// U+007E is escaped as lowercase \uXXXX, with a surrogate pair above U+FFFF;
// '"', '\\', '\n', '\r', '\t', '\b', '\f' get their short escapes and other
// control characters \u00XX. Sorted keys are in code point order, as the
// host sorts str.
//
// A lone surrogate (carried in its three-byte form, utf8.h) is escaped as
// \udXXX under ensure_ascii, as the host writes it, and copied as it is
// otherwise (the host's str then holds it).
//
// Every function throws quarrin::ValueError for nesting deeper than
// kMaxDepth (DumpOptions::max_depth) and quarrin::UnicodeError for a string that is neither valid
// UTF-8 nor such a surrogate (the host cannot hold one). On a throw, `out` keeps what it held before.
//
// Thread safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace quarrin::json {

struct DumpOptions {
  // < 0: one line. >= 0: each item on its own line, `indent` spaces per level
  // (json.dumps's indent=N; 0 gives newlines without spaces).
  int indent = -1;
  // Between items, and between a key and its value (json.dumps's separators).
  // Viewed, not copied: they must outlive the call.
  std::string_view item_sep = ", ";
  std::string_view key_sep = ": ";
  bool sort_keys = false;
  bool ensure_ascii = true;
  // The deepest nesting written; deeper raises ValueError.
  int max_depth = kMaxDepth;

  static DumpOptions indented() { return DumpOptions{2, ",", ": ", false, true, kMaxDepth}; }
  static DumpOptions line() { return DumpOptions{}; }
  static DumpOptions canonical() { return DumpOptions{-1, ", ", ": ", true, true, kMaxDepth}; }
  static DumpOptions canonical_compact() { return DumpOptions{-1, ",", ":", true, true, kMaxDepth}; }
};

// The text of `value` under `options`.
std::string dump(const Value& value, const DumpOptions& options);
// Appends the text of `value` to `out` (no copy of the whole text).
void write_to(std::string& out, const Value& value, const DumpOptions& options);

std::string dump_indented(const Value& value);
void write_indented_to(std::string& out, const Value& value);
std::string dump_line(const Value& value);
void write_line_to(std::string& out, const Value& value);
std::string dump_canonical(const Value& value);
void write_canonical_to(std::string& out, const Value& value);
std::string dump_canonical_compact(const Value& value);
void write_canonical_compact_to(std::string& out, const Value& value);

// Pieces of the one-line form for a writer that keeps its numbers in a layout
// of its own and writes them without building a Value (a cache of vectors,
// say). Joined with DumpOptions::line()'s separators around write_line_to's
// keys, they give the bytes dump_line gives for the same document.
//
// A float as json.dumps writes it: repr(), or NaN, Infinity, -Infinity.
void write_float_to(std::string& out, double x);
// A list of floats, each widened to a double, as json.dumps writes it on one
// line: "[]" when empty, else "[" items joined by ", " "]".
void write_float_list_line_to(std::string& out, std::span<const float> values);

}  // namespace quarrin::json
