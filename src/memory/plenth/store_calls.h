// The storage operations the memory folder view uses, in one place: each is
// the storage's own operation of that name, called with the view's
// arguments. The view never reaches the agent files any other way, except
// for the loaded record list its look-ups scan (LocalDravik::load_agent_data).
//
// Errors: whatever the storage throws (ValueError for an empty agent id,
// OSError, JsonDecodeError, TypeError for a stored value of the wrong kind).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "memory/dravik/local_dravik.h"

namespace quarrin::plenth::store_calls {

using dravik::LocalDravik;
using Filter = std::optional<std::string_view>;

json::Value list_documents(LocalDravik& store, std::string_view agent_id, Filter folder, int64_t limit);
json::Value list_checkpoints(LocalDravik& store, std::string_view agent_id, Filter checkpoint_type, int64_t limit);
// The names of the storage's agent folders, in the file system's order.
json::Value list_agents(LocalDravik& store);

json::Value get_document_by_id(LocalDravik& store, std::string_view agent_id, std::string_view doc_id);
json::Value get_checkpoint_by_id(LocalDravik& store, std::string_view agent_id, std::string_view cp_id);

// The new document's id. `metadata` is a map.
std::string add_document(LocalDravik& store, std::string_view agent_id, std::string_view filename,
                         std::string_view content, std::string_view folder, json::Value metadata);

bool delete_document(LocalDravik& store, std::string_view agent_id, std::string_view doc_id);
bool delete_checkpoint(LocalDravik& store, std::string_view agent_id, std::string_view cp_id);

}  // namespace quarrin::plenth::store_calls
