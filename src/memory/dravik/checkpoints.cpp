// Checkpoints: named moments of an agent's memory, each with the agent's
// memory counts by type and the commit of what the agent had staged.
#include <utility>

#include "common/ids.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/ostrel/memory_dag.h"
#include "memory/ostrel/refs.h"

namespace quarrin::dravik {

namespace {
constexpr std::string_view kCheckpoints = "checkpoints";
}  // namespace

std::string LocalDravik::create_checkpoint(std::string_view agent_id, std::string_view name,
                                           std::string_view checkpoint_type, std::string_view description,
                                           json::Value metadata) {
  // Refused before the commit below: it sits in a record of the list.
  stored_nesting::check_storable(metadata, 2, "metadata");
  std::string id = ids::uuid4();
  json::Value counts = memory_counts(agent_id, /*with_total=*/false);

  json::Value commit_hash;
  {
    std::lock_guard<StoreLock> guard(lock());
    dag().set_agent(std::string(agent_id));
    // An agent whose id cannot name a history ref keeps usable checkpoints
    // without commits; "nothing staged" is the only other way to get none.
    // Any other failure of the commit (a damaged history object, a failed
    // write) must not pass for an empty staging list.
    if (history::is_valid_ref_name(agent_id)) {
      try {
        commit_hash = json::Value(dag().commit("Checkpoint: " + std::string(name)));
      } catch (const history::NothingToCommitError&) {
      }
    }
  }

  json::Value checkpoint = record::new_map();
  record::set(checkpoint, "id", json::Value(id));
  record::set(checkpoint, "agent_id", json::Value(agent_id));
  record::set(checkpoint, "checkpoint_type", json::Value(checkpoint_type));
  record::set(checkpoint, "name", json::Value(name));
  record::set(checkpoint, "description", json::Value(description));
  record::set(checkpoint, "commit_hash", std::move(commit_hash));
  record::set(checkpoint, "memory_counts", std::move(counts));
  bool keep_metadata = metadata.is_object() && !metadata.as_object().empty();
  record::set(checkpoint, "metadata", keep_metadata ? std::move(metadata) : record::new_map());
  record::set(checkpoint, "created_at", json::Value(timeutil::now_iso()));
  append_record(agent_id, kCheckpoints, std::move(checkpoint));

  log_activity(agent_id, "mutation", "create", "checkpoint", id, "agent", agent_id);
  return id;
}

json::Value LocalDravik::get_checkpoint_by_id(std::string_view agent_id, std::string_view cp_id) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kCheckpoints);
  const json::Value* found = find_by_prefix(items_of(*list, kCheckpoints), cp_id);
  return found ? *found : json::Value();
}

json::Value LocalDravik::list_checkpoints(std::string_view agent_id, std::optional<std::string_view> checkpoint_type,
                                          int64_t limit) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kCheckpoints);
  return newest_first(items_of(*list, kCheckpoints), "checkpoint_type", checkpoint_type, 0, limit);
}

bool LocalDravik::delete_checkpoint(std::string_view agent_id, std::string_view cp_id) {
  return remove_exact(agent_id, kCheckpoints, cp_id);
}

int64_t LocalDravik::count_checkpoints(std::string_view agent_id, std::optional<std::string_view> checkpoint_type) {
  return count_records(agent_id, kCheckpoints, "checkpoint_type", checkpoint_type);
}

}  // namespace quarrin::dravik
