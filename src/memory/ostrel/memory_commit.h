// MemoryCommit: a snapshot of an agent's memories with its parents, author,
// message, time and counts, as a history object
// (docs/formats/history_objects.md).
//
// Thread safety: a plain value; use one from one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "common/json_value.h"

namespace quarrin::history {

struct MemoryCommit {
  std::string tree_sha;              // written under "tree"
  std::string message;
  std::string author;
  std::string agent_id;
  std::vector<std::string> parents;  // first parent first
  std::string timestamp;             // local ISO 8601 time
  json::Value stats = json::Value::object();  // "added", "total"; always an object

  // A commit with the given fields, no parents, empty stats and the current
  // local time.
  static MemoryCommit make(std::string tree_sha, std::string message, std::string author,
                           std::string agent_id);

  // The map form: "type" ("commit"), "tree", "parents", "author",
  // "agent_id", "message", "timestamp", "stats", in this order.
  json::Value to_dict() const;

  std::string canonical_text() const;
  std::string sha() const;

  // Rebuilds a commit from a map form: "tree", then "message", are required
  // (KeyError naming the first one missing); "author" and "agent_id" default
  // to "system", "parents" to [], "timestamp" to the current time, "stats"
  // to {}. Throws TypeError when `data` is not an object or a field has
  // another kind than its own.
  static MemoryCommit from_dict(const json::Value& data);
};

}  // namespace quarrin::history
