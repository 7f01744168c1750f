// The indented form of a top-level list or dict (json.dumps(v, indent=2))
// built from the texts of its items (a dict's items are its members), so a
// writer that keeps each item's text can rewrite a long list or map re-using
// the texts of the items that did not change.
//
// Thread safety: pure functions; an IndentedMapText is used by one thread
// at a time (its owner serialises the calls).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::json {

// One item's text as it stands inside an indented top-level list: its own
// indented text with every line after the first indented two more spaces
// (JSON text holds no raw line break inside a string). The list around it
// counts as a level: ValueError when the list would nest deeper than
// `max_depth` (the item itself deeper than max_depth - 1).
std::string indented_list_item(const Value& item, int max_depth = kMaxDepth);

// One member's text as it stands inside an indented top-level dict: the
// key as a JSON string, ": ", and the value's text as indented_list_item()
// gives it (a member's value sits as deep as a list's item).
std::string indented_map_member(std::string_view key, const Value& value, int max_depth = kMaxDepth);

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

// The indented text of a dict that its owner keeps and changes a few
// members at a time, so that writing it again serialises only the members
// changed since the last text(); the others are copied from the text before,
// in runs. The owner reports every change it makes, by position; a change
// not reported leaves a stale text, so anything else (replacing the whole
// dict, a change that stopped half way) calls reset().
class IndentedMapText {
 public:
  // Forgets every text: the next text() serialises the whole dict.
  void reset() noexcept;
  // The value of the member at `position` changed.
  void changed(size_t position) noexcept;
  // A member was appended. Never fails: without memory to note it, every
  // text is forgotten (as by reset()).
  void appended() noexcept;
  // The members at `positions` (ascending) were removed, the others kept
  // in order.
  void erased(const std::vector<size_t>& positions) noexcept;
  // json.dumps(map, indent=2). Valid until the next call. REQUIRES: every
  // change since the last text() was reported.
  const std::string& text(const Object& map);

 private:
  // Where a member's text lies in text_; size 0 for a member to serialise
  // (a member's text never is empty).
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  };
  // Builds the text of a non-empty `map` into spare_ and swaps it in.
  void build(const Object& map);
  std::string text_;
  std::string spare_;  // the text before last, its memory reused
  std::vector<Span> spans_;  // in member order; trusted only while known_
  bool known_ = false;
};

}  // namespace quarrin::json
