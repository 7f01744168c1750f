// An agent's line of history in the store's memory DAG: commit what the
// agent staged, read its log, move its ref back. The DAG's current agent
// serves every agent of the store, so each call holds the store lock from
// selecting the agent until the DAG has answered.
#include <string>

#include "memory/dravik/local_dravik.h"
#include "memory/ostrel/memory_dag.h"

namespace quarrin::dravik {

std::optional<std::string> LocalDravik::commit_state(std::string_view agent_id, std::string_view message) {
  std::lock_guard<StoreLock> guard(lock());
  dag().set_agent(std::string(agent_id));
  try {
    return dag().commit(message);
  } catch (const history::NothingToCommitError&) {
    return std::nullopt;
  }
}

json::Value LocalDravik::get_history(std::string_view agent_id, int64_t limit) {
  std::lock_guard<StoreLock> guard(lock());
  dag().set_agent(std::string(agent_id));
  return dag().log(limit);
}

json::Value LocalDravik::rollback(std::string_view agent_id, std::string_view commit_sha) {
  std::lock_guard<StoreLock> guard(lock());
  dag().set_agent(std::string(agent_id));
  return dag().checkout(commit_sha);
}

}  // namespace quarrin::dravik
