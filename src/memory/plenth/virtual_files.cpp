// LocalPlenth's file operations: reading, writing and deleting the record
// behind a virtual file, and the per-folder counts.
//
// How a file name finds its record. Memory, checkpoint and log names carry
// only the first 8 characters of the id (the "id part" of the name), so
// several records may answer to one name: the record whose listed name is
// the file name wins, else the first whose id begins with the id part.
// Document names are the documents' own file names: a document of the
// path's folder listed under the name wins (the newest, as the listing
// shows them), else the id part is looked up like the others' (for a
// delete only an id part of at least 8 characters, so that a free-form name
// never removes whichever document's id happens to begin with it).
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/json_repr.h"
#include "common/json_writer.h"
#include "common/local_datetime.h"
#include "common/pystr.h"
#include "common/record.h"
#include "memory/dravik/record_lists.h"
#include "memory/plenth/local_plenth.h"
#include "memory/plenth/virtual_path.h"

namespace quarrin::plenth {

namespace {

constexpr size_t kShortIdLength = 8;

struct Kind {
  RecordKind kind;
  std::string_view data_type;  // the storage's record file
};

std::optional<Kind> kind_of(std::string_view folder_word) {
  if (folder_word == "context") return Kind{RecordKind::kMemory, "memories"};
  if (folder_word == "documents") return Kind{RecordKind::kDocument, "documents"};
  if (folder_word == "checkpoints") return Kind{RecordKind::kCheckpoint, "checkpoints"};
  if (folder_word == "logs") return Kind{RecordKind::kLog, "logs"};
  return std::nullopt;
}

bool listed_as(RecordKind kind, const json::Value& record, std::string_view file_name) {
  std::optional<std::string> name = listed_name(kind, record);
  return name && *name == file_name;
}

// The document of `folder` (every folder when empty) listed under
// `file_name` that the listing shows first (greatest "created_at", the
// first in file order among equals), or nullptr.
const json::Value* document_named(const json::Array& documents, std::string_view folder, std::string_view file_name) {
  const json::Value* best = nullptr;
  std::string_view best_time;
  for (const json::Value& doc : documents) {
    if (!doc.is_object() || !dravik::matches_kind(doc, "folder", folder)) continue;
    if (!listed_as(RecordKind::kDocument, doc, file_name)) continue;
    const json::Value* created = record::get(doc, "created_at");
    std::string_view time = created != nullptr && created->is_string() ? std::string_view(created->as_string()) : "";
    if (best == nullptr || time > best_time) {
      best = &doc;
      best_time = time;
    }
  }
  return best;
}

json::Value file_content(json::Value content, const json::Value& record, std::string_view metadata_key,
                         json::Value type) {
  json::Value out = json::Value::object();
  out.as_object().set("content", std::move(content));
  out.as_object().set("metadata", metadata_key.empty() ? record::new_map()
                                                       : record::get_or(record, metadata_key, record::new_map()));
  out.as_object().set("type", std::move(type));
  return out;
}

json::Value content_of(RecordKind kind, const json::Value& record) {
  switch (kind) {
    case RecordKind::kMemory: {
      json::DumpOptions sorted = json::DumpOptions::indented();
      sorted.sort_keys = true;
      return file_content(json::Value(json::dump(record, sorted)), record, "metadata", json::Value("json"));
    }
    case RecordKind::kDocument:
      return file_content(record::get_or(record, "content", json::Value("")), record, "metadata",
                          record::get_or(record, "content_type", json::Value("markdown")));
    case RecordKind::kCheckpoint:
      return file_content(json::Value(json::dump_indented(record)), record, "metadata", json::Value("json"));
    case RecordKind::kLog: {
      std::string text;
      const json::Value* created = record::get(record, "created_at");
      const json::Value* action = record::get(record, "action");
      text += created ? json::str(*created) : "";
      text += " - ";
      text += action ? json::str(*action) : "";
      text += "\n\nDetails:\n";
      const json::Value* details = record::get(record, "details");
      text += details ? json::dump_indented(*details) : "{}";
      return file_content(json::Value(std::move(text)), record, "", json::Value("text"));
    }
  }
  return json::Value();
}

// {word: how many of the agent's records of `data_type` have `word` as
// `key`} for each word, as the storage counts them, in one pass over the
// file; their sum is added to `total` when given.
json::Value counts_of(dravik::LocalDravik& store, std::string_view agent_id, std::string_view data_type,
                      std::string_view key, std::initializer_list<std::string_view> words, int64_t* total) {
  std::vector<int64_t> counts(words.size(), 0);
  {
    std::shared_ptr<const json::Value> loaded = store.load_agent_data(agent_id, data_type);
    for (const json::Value& item : dravik::items_of(*loaded, data_type)) {
      const json::Value* value = record::get(item, key);
      if (value == nullptr || !value->is_string()) continue;
      size_t i = 0;
      for (std::string_view word : words) {
        if (value->as_string() == word) ++counts[i];
        ++i;
      }
    }
  }
  json::Value map = json::Value::object();
  size_t i = 0;
  for (std::string_view word : words) {
    map.as_object().set(word, json::Value(counts[i]));
    if (total != nullptr) *total += counts[i];
    ++i;
  }
  return map;
}

// "doc_" + the local time as %Y%m%d_%H%M%S + ".md".
std::string default_document_name() {
  timeutil::LocalDateTime now = timeutil::local_now();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "doc_%04d%02d%02d_%02d%02d%02d.md", now.year, now.month, now.day, now.hour,
                now.minute, now.second);
  return buffer;
}

}  // namespace

json::Value LocalPlenth::find_record(std::string_view agent_id, const VirtualPath& path,
                                     std::string_view file_name, bool for_delete) {
  std::optional<Kind> kind = kind_of(path.folder_word);
  if (!kind) return json::Value();
  std::string_view id = id_part(file_name);
  if (for_delete && id.empty()) return json::Value();
  const bool document = kind->kind == RecordKind::kDocument;
  if (document) {
    std::shared_ptr<const json::Value> loaded = store_.load_agent_data(agent_id, kind->data_type);
    const json::Array& items = dravik::items_of(*loaded, kind->data_type);
    if (const json::Value* named = document_named(items, path.sub_folder(), file_name)) return *named;
    if (for_delete && pystr::length(id) < kShortIdLength) return json::Value();
  }
  // The storage's own look-up answers first (its errors too), unless a
  // later record with the same id prefix carries the very name.
  dravik::LocalDravik::PrefixMatches matches = store_.find_all_by_prefix(agent_id, kind->data_type, id);
  if (matches.positions.empty()) return json::Value();
  const json::Array& items = dravik::items_of(*matches.list, kind->data_type);
  const json::Value& first = items[matches.positions.front()];
  if (document || listed_as(kind->kind, first, file_name)) return first;
  for (size_t k = 1; k < matches.positions.size(); ++k) {
    const json::Value& record = items[matches.positions[k]];
    if (listed_as(kind->kind, record, file_name)) return record;
  }
  return first;
}

json::Value LocalPlenth::read_file(std::string_view agent_id, std::string_view virtual_path) {
  VirtualPath path = parse_virtual_path(virtual_path);
  if (path.size() < 3) return json::Value();
  std::optional<Kind> kind = kind_of(path.folder_word);
  if (!kind) return json::Value();
  json::Value record = find_record(agent_id, path, path.segments[2], /*for_delete=*/false);
  if (record.is_null()) return json::Value();
  return content_of(kind->kind, record);
}

std::optional<std::string> LocalPlenth::write_file(std::string_view agent_id, std::string_view virtual_path,
                                                   std::string_view content, json::Value metadata) {
  VirtualPath path = parse_virtual_path(virtual_path);
  if (path.size() < 2) return std::nullopt;
  if (!metadata.is_object()) metadata = record::new_map();
  if (path.folder_word == "context") {
    dravik::NewMemory memory;
    memory.agent_id = std::string(agent_id);
    memory.content = std::string(content);
    memory.memory_type = std::string(path.sub_folder());
    memory.metadata = std::move(metadata);
    return store_.add_memory(memory);
  }
  if (path.folder_word == "documents") {
    std::string filename = path.size() >= 3 ? std::string(path.segments[2]) : default_document_name();
    dravik::LocalDravik::NewDocument document;
    document.agent_id = std::string(agent_id);
    document.filename = std::move(filename);
    document.content = std::string(content);
    document.folder = std::string(path.sub_folder());
    document.metadata = std::move(metadata);
    return store_.add_document(document);
  }
  return std::nullopt;
}

bool LocalPlenth::delete_file(std::string_view agent_id, std::string_view virtual_path) {
  VirtualPath path = parse_virtual_path(virtual_path);
  if (path.size() < 3) return false;
  std::optional<Kind> kind = kind_of(path.folder_word);
  if (!kind) return false;
  json::Value record = find_record(agent_id, path, path.segments.back(), /*for_delete=*/true);
  if (record.is_null()) return false;
  const json::Value* id = record::get(record, "id");
  if (id == nullptr || !id->is_string()) return false;  // nothing can remove it by its id
  const std::string& whole = id->as_string();
  switch (kind->kind) {
    case RecordKind::kMemory:
      return store_.delete_memory(agent_id, whole);
    case RecordKind::kDocument:
      return store_.delete_document(agent_id, whole);
    case RecordKind::kCheckpoint:
      return store_.delete_checkpoint(agent_id, whole);
    case RecordKind::kLog:
      return store_.delete_log(agent_id, whole);
  }
  return false;
}

json::Value LocalPlenth::get_stats(std::string_view agent_id) {
  json::Value stats = json::Value::object();
  json::Object& out = stats.as_object();
  out.set("agent_id", json::Value(agent_id));
  int64_t memories = 0;
  int64_t documents = 0;
  out.set("context", counts_of(store_, agent_id, "memories", "memory_type",
                               {"episodic", "semantic", "procedural", "working"}, &memories));
  out.set("documents", counts_of(store_, agent_id, "documents", "folder", {"knowledge", "references"}, &documents));
  out.set("checkpoints",
          counts_of(store_, agent_id, "checkpoints", "checkpoint_type", {"snapshots", "sessions"}, nullptr));
  out.set("logs", counts_of(store_, agent_id, "logs", "log_type", {"activity", "errors"}, nullptr));
  out.set("total_memories", json::Value(memories));
  out.set("total_documents", json::Value(documents));
  return stats;
}

}  // namespace quarrin::plenth
