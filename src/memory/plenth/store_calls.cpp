// Interim bodies over the storage's record-file primitives, for the
// operations on documents, checkpoints and agents that the storage does not
// expose yet; each follows the storage's contract for that operation.
#include "memory/plenth/store_calls.h"

#include <limits>
#include <mutex>
#include <utility>

#include "common/file_io.h"
#include "common/paths.h"
#include "common/ids.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/timestamp.h"
#include "memory/dravik/record_lists.h"

namespace quarrin::plenth::store_calls {

namespace {

// Each of these names both the record file to load and the list that dravik::items_of picks out of
// it, so one constant serves the two calls.
constexpr std::string_view kDocuments = "documents";
constexpr std::string_view kCheckpoints = "checkpoints";

// The shared pointer stays in scope until newest_first has returned, because items_of hands it the
// items inside that loaded list.
json::Value newest(LocalDravik& store, std::string_view agent_id, std::string_view kind, std::string_view key,
                   Filter filter, int64_t limit) {
  std::shared_ptr<const json::Value> list = store.load_agent_data(agent_id, kind);
  return dravik::newest_first(dravik::items_of(*list, kind), key, filter, 0, limit);
}

json::Value by_prefix(LocalDravik& store, std::string_view agent_id, std::string_view kind, std::string_view id) {
  std::shared_ptr<const json::Value> list = store.load_agent_data(agent_id, kind);
  const json::Value* found = dravik::find_by_prefix(dravik::items_of(*list, kind), id);
  // `found` points into the loaded list, so the record is copied out before `list` lets go of it;
  // no match gives a null value.
  return found ? *found : json::Value();
}

// Removes the record whose whole id is `id`, not one that merely begins with it. The lock is held
// from load to save, so a writer that takes the same lock cannot slip a change in between and have
// it overwritten.
bool remove_exact(LocalDravik& store, std::string_view agent_id, std::string_view kind, std::string_view id) {
  std::lock_guard<std::recursive_mutex> guard(store.lock());
  std::shared_ptr<const json::Value> loaded = store.load_agent_data(agent_id, kind);
  long at = dravik::find_exact(dravik::items_of(*loaded, kind), id);
  // A negative position means no such record: the file is left unsaved and the caller learns that
  // nothing was removed.
  if (at < 0) return false;
  // The loaded list is shared and const, so the change is made to a copy; `at` still fits, as the
  // copy keeps the order.
  json::Value list = *loaded;
  loaded.reset();
  json::Array& items = dravik::items_of(list, kind);
  items.erase(items.begin() + at);
  store.save_agent_data(agent_id, kind, std::move(list));
  return true;
}

}  // namespace

json::Value list_documents(LocalDravik& store, std::string_view agent_id, Filter folder, int64_t limit) {
  return newest(store, agent_id, kDocuments, "folder", folder, limit);
}

json::Value list_checkpoints(LocalDravik& store, std::string_view agent_id, Filter checkpoint_type, int64_t limit) {
  return newest(store, agent_id, kCheckpoints, "checkpoint_type", checkpoint_type, limit);
}

json::Value list_agents(LocalDravik& store) {
  json::Value names = json::Value::array();
  // An agents directory that is not there yet gives an empty array.
  if (!files::is_dir(store.agents_path())) return names;
  for (std::string& name : files::list_dir(store.agents_path())) {
    // Plain files lying beside the agent folders are skipped. The name is moved only after the
    // test has used it.
    if (files::is_dir(paths::join(store.agents_path(), name))) names.push_back(json::Value(std::move(name)));
  }
  return names;
}

json::Value get_document_by_id(LocalDravik& store, std::string_view agent_id, std::string_view doc_id) {
  return by_prefix(store, agent_id, kDocuments, doc_id);
}

json::Value get_checkpoint_by_id(LocalDravik& store, std::string_view agent_id, std::string_view cp_id) {
  return by_prefix(store, agent_id, kCheckpoints, cp_id);
}

// Builds the whole record before taking the lock, which then covers only load, append and save.
// Returns the fresh id.
std::string add_document(LocalDravik& store, std::string_view agent_id, std::string_view filename,
                         std::string_view content, std::string_view folder, json::Value metadata) {
  std::string id = ids::uuid4();
  std::string now = timeutil::now_iso();
  json::Value doc = record::new_map();
  record::set(doc, "id", json::Value(id));
  record::set(doc, "agent_id", json::Value(agent_id));
  record::set(doc, "filename", json::Value(filename));
  record::set(doc, "content", json::Value(content));
  record::set(doc, "folder", json::Value(folder));
  record::set(doc, "content_type", json::Value("markdown"));
  record::set(doc, "description", json::Value(""));
  record::set(doc, "tags", record::new_list());
  // Counts bytes, not characters: "é" in UTF-8 adds 2.
  record::set(doc, "size_bytes", json::Value(static_cast<int64_t>(content.size())));
  // Metadata that is not a map is replaced by an empty one, so the stored field is a map whatever
  // was passed.
  record::set(doc, "metadata", metadata.is_object() ? std::move(metadata) : record::new_map());
  record::set(doc, "created_at", json::Value(now));
  record::set(doc, "updated_at", json::Value(now));
  {
    std::lock_guard<std::recursive_mutex> guard(store.lock());
    std::shared_ptr<const json::Value> loaded = store.load_agent_data(agent_id, kDocuments);
    json::Value list = *loaded;
    loaded.reset();
    dravik::items_of(list, kDocuments).push_back(std::move(doc));
    store.save_agent_data(agent_id, kDocuments, std::move(list));
  }
  // Logged after the save, so a save that throws leaves no entry for a document that was not
  // stored.
  store.log_activity(agent_id, "mutation", "create", "document", id, "user", "system");
  return id;
}

bool delete_document(LocalDravik& store, std::string_view agent_id, std::string_view doc_id) {
  // An unknown id returns here, so no deletion is logged for it.
  if (!remove_exact(store, agent_id, kDocuments, doc_id)) return false;
  store.log_activity(agent_id, "mutation", "delete", "document", doc_id, "user", "system");
  return true;
}

bool delete_checkpoint(LocalDravik& store, std::string_view agent_id, std::string_view cp_id) {
  return remove_exact(store, agent_id, kCheckpoints, cp_id);
}

}  // namespace quarrin::plenth::store_calls
