// The indented form of a top-level list or dict (json.dumps(v, indent=2))
// built from the texts of its items (a dict's items are its members), so a
// writer that keeps each item's text can rewrite a long list or map re-using
// the texts of the items that did not change.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::json {

// One item's text as it stands inside an indented top-level list: its own
// indented text with every line after the first indented two more spaces
// (JSON text holds no raw line break inside a string).
std::string indented_list_item(const Value& item);

// One member's text as it stands inside an indented top-level dict: the
// key as a JSON string, ": ", and the value's text as indented_list_item()
// gives it (a member's value sits as deep as a list's item).
std::string indented_map_member(std::string_view key, const Value& value);

// The whole list from its items' texts: "[]" for none, else "[", each item
// on its own line indented two spaces, "," between them, "]" on the last
// line; no final newline.
std::string indented_list_from_items(const std::vector<std::string>& item_texts);

// The same text as pieces to be written one after the other (the item texts
// themselves and the framing between them), so a long list reaches a file
// without first being copied into one string. The views point into
// `item_texts` and into static text.
std::vector<std::string_view> indented_list_pieces(const std::vector<std::string>& item_texts);
// The same for a dict from its members' texts: "{}" for none, else braces
// around the members framed as a list frames its items.
std::vector<std::string_view> indented_map_pieces(const std::vector<std::string>& member_texts);

}  // namespace quarrin::json
