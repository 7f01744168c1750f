/*
 * Builds trees of blob references and derives a tree's id and stored text in two ways that must
 * agree byte for byte. CognitiveTree writes its whole map form as canonical text and hashes that.
 * OpenTreeText hashes and compresses piece by piece: it starts with the opening text, or with an
 * existing tree's text minus its closing, and each append adds one entry. The closing is supplied
 * only when an id or a stream is asked for, so entries can still be appended afterwards.
 */
#include "memory/ostrel/cognitive_tree.h"

#include <utility>

#include "common/errors.h"
#include "common/ids.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/object_id.h"
#include "memory/ostrel/record_fields.h"

namespace quarrin::history {

namespace fmt = format;

TreeEntry TreeEntry::for_blob(std::string_view memory_type, std::string_view blob_id,
                              std::string_view content) {
  TreeEntry entry;
  entry.mode = std::string(memory_type);
  entry.sha = std::string(blob_id);
  // Type "semantic" and an id starting 0123456789abcdef give "semantic/0123456789ab". An id
  // shorter than the cut is taken whole.
  entry.path = std::string(memory_type) + "/" +
               std::string(blob_id.substr(0, fmt::kEntryPathIdDigits));
  entry.name = std::string(detail::prefix_chars(content, fmt::kEntryNameChars));
  // Going byte by byte is sound in UTF-8, where a newline byte never occurs inside a longer
  // character; one byte replaces one, so the cut length stays.
  for (char& c : entry.name) {
    if (c == '\n') c = ' ';
  }
  return entry;
}

json::Value TreeEntry::to_dict() const {
  json::Value out = json::Value::object();
  out.as_object().set(fmt::kMode, json::Value(mode));
  out.as_object().set(fmt::kSha, json::Value(sha));
  out.as_object().set(fmt::kPath, json::Value(path));
  out.as_object().set(fmt::kName, json::Value(name));
  return out;
}

void TreeEntry::append_canonical(std::string& out) const {
  append_canonical_text(out, to_dict());
}

void CognitiveTree::add_entry(TreeEntry entry) { entries.push_back(std::move(entry)); }

// Paths hold only part of the id, so different blobs can share one; the earliest added wins. The
// pointer leads into the vector, and a later add_entry() may invalidate it.
const TreeEntry* CognitiveTree::get_entry(std::string_view path) const {
  for (const TreeEntry& entry : entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

json::Value CognitiveTree::to_dict() const {
  json::Value list = json::Value::array();
  for (const TreeEntry& entry : entries) list.push_back(entry.to_dict());
  json::Value out = json::Value::object();
  // Set first in the map, yet the canonical text puts "entries" before "type"; the open form
  // relies on that text order, not on this one.
  out.as_object().set(fmt::kTypeKey, json::Value(std::string(fmt::kTypeTree)));
  out.as_object().set(fmt::kEntries, std::move(list));
  return out;
}

// The qualifier is needed: inside the class the plain name finds this member, which takes no
// argument, instead of the free function.
std::string CognitiveTree::canonical_text() const { return history::canonical_text(to_dict()); }

std::string CognitiveTree::sha() const { return object_id_of_text(canonical_text()); }

CognitiveTree CognitiveTree::from_dict(const json::Value& data) {
  if (!data.is_object()) throw TypeError("tree data must be a dict");
  CognitiveTree tree;
  const json::Value* list = detail::find_member(data, fmt::kEntries);
  if (list == nullptr) return tree;
  if (!list->is_array()) throw TypeError("tree entries must be a list");
  for (const json::Value& item : list->as_array()) {
    if (!item.is_object()) throw TypeError("a tree entry must be a dict, not " + std::string(item.kind_name()));
    const json::Value* mode = detail::find_member(item, fmt::kMode);
    const json::Value* sha = detail::find_member(item, fmt::kSha);
    const json::Value* path = detail::find_member(item, fmt::kPath);
    const json::Value* name = detail::find_member(item, fmt::kName);
    // With all four keys found, a size of 4 proves that there is no extra one.
    if (mode == nullptr || sha == nullptr || path == nullptr || name == nullptr || item.size() != 4) {
      throw TypeError("a tree entry takes exactly the keys mode, sha, path and name");
    }
    TreeEntry entry;
    entry.mode = detail::as_string(*mode, "tree entry mode");
    entry.sha = detail::as_string(*sha, "tree entry sha");
    entry.path = detail::as_string(*path, "tree entry path");
    entry.name = detail::as_string(*name, "tree entry name");
    tree.entries.push_back(std::move(entry));
  }
  return tree;
}

// The joined text is taken unchecked; an empty one gives the text of the empty tree, {"entries":
// [], "type": "tree"}.
std::string tree_text_from_entries(std::string_view joined_entries) {
  std::string out;
  out.reserve(fmt::kTreeTextOpen.size() + joined_entries.size() + fmt::kTreeTextClose.size());
  out += fmt::kTreeTextOpen;
  out += joined_entries;
  out += fmt::kTreeTextClose;
  return out;
}

OpenTreeText::OpenTreeText() { feed(fmt::kTreeTextOpen); }

OpenTreeText::OpenTreeText(const CognitiveTree& tree)
    : entry_count_(static_cast<int64_t>(tree.entries.size())) {
  std::string text = tree.canonical_text();
  // Cuts by length alone, so the canonical text must end in exactly kTreeTextClose. An empty tree
  // leaves just the opening, the same state as the default constructor's.
  text.resize(text.size() - fmt::kTreeTextClose.size());
  feed(text);
}

// Digest and stream must receive the same bytes in the same order, or the id would no longer match
// the stored text.
void OpenTreeText::feed(std::string_view piece) {
  digest_.update(piece);
  deflater_.append(piece);
}

void OpenTreeText::append(const TreeEntry& entry) {
  std::string piece;
  // The count starts at the size of a tree taken over, so the first entry appended to a non-empty
  // tree also gets its separator.
  if (entry_count_ > 0) piece += fmt::kItemSeparator;
  entry.append_canonical(piece);
  feed(piece);
  ++entry_count_;
}

std::string OpenTreeText::id() const { return digest_.hex_digest_with(fmt::kTreeTextClose); }

std::string OpenTreeText::compressed() const { return deflater_.finish_with(fmt::kTreeTextClose); }

std::string OpenTreeText::compressed_tail() const { return deflater_.finish_tail(fmt::kTreeTextClose); }

}  // namespace quarrin::history
