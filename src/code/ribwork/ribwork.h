// The skeleton module: a small code-flow outline of one file built from its
// chunk maps, and a sorted symbol index.
//
// ContextTreeBuilder::build(chunks, file_path) answers a map:
//   "file"      the path as given
//   "classes"   [{"name", "line", "end_line", "methods": [{"name", "line", "end_line"}]}]
//   "functions" [{"name", "line", "end_line"}]
//   "imports"   [{"module", "line"}], each module once, first occurrence
//   "index"     {symbol name: {"type", "line"}} for every class, function and
//               method chunk, in chunk order (the code context store lists
//               the file under these names in its symbol index)
// Chunks that are not maps, or lack a text name, add nothing. Imports are
// read from the numbered content ("line:N text line:N+1 text ...") of every
// chunk: a line starting with "import X" or "from X import".
//
// BSTIndex: an ordered map from text keys to lists of values, with exact and
// prefix look-ups (a balanced search tree).
//
// Thread safety: a builder or index object is used by one thread at a time;
// build() itself keeps no state between calls.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code::ribwork {

class ContextTreeBuilder {
 public:
  ContextTreeBuilder() = default;
  json::Value build(const json::Value& chunks, std::string_view file_path) const;
};

// The path of names from the outline's top to `symbol` (["Class", "method"],
// ["function"]), or an empty list when the skeleton's index lacks it.
std::vector<std::string> retrieve_path(const json::Value& skeleton, std::string_view symbol);

class BSTIndex {
 public:
  BSTIndex() = default;
  void insert(const std::string& key, json::Value value);
  // The values under `key` in insertion order (empty when none).
  std::vector<json::Value> search(std::string_view key) const;
  // Keys starting with `prefix`, in sorted order.
  std::vector<std::string> prefix_search(std::string_view prefix) const;
  bool remove(std::string_view key);
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  size_t size() const { return tree_.size(); }

 private:
  std::map<std::string, std::vector<json::Value>, std::less<>> tree_;
};

}  // namespace quarrin::code::ribwork
