// CognitiveTree: one memory state as a history object, an ordered list of
// TreeEntry references to blobs (docs/formats/history_objects.md).
//
// Thread safety: plain values; use one from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ids.h"
#include "common/json_value.h"
#include "memory/ostrel/text_deflater.h"

namespace quarrin::history {

// A tree's reference to one blob. Has no id of its own: `sha` is the blob id.
struct TreeEntry {
  std::string mode;  // the blob's memory type
  std::string sha;   // the blob id
  std::string path;  // memory type, "/", first 12 digits of the blob id
  std::string name;  // first 30 characters of the content, "\n" as " "

  // The entry that a commit makes for a staged blob with id `blob_id`.
  static TreeEntry for_blob(std::string_view memory_type, std::string_view blob_id,
                            std::string_view content);

  // The map form: "mode", "sha", "path", "name", in this order.
  json::Value to_dict() const;

  // Appends the entry's canonical text ({"mode": .., "name": .., "path": ..,
  // "sha": ..}) to `out`.
  void append_canonical(std::string& out) const;
};

struct CognitiveTree {
  std::vector<TreeEntry> entries;  // insertion order; duplicates allowed

  // Appends `entry`, whatever is already there.
  void add_entry(TreeEntry entry);

  // The first entry whose path equals `path` exactly, or nullptr.
  const TreeEntry* get_entry(std::string_view path) const;

  // The map form: "type" ("tree"), "entries".
  json::Value to_dict() const;

  std::string canonical_text() const;
  std::string sha() const;

  // Rebuilds a tree from a map form: the list under "entries" (empty when
  // absent), each element an object with exactly the string members "mode",
  // "sha", "path" and "name". Throws TypeError for anything else (a null
  // element, a missing or extra key, a non-string value).
  static CognitiveTree from_dict(const json::Value& data);
};

// A tree's canonical text kept open for more entries, compressed as it
// grows: a commit appends its new entries and compresses only those. The
// text's framing (the opening, the separators, the closing) is the tree
// codec's alone.
class OpenTreeText {
 public:
  // The empty tree.
  OpenTreeText();
  // `tree`, ready for more entries.
  explicit OpenTreeText(const CognitiveTree& tree);

  // Throws std::bad_alloc; after a throw the text is dropped, not used
  // (see TextDeflater::append).
  void append(const TreeEntry& entry);
  int64_t entry_count() const { return entry_count_; }
  // The object id of the tree as it now stands.
  std::string id() const;
  // The zlib stream of its canonical text, as the object store keeps it.
  std::string compressed() const;
  // compressed() in two pieces, written one after the other: the bytes the
  // open stream has given so far (valid until the next append) and the
  // bytes that end it.
  std::string_view compressed_head() const { return deflater_.produced(); }
  std::string compressed_tail() const;

 private:
  void feed(std::string_view piece);

  // The canonical text without its closing part is never kept: only its
  // running digest and its open zlib stream, so neither the id nor the
  // compressed text of a grown tree costs more than its new entries.
  ids::Sha256 digest_;
  int64_t entry_count_ = 0;
  TextDeflater deflater_;
};

// The canonical text of a tree whose entries' canonical texts, joined by
// ", ", are `joined_entries`.
std::string tree_text_from_entries(std::string_view joined_entries);

}  // namespace quarrin::history
