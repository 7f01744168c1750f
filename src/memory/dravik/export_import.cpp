// Export of an agent's records as one map, and the import of memories from
// such a map. Imported memories are plain records: never staged in the
// history, embedded or logged.
#include <utility>

#include "common/errors.h"
#include "common/ids.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"
#include "memory/dravik/local_dravik.h"

namespace quarrin::dravik {


// Hands out the loaded lists through shared pointers, without copying them. The agent's logs are
// not part of the export.
LocalDravik::MemoryExport LocalDravik::export_records(std::string_view agent_id) {
  MemoryExport out;
  out.exported_at = timeutil::now_iso();
  out.memories = load_agent_data(agent_id, "memories");
  out.documents = load_agent_data(agent_id, "documents");
  out.checkpoints = load_agent_data(agent_id, "checkpoints");
  return out;
}

json::Value LocalDravik::export_memories(std::string_view agent_id) {
  MemoryExport parts = export_records(agent_id);
  json::Value out = record::new_map();
  record::set(out, "version", json::Value(kExportVersion));
  record::set(out, "agent_id", json::Value(agent_id));
  record::set(out, "exported_at", json::Value(parts.exported_at));
  // The loaded lists are shared and const, so the map takes its own copy of each.
  record::set(out, "memories", *parts.memories);
  record::set(out, "documents", *parts.documents);
  record::set(out, "checkpoints", *parts.checkpoints);
  return out;
}

// Overwrites both lists with empty ones in two separate saves, memories first; checkpoints, logs
// and the history are not touched.
void LocalDravik::clear_memories_and_documents(std::string_view agent_id) {
  save_agent_data(agent_id, "memories", record::new_list());
  save_agent_data(agent_id, "documents", record::new_list());
}

// The level is 1 because the entry itself is an item of the memories list, while a document's
// metadata lies one level deeper.
void LocalDravik::check_import_nesting(const json::Value& entry) {
  stored_nesting::check_storable(entry, 1, "an imported memory");
}

// An id or imported_at already in the entry is overwritten, so importing the same map twice
// appends two memories with different ids. The stamp tells the caller both new values, as the
// entry is moved into the list.
LocalDravik::ImportStamp LocalDravik::import_memory(std::string_view agent_id, json::Value entry) {
  if (!entry.is_object()) {
    throw TypeError(std::string("an imported memory must be a dict, not ") + record::kind_name(entry));
  }
  check_import_nesting(entry);
  ImportStamp stamp{ids::uuid4(), timeutil::now_iso()};
  record::set(entry, "id", json::Value(stamp.id));
  record::set(entry, "imported_at", json::Value(stamp.imported_at));
  append_record(agent_id, "memories", std::move(entry));
  return stamp;
}

}  // namespace quarrin::dravik
