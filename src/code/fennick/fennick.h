// Fennick: one agent's cached code shown as a small tree of virtual folders
// and files, read back, written and deleted through the code context store,
// with code snapshots kept in a memory DAG of the view's own.
//
//   files/                      one folder per language: "<language> (<n>)"
//   files/<language>/<id8>_<file name>   one cached file context
//   sessions/<id12>.json        the agent's last 20 coding sessions
//   snapshots/<sha8>.json       the agent's newest 20 snapshot commits
//   stats/overview.json, stats/token_savings.json
//
// Listings answer entry maps {"name", "path", "type"}; a path that names
// nothing answers an empty list, a null read, a null write, a false delete.
//
// Ownership: the view holds the store by reference and never owns it; the
// store must outlive the view. The memory DAG is opened on first use under
// <store root>/.nimbrel, owned by the view, and never replaced.
//
// Reads take the store's shared parse of an agent's list and drop it before
// returning, so the store's next write can take its cached list over
// without copying it.
//
// Errors: what the store throws (ValueError for an empty agent id, OSError,
// JsonDecodeError, TypeError for a stored value of the wrong kind) and
// TypeError for a stored value a listing cannot show. The snapshot
// operations swallow every error into their empty answer.
//
// Thread safety: every member may be called from any thread. The memory
// DAG's current agent and staging list serve every agent of the view, so the
// view lock is held across each sequence that selects an agent and then uses
// the DAG, and opening the DAG happens once. Lock order: the view lock, then
// the store lock, never the reverse. The history probe is called with no
// lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "common/json_value.h"
#include "memory/ostrel/memory_dag.h"

namespace quarrin::code {

// Metadata of a write, as the caller gave it: each key absent, or present
// with a value. A present value that is not usable carries the host's type
// name of what was given (`kind`), refused when the write reaches the store.
struct WriteField {
  bool present = false;
  json::Value value;       // text, null, or a list of text
  std::string bad_kind;    // non-empty: the value was of this unusable kind
};

struct WriteMetadata {
  WriteField file_path;
  WriteField keywords;
  WriteField session_id;
  WriteField content_summary;
};

class Fennick {
 public:
  // Answers whether the history module can be loaded (true opens the DAG).
  // May throw; the error reaches the operation that needed the DAG.
  using HistoryProbe = std::function<bool()>;

  // REQUIRES: `store` outlives the view.
  Fennick(CodingContextStore& store, HistoryProbe probe);
  Fennick(const Fennick&) = delete;
  Fennick& operator=(const Fennick&) = delete;

  CodingContextStore& store() const { return store_; }

  // The memory DAG, opened on the first call whose probe succeeds; null while
  // the history module cannot be loaded (the next call asks again).
  // Throws what opening the DAG throws (OSError), and what the probe throws.
  history::MemoryDAG* dag();
  // The DAG if already opened, else null. Never opens it.
  history::MemoryDAG* opened_dag() const { return dag_ptr_.load(std::memory_order_acquire); }

  // ---- The tree ----
  json::Value list_dir(std::string_view agent_id, std::string_view path);
  json::Value list_files(std::string_view agent_id, const std::vector<std::string>& parts);
  json::Value list_sessions(std::string_view agent_id, const std::vector<std::string>& parts);
  json::Value list_snapshots(std::string_view agent_id, const std::vector<std::string>& parts);
  json::Value list_stats(std::string_view agent_id, const std::vector<std::string>& parts);
  // REQUIRES: contexts is an array.
  json::Value contexts_to_nodes(const json::Value& contexts, std::string_view base_path);

  // ---- Virtual files ----
  // {"content", "metadata", "type"}, or null.
  json::Value read_file(std::string_view agent_id, std::string_view virtual_path);
  // The stored context's id, or nullopt when the path is not writable.
  // `tokens_per_char` is the host's current token ratio.
  std::optional<std::string> write_file(std::string_view agent_id, std::string_view virtual_path,
                                        std::string_view content, const WriteMetadata& metadata,
                                        double tokens_per_char);
  bool delete_file(std::string_view agent_id, std::string_view virtual_path);

  // ---- Snapshots (empty answers on any failure) ----
  std::optional<std::string> commit_snapshot(std::string_view agent_id,
                                             std::string_view message = "Coding context snapshot");
  json::Value get_history(std::string_view agent_id, int64_t limit = 10);  // a list
  json::Value get_snapshot(std::string_view agent_id, std::string_view commit_sha);  // map or null
  json::Value get_diff(std::string_view agent_id, std::string_view sha_a, std::string_view sha_b);

  // ---- Statistics ----
  json::Value get_stats(std::string_view agent_id);

 private:
  // use(dag) with the agent selected under the view lock; `empty` when the
  // history module is unavailable or anything in between throws. Opening
  // the DAG is outside the guard: its errors reach the caller.
  template <class Fn>
  json::Value with_agent_history(std::string_view agent_id, json::Value empty, Fn&& use);

  CodingContextStore& store_;
  HistoryProbe probe_;
  std::mutex view_mu_;  // held across set_agent + use of the DAG
  std::unique_ptr<history::MemoryDAG> dag_;  // guarded by view_mu_
  std::atomic<history::MemoryDAG*> dag_ptr_{nullptr};
};

// The entry map of a node: {"name", "path" without leading and trailing
// "/", "type": "directory" or "file"}.
json::Value node_entry(std::string_view name, bool is_dir, std::string_view path);

}  // namespace quarrin::code
