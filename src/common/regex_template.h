// Python's replacement templates for re.sub and Match.expand, parsed as the
// host's re/_parser.py parse_template does. Internal to the regex layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrin::regex::detail {

// One piece of a parsed template: literal text, or a group reference when
// `group` is not kNoGroup.
struct TemplatePiece {
  static constexpr size_t kNoGroup = SIZE_MAX;
  std::string literal;
  size_t group = kNoGroup;
};

// Parses `repl` (UTF-8) for a pattern with `group_count` groups and the
// given named groups: `\1`..`\99`, `\g<1>`, `\g<name>`, `\0` and three-digit
// octal escapes, `\n` and the other letter escapes Python knows, `\\`;
// other non-letter escapes stay as written, backslash included.
// Throws ValueError "invalid replacement template: <message> at position N"
// for what Python refuses, IndexError "unknown group name 'x'" for a name
// the pattern lacks.
std::vector<TemplatePiece> parse_template(std::string_view repl, size_t group_count,
                                          const std::vector<std::pair<std::string, size_t>>& names);

}  // namespace quarrin::regex::detail
