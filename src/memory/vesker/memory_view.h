// MemoryViews: the fields of memory records that the vector store's rankers
// read, as views into text that the caller owns. The rankers score views and
// answer positions, so a caller copies only the records it returns.
//
// Lifetime: every string_view points into storage the caller keeps alive and
// unchanged for as long as the views are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::vesker {

struct KeywordIndex;

struct MemoryView {
  // What the chosen text is: "lossless_restatement" when it is present and
  // not empty, else "content" (empty when missing).
  enum class TextKind : uint8_t { kText, kNull, kOther };

  // "id" present, text and not empty; otherwise the memory has no id.
  bool has_id = false;
  std::string_view id;

  TextKind text_kind = TextKind::kText;
  std::string_view text;  // meaningful for kText only

  // The keyword ranker's fields (filled when the views are built for it):
  // ranges of MemoryViews::words, the topic and the importance.
  uint32_t keywords_begin = 0, keywords_count = 0;
  uint32_t persons_begin = 0, persons_count = 0;
  std::string_view topic;
  double importance = 0.5;
};

struct MemoryViews {
  std::vector<MemoryView> items;
  // Keyword and person texts of every view, in one run.
  std::vector<std::string_view> words;
  // Optional: the same memories' searched fields, lower-cased and indexed
  // (keyword_index.h), which a caller that ranks one list many times keeps
  // with it; the keyword ranker then scores only the memories it finds.
  std::shared_ptr<const KeywordIndex> index;

  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
  std::span<const std::string_view> keywords(const MemoryView& v) const {
    return {words.data() + v.keywords_begin, v.keywords_count};
  }
  std::span<const std::string_view> persons(const MemoryView& v) const {
    return {words.data() + v.persons_begin, v.persons_count};
  }
};

// Views of core memory records (a JSON array of objects), as the binding
// builds them from Python maps. With `ids`, "id" is read (a present, truthy
// id must be text); with `keyword_fields`, the fields of the keyword ranker
// are read and checked too.
// Throws TypeError for an element that is not an object, and, with
// keyword_fields, for a "topic" that is not text, "keywords" or "persons"
// that are not lists of texts, a chosen text that is not text, or an
// "importance" that is not a number.
// REQUIRES: `memories` outlives the views.
MemoryViews views_of(const json::Array& memories, bool ids, bool keyword_fields);

}  // namespace quarrin::vesker
