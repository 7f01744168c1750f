// Agents as a whole: the list of agent folders, one agent's counts, and the
// removal of an agent's folder.
#include <utility>

#include "common/agent_release.h"
#include "common/file_io.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "common/record.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/root_state.h"
#include "memory/ostrel/memory_dag.h"
#include "memory/ostrel/refs.h"

namespace quarrin::dravik {

namespace {
constexpr int64_t kHistoryCountLimit = 100;
constexpr std::string_view kRecordKinds[] = {"memories", "documents", "checkpoints", "logs"};
}  // namespace

json::Value LocalDravik::list_agents() const {
  json::Value out = json::Value::array();
  if (!files::exists(agents_path_)) return out;
  for (const std::string& name : files::list_dir(agents_path_)) {
    if (files::is_dir(paths::join(agents_path_, name))) out.push_back(json::Value(name));
  }
  return out;
}

json::Value LocalDravik::get_agent_stats(std::string_view agent_id) {
  json::Value memories = memory_counts(agent_id, /*with_total=*/true);
  int64_t documents = count_documents(agent_id, std::nullopt);
  int64_t checkpoints = count_checkpoints(agent_id, std::nullopt);
  int64_t logs = count_logs(agent_id, std::nullopt);
  int64_t history = 0;
  {
    std::lock_guard<StoreLock> guard(lock());
    dag().set_agent(std::string(agent_id));
    // An agent whose id cannot name a history ref has no commits (its
    // checkpoints are made without them); its statistics stay readable.
    if (history::is_valid_ref_name(agent_id)) {
      history = static_cast<int64_t>(dag().log(kHistoryCountLimit).as_array().size());
    }
  }
  json::Value stats = record::new_map();
  record::set(stats, "agent_id", json::Value(agent_id));
  record::set(stats, "memories", std::move(memories));
  record::set(stats, "documents", json::Value(documents));
  record::set(stats, "checkpoints", json::Value(checkpoints));
  record::set(stats, "logs", json::Value(logs));
  record::set(stats, "dag_history", json::Value(history));
  return stats;
}

bool LocalDravik::delete_agent(std::string_view agent_id) {
  std::string folder = get_agent_path(agent_id);
  {
    std::lock_guard<StoreLock> guard(state_->lock);
    if (!files::exists(folder)) return false;
    state_->cache.forget_folder(folder);
    for (std::string_view kind : kRecordKinds) {
      std::string path = record_path(agent_id, kind);
      state_->keyword_indexes.erase(path);
      state_->memory_views.erase(path);
      state_->type_codes.erase(path);
      state_->ids.erase(path);
    }
    // Renamed aside into the root first: a kill leaves the whole agent or a
    // leftover that the next open sweeps, never part of its files.
    files::remove_folder_aside(folder, root_path_);
  }
  agent_release::released(root_path_, paths::basename(folder), agent_release::Scope::kAgent);
  // The history stays; what this store keeps of the agent's newest commit
  // to build the next one is read again should the agent commit later.
  if (dag_ != nullptr) dag_->forget_tip(agent_id);
  return true;
}

}  // namespace quarrin::dravik
