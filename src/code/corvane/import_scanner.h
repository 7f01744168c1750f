// The import expression of the code-structure queries, matched by hand:
//
//   (?:line:\d+\s+)?(?:from\s+([\w.]+)\s+import|import\s+([\w.]+))
//
// with the host's re semantics for str patterns (\d = str.isdecimal,
// \s = str.isspace, \w = str.isalnum or "_"), case-sensitive, unanchored.
// Every part of the expression is followed by a part whose first character
// lies outside the previous class, so each greedy run is final and no
// backtracking beyond dropping the optional line marker is ever needed.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarrin::code {

struct ImportMatch {
  size_t begin;            // byte offsets of the whole match in the text
  size_t end;
  std::string_view module; // group 1 or group 2, never empty
  bool from_form;          // true when group 1 (the from-form) matched
};

// The leftmost match starting at byte offset `pos` or later, as re.search
// from pos finds it. REQUIRES: `text` is valid UTF-8, `pos` on a boundary.
std::optional<ImportMatch> find_import(std::string_view text, size_t pos);

}  // namespace quarrin::code
