#include "code/brovak/code_patterns.h"

#include <string>
#include <unordered_set>

#include "common/lazy_value.h"
#include "common/unicode.h"

namespace quarrin::code::patterns {
namespace {

// The byte after the run of \w characters starting at `pos`.
size_t word_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    size_t next = pos;
    if (!unicode::is_word(unicode::decode(text, next))) break;
    pos = next;
  }
  return pos;
}

// The byte after the run of \w and "." characters starting at `pos`.
size_t dotted_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (text[pos] == '.') {
      ++pos;
      continue;
    }
    size_t next = pos;
    if (!unicode::is_word(unicode::decode(text, next))) break;
    pos = next;
  }
  return pos;
}

size_t space_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    size_t next = pos;
    if (!unicode::is_space(unicode::decode(text, next))) break;
    pos = next;
  }
  return pos;
}

}  // namespace

const regex::Regex& http_methods() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(methods\s*=\s*\[([^\]]+)\])"); });
}

const regex::Regex& database_tables() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\.(?:query|insert|update|delete|select|from)\s*\(\s*['\"](\w+)['\"])"); });
}

const regex::Regex& exceptions() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"((?:raise|except)\s+(\w+))"); });
}

std::vector<std::string_view> decorators(std::string_view text, bool with_arguments) {
  std::vector<std::string_view> out;
  // Where the next ")" at or after a position lies, remembered so that many
  // unclosed argument lists cost one pass, not one pass each.
  size_t close = 0;
  bool close_known = false;
  size_t pos = 0;
  while ((pos = text.find('@', pos)) != std::string_view::npos) {
    const size_t name = pos + 1;
    const size_t first = word_end(text, name);
    if (first == name) {  // "@" not followed by \w: no match starts here
      pos = name;
      continue;
    }
    size_t end = dotted_end(text, first);
    if (with_arguments && end < text.size() && text[end] == '(') {
      if (!close_known || (close != std::string_view::npos && close < end)) {
        close = text.find(')', end);
        close_known = true;
      }
      if (close != std::string_view::npos) end = close + 1;
    }
    out.push_back(with_arguments ? text.substr(pos, end - pos) : text.substr(name, end - name));
    pos = end;
  }
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> calls(std::string_view text) {
  // A match's receiver is a whole run of \w characters: a shorter tail of
  // the run would leave a \w character where "." must follow. So each run
  // is tried once, from its start.
  std::vector<std::pair<std::string_view, std::string_view>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!unicode::is_word(unicode::decode(text, next))) {
      pos = next;
      continue;
    }
    const size_t receiver_end = word_end(text, pos);
    if (receiver_end < text.size() && text[receiver_end] == '.') {
      const size_t method = receiver_end + 1;
      const size_t method_end = word_end(text, method);
      if (method_end > method) {
        const size_t paren = space_end(text, method_end);
        if (paren < text.size() && text[paren] == '(') {
          out.emplace_back(text.substr(pos, receiver_end - pos), text.substr(method, method_end - method));
          pos = paren + 1;
          continue;
        }
      }
    }
    pos = receiver_end;
  }
  return out;
}

std::vector<std::string_view> distinct(const std::vector<std::string_view>& items) {
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  for (std::string_view item : items)
    if (seen.insert(item).second) out.push_back(item);
  return out;
}

}  // namespace quarrin::code::patterns
