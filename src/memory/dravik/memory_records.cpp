// Memory records: adding (stored, staged in the history, embedded, logged),
// reading by id or id prefix, updating, deleting, listing and counting.
#include <exception>
#include <utility>

#include "common/errors.h"
#include "common/ids.h"
#include "common/output.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"
#include "memory/ostrel/memory_dag.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::dravik {


namespace {

// record_path, load_agent_data and the error text of items_of all use this name; memory_counts
// spells it out as a literal, so the two have to change together.
constexpr std::string_view kMemories = "memories";

// Null passes as an absent list and an empty list passes too; the first item that is not text
// throws. text_items leans on this, since it reads each item with as_string.
void check_text_list(const json::Value& list, const char* name) {
  if (list.is_null()) return;
  if (!list.is_array()) throw TypeError(std::string(name) + " must be list or None, not " + record::kind_name(list));
  for (const json::Value& item : list.as_array()) {
    if (!item.is_string()) {
      throw TypeError(std::string(name) + " must be a list of str, not a list holding " + record::kind_name(item));
    }
  }
}

// A list argument as stored: the list when non-empty, else a new empty list.
json::Value list_or_empty(const json::Value& list) {
  return list.is_array() && !list.as_array().empty() ? list : record::new_list();
}

std::vector<std::string> text_items(const json::Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const json::Value& item : list.as_array()) out.push_back(item.as_string());
  return out;
}

}  // namespace

// Throws before stage_memory makes an id or takes the lock, so a refused memory leaves nothing in
// the file or the history. Items of entities may be of any kind, unlike those of keywords and
// persons.
void LocalDravik::check_new_memory(const NewMemory& memory) {
  if (memory.agent_id.empty()) throw ValueError("agent_id cannot be empty");
  check_text_list(memory.keywords, "keywords");
  check_text_list(memory.persons, "persons");
  if (!memory.entities.is_null() && !memory.entities.is_array()) {
    throw TypeError(std::string("entities must be list or None, not ") + record::kind_name(memory.entities));
  }
  if (!memory.metadata.is_null() && !memory.metadata.is_object()) {
    throw TypeError(std::string("metadata must be dict or None, not ") + record::kind_name(memory.metadata));
  }
  check_memory_nesting(memory.entities, memory.metadata);
}

void LocalDravik::check_memory_nesting(const json::Value& entities, const json::Value& metadata) {
  // Both sit in a record of the memories list: two levels down.
  stored_nesting::check_storable(entities, 2, "entities");
  stored_nesting::check_storable(metadata, 2, "metadata");
}

// First half of an add: saves the record and its history entry, then hands back the id and the
// text to embed, which finish_memory needs once the lock here is released.
StagedMemory LocalDravik::stage_memory(const NewMemory& memory) {
  check_new_memory(memory);
  StagedMemory staged;
  staged.id = ids::uuid4();
  // An absent or empty restatement falls back to the content. With content "Tea at 5" and
  // restatement "", vector_text is "Tea at 5", and that text is also stored as
  // lossless_restatement and added to the history.
  const bool has_restatement = memory.lossless_restatement && !memory.lossless_restatement->empty();
  staged.vector_text = has_restatement ? *memory.lossless_restatement : memory.content;

  json::Value entry = record::new_map();
  record::set(entry, "id", json::Value(staged.id));
  record::set(entry, "content", json::Value(memory.content));
  record::set(entry, "lossless_restatement", json::Value(staged.vector_text));
  record::set(entry, "memory_type", json::Value(memory.memory_type));
  record::set(entry, "keywords", list_or_empty(memory.keywords));
  record::set(entry, "persons", list_or_empty(memory.persons));
  record::set(entry, "entities", list_or_empty(memory.entities));
  record::set(entry, "topic", json::Value(memory.topic ? *memory.topic : std::string()));
  record::set(entry, "importance", json::Value(memory.importance));
  bool has_metadata = memory.metadata.is_object() && !memory.metadata.as_object().empty();
  record::set(entry, "metadata", has_metadata ? memory.metadata : record::new_map());
  record::set(entry, "agent_id", json::Value(memory.agent_id));
  record::set(entry, "created_at", json::Value(timeutil::now_iso()));
  record::set(entry, "updated_at", json::Value(timeutil::now_iso()));

  // The blob's metadata starts with the entry id; a caller's "entry_id"
  // replaces its value in place.
  history::MemoryFields fields;
  fields.memory_type = memory.memory_type;
  fields.importance = memory.importance;
  fields.keywords = text_items(memory.keywords);
  fields.persons = text_items(memory.persons);
  json::Value blob_metadata = record::new_map();
  record::set(blob_metadata, "entry_id", json::Value(staged.id));
  if (memory.metadata.is_object()) {
    for (const auto& member : memory.metadata.as_object()) record::set(blob_metadata, member.key, member.value);
  }
  fields.metadata = std::move(blob_metadata);

  // Held to the end of the method, so the load, the save and the history entry form one step
  // against other stores on this root.
  std::lock_guard<StoreLock> guard(state_->lock);
  {
    const std::string path = record_path(memory.agent_id, kMemories);
    std::shared_ptr<const json::Value> loaded = load_agent_data(memory.agent_id, kMemories);
    // The keyword index of the loaded list, when there is one, goes on with
    // the new record instead of being made again at the next search.
    std::shared_ptr<KeywordIndex> index = state_->take_keyword_index(path, loaded);
    // claim takes over the pointer, so the index must be taken first: it is matched against this
    // very parse, and loaded is empty after the move.
    json::Value list = state_->cache.claim(path, std::move(loaded));
    json::Array& items = items_of(list, kMemories);
    // For each record of the new list, its position in the old one, or -1 for a new record. Adding
    // to three records gives {0, 1, 2, -1}, so memory_counts can reuse three type codes and read
    // just the last record.
    std::vector<long> origin;
    origin.reserve(items.size() + 1);
    for (size_t i = 0; i < items.size(); ++i) origin.push_back(static_cast<long>(i));
    origin.push_back(-1);
    items.push_back(std::move(entry));
    std::shared_ptr<const json::Value> saved = save_list(memory.agent_id, kMemories, std::move(list), &origin);
    if (index && saved) state_->extend_keyword_index(path, std::move(saved), std::move(index));
  }
  // add takes no agent id, so the agent has to be set first, and under the same lock, or another
  // thread could switch it between the two calls.
  dag().set_agent(memory.agent_id);
  dag().add(staged.vector_text, std::move(fields));
  return staged;
}

// Second half of an add, for a record already saved. A null store or an empty text skips the
// vector; the activity entry is written either way, also after a failed vector.
void LocalDravik::finish_memory(std::string_view agent_id, const StagedMemory& staged, vesker::LocalVesker* store) {
  if (store && !staged.vector_text.empty()) {
    try {
      store->add_vector(agent_id, staged.id, staged.vector_text);
    } catch (const std::exception& error) {
      // The memory is stored already: a vector that could not be made,
      // whatever the cause, is a printed line, not a failed add.
      print_err("[Dravik] Failed to generate vector for " + staged.id + ": " + error.what());
    }
  }
  log_activity(agent_id, "mutation", "create", "memory", staged.id, "agent", agent_id);
}

// Embedding runs after stage_memory has let go of its lock. With vectors off the store is null and
// finish_memory just logs.
std::string LocalDravik::add_memory(const NewMemory& memory) {
  StagedMemory staged = stage_memory(memory);
  std::shared_ptr<vesker::LocalVesker> store = enable_vectors() ? vesker() : nullptr;
  finish_memory(memory.agent_id, staged, store.get());
  return staged.id;
}

// Answers a copy of the first match in file order: "3f" finds "3fa1" before a later "3fb2", and an
// empty id finds the first record. No match gives null.
json::Value LocalDravik::get_memory_by_id(std::string_view agent_id, std::string_view memory_id) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kMemories);
  const json::Value* found = find_by_prefix(items_of(*list, kMemories), memory_id);
  return found ? *found : json::Value();
}

// Needs the whole id, unlike get_memory_by_id, so a short prefix cannot change the wrong record.
// An unknown id returns false with nothing saved or logged.
bool LocalDravik::update_memory(std::string_view agent_id, std::string_view memory_id, const json::Value& updates) {
  if (!updates.is_object()) throw TypeError(std::string("updates must be dict, not ") + record::kind_name(updates));
  // Each value becomes a field of the record, two levels into its file.
  for (const auto& member : updates.as_object()) stored_nesting::check_storable(member.value, 2, member.key);
  {
    std::lock_guard<StoreLock> guard(state_->lock);
    std::shared_ptr<const json::Value> loaded = load_agent_data(agent_id, kMemories);
    long at = find_exact(items_of(*loaded, kMemories), memory_id);
    if (at < 0) return false;
    // at is a position, not a pointer, so it outlives this parse; the lock keeps the list from
    // changing before load_for_update reads it again.
    loaded.reset();
    json::Value list = load_for_update(agent_id, kMemories);
    json::Array& items = items_of(list, kMemories);
    json::Value& entry = items[static_cast<size_t>(at)];
    for (const auto& member : updates.as_object()) {
      // The id ties the record to its vector and log entries, so a caller's "id" is passed over
      // silently.
      if (member.key == "id") continue;
      record::set(entry, member.key, member.value);
    }
    // Set after the loop, so it wins over an "updated_at" among the updates.
    record::set(entry, "updated_at", json::Value(timeutil::now_iso()));
    std::vector<long> origin;
    origin.reserve(items.size());
    // The changed record counts as new, because its type code and written text may no longer hold:
    // position 2 of four gives {0, 1, -1, 3}.
    for (size_t i = 0; i < items.size(); ++i) origin.push_back(static_cast<long>(i) == at ? -1 : static_cast<long>(i));
    save_list(agent_id, kMemories, std::move(list), &origin);
  }
  log_activity(agent_id, "mutation", "update", "memory", memory_id, "agent", agent_id);
  return true;
}

bool LocalDravik::delete_memory(std::string_view agent_id, std::string_view memory_id) {
  if (!remove_exact(agent_id, kMemories, memory_id)) return false;
  log_activity(agent_id, "mutation", "delete", "memory", memory_id, "agent", agent_id);
  return true;
}

json::Value LocalDravik::list_memories(std::string_view agent_id, std::optional<std::string_view> memory_type,
                                       int64_t limit, int64_t offset) {
  // Offset 20 with limit 10 becomes the slice 20 to 30. Saturating matters for a huge limit, whose
  // sum would otherwise overflow.
  return list_memories_between(agent_id, memory_type, offset, saturating_add(offset, limit));
}

json::Value LocalDravik::list_memories_between(std::string_view agent_id, std::optional<std::string_view> memory_type,
                                               int64_t start, int64_t stop) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kMemories);
  return newest_first(items_of(*list, kMemories), "memory_type", memory_type, start, stop);
}

// Uses the same filter rule as the listing, so the count is the number of records list_memories
// can page through.
int64_t LocalDravik::count_memories(std::string_view agent_id, std::optional<std::string_view> memory_type) {
  return count_records(agent_id, kMemories, "memory_type", memory_type);
}

}  // namespace quarrin::dravik
