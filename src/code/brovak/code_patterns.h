// The patterns that keyword enrichment and the embedding text look for in a
// chunk's source, compiled once per process, and two hand-written matchers
// for fixed patterns whose regex form rescans the rest of the text from each
// start (quadratic on a megabyte whole-file chunk).
//
// Texts are UTF-8 and every scan is linear in the text's length. \w and \s
// have the host's meaning (str.isalnum plus "_", str.isspace).
//
// Thread safety: pure functions over immutable patterns.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/regex.h"

namespace quarrin::code::patterns {

// methods\s*=\s*\[([^\]]+)\] : the text between the brackets.
const regex::Regex& http_methods();
// \.(?:query|insert|update|delete|select|from)\s*\(\s*['\"](\w+)['\"] : the table.
const regex::Regex& database_tables();
// (?:raise|except)\s+(\w+) : the exception name.
const regex::Regex& exceptions();

// All matches of @\w+[\.\w]*(?:\([^)]*\))? in order: "@", a name with
// optional dotted parts and an optional argument list up to the first ")".
// With `with_arguments` false, the captures of @(\w+[\.\w]*) instead: the
// name alone, without "@".
std::vector<std::string_view> decorators(std::string_view text, bool with_arguments);

// All matches of (\w+)\.(\w+)\s*\( in order, as (receiver, method) pairs.
std::vector<std::pair<std::string_view, std::string_view>> calls(std::string_view text);

// Each text once, in order of first appearance.
std::vector<std::string_view> distinct(const std::vector<std::string_view>& items);

}  // namespace quarrin::code::patterns
