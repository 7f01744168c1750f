/*
 * Turns JSON memory records into the flat views that the rankers score, in one pass and without
 * copying text. Each record is checked and reduced to an item; its keyword and person texts go to
 * the end of one shared word list, and the item keeps only their ranges. The first bad field
 * throws, so a caller gets views of the whole list or none.
 */
#include "memory/vesker/memory_view.h"

#include <string>

#include "common/errors.h"

namespace quarrin::vesker {
namespace {

// The host's truth value of a JSON value.
bool truthy(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return false;
    case json::Kind::kBool: return v.as_bool();
    case json::Kind::kInt: return v.as_float() != 0.0;
    case json::Kind::kFloat: return v.as_float() != 0.0;
    case json::Kind::kString: return !v.as_string().empty();
    case json::Kind::kArray: return !v.as_array().empty();
    case json::Kind::kObject: return !v.as_object().empty();
  }
  return false;
}

[[noreturn]] void bad_field(const char* field, const char* expected, const json::Value& v) {
  throw TypeError(std::string("memory field '") + field + "' must be " + expected + ", not " + v.kind_name());
}

void read_texts(const json::Value* v, const char* field, MemoryViews& out, uint32_t& begin, uint32_t& count) {
  // Stored as an offset, not a pointer, because the list may reallocate as it grows. If the first
  // memory has two keywords and one person, its ranges start at 0 and 2, and the next memory's
  // keywords start at 3.
  begin = static_cast<uint32_t>(out.words.size());
  count = 0;
  if (v == nullptr) return;
  if (!v->is_array()) bad_field(field, "a list of str", *v);
  for (const json::Value& item : v->as_array()) {
    if (!item.is_string()) bad_field(field, "a list of str", item);
    out.words.push_back(item.as_string());
    ++count;
  }
}

}  // namespace

MemoryViews views_of(const json::Array& memories, bool ids, bool keyword_fields) {
  MemoryViews out;
  out.items.reserve(memories.size());
  for (const json::Value& memory : memories) {
    if (!memory.is_object()) throw TypeError(std::string("memories must hold maps, not ") + memory.kind_name());
    const json::Object& m = memory.as_object();
    MemoryView view;
    // Truth is tested before type: an id of 0 or "" just means no id, while 7 throws.
    if (const json::Value* id = ids ? m.find("id") : nullptr; id != nullptr && truthy(*id)) {
      if (!id->is_string()) bad_field("id", "str", *id);
      view.has_id = true;
      view.id = id->as_string();
    }
    const json::Value* chosen = m.find("lossless_restatement");
    // "content" is taken even when falsy, so a number 0 there gives kOther, not empty text.
    if (chosen == nullptr || !truthy(*chosen)) chosen = m.find("content");
    if (chosen == nullptr) {
      view.text = {};
    } else if (chosen->is_string()) {
      view.text = chosen->as_string();
    } else {
      view.text_kind = chosen->is_null() ? MemoryView::TextKind::kNull : MemoryView::TextKind::kOther;
    }
    if (keyword_fields) {
      // `chosen` can't be null here, since a missing text leaves the kind at kText.
      if (view.text_kind != MemoryView::TextKind::kText) bad_field("content", "str", *chosen);
      read_texts(m.find("keywords"), "keywords", out, view.keywords_begin, view.keywords_count);
      read_texts(m.find("persons"), "persons", out, view.persons_begin, view.persons_count);
      if (const json::Value* topic = m.find("topic")) {
        if (!topic->is_string()) bad_field("topic", "str", *topic);
        view.topic = topic->as_string();
      }
      // A missing importance keeps the default 0.5, but an explicit null throws.
      if (const json::Value* importance = m.find("importance")) {
        if (importance->is_bool()) {
          view.importance = importance->as_bool() ? 1.0 : 0.0;
        } else if (importance->is_number()) {
          view.importance = importance->as_float();
        } else {
          bad_field("importance", "a number", *importance);
        }
      }
    }
    out.items.push_back(view);
  }
  return out;
}

}  // namespace quarrin::vesker
