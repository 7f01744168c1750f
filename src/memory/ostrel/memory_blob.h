// MemoryBlob: one memory as a history object (docs/formats/history_objects.md).
//
// A plain value: fields may be changed freely and the id always follows the
// current fields; nothing is cached.
//
// Thread safety: a blob is a plain value; use one from one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::history {

struct MemoryBlob {
  std::string content;
  std::string memory_type = "episodic";
  double importance = 0.5;
  std::vector<std::string> tags;
  std::vector<std::string> keywords;
  std::vector<std::string> persons;
  json::Value metadata = json::Value::object();  // always an object
  std::string created_at;                          // local ISO 8601 time

  // A blob of `content` with the other fields at their defaults and
  // created_at set to the current local time.
  static MemoryBlob with_content(std::string content);

  // The map form: "type" ("blob"), "content", "memory_type", "importance",
  // "tags", "keywords", "persons", "metadata", "created_at", in this order.
  json::Value to_dict() const;

  // The canonical text of the map form, and its SHA-256 (the object id).
  // Throws ValueError when metadata holds a value the writer refuses.
  std::string canonical_text() const;
  std::string sha() const;

  // Rebuilds a blob from a map form. "content" is required (KeyError
  // "content"); every other field takes its default when absent, created_at
  // the current time; "type" and unknown keys are ignored. Throws TypeError
  // when `data` is not an object or a field has another kind than its own
  // (an integer importance is taken as a float).
  static MemoryBlob from_dict(const json::Value& data);
};

}  // namespace quarrin::history
