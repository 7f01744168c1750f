// LocalPlenth: one storage's agents and an agent's memories, documents,
// checkpoints and activity log shown as virtual folders and files.
//
//   context/{episodic,semantic,procedural,working}/<ts>_<id8>.json
//   documents/{knowledge,references}/<filename>
//   checkpoints/{snapshots,sessions}/Checkpoint_<ts>_<id8>.json
//   logs/{activity,errors}/Log_<ts>_<id8>.txt
//   agents/<agent folder>/{context/, stats.json}
//
// The sub-folder of a leaf is the storage's filter word as given (any word
// lists the records of that type or folder). File names are in
// file_nodes.h.
//
// Ownership: the view holds the storage by reference and never owns it; the
// storage outlives the view. The view keeps no state and writes nothing of
// its own: every operation asks the storage afresh, at most one storage
// call per listing. Virtual paths never reach the file system.
//
// Errors: whatever the storage throws reaches the caller unchanged
// (ValueError for an empty agent id, OSError, JsonDecodeError, TypeError for
// a stored value the storage cannot use). Paths that name nothing are no
// error: a listing answers [], a read null, a write nullopt, a delete false.
//
// Thread safety: every member may be called from any thread; each storage
// call takes the storage's lock. A delete is a look-up and a removal: when
// another caller removes the record in between, it answers false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "memory/dravik/local_dravik.h"
#include "memory/plenth/file_nodes.h"

namespace quarrin::plenth {

struct VirtualPath;

class LocalPlenth {
 public:
  // The most records a leaf folder lists.
  static constexpr int64_t kMemoriesListed = 100;
  static constexpr int64_t kDocumentsListed = 100;
  static constexpr int64_t kCheckpointsListed = 50;
  static constexpr int64_t kLogsListed = 100;

  // REQUIRES: `store` outlives the view.
  explicit LocalPlenth(dravik::LocalDravik& store) : store_(store) {}
  LocalPlenth(const LocalPlenth&) = delete;
  LocalPlenth& operator=(const LocalPlenth&) = delete;

  dravik::LocalDravik& store() const { return store_; }

  // The entries of the virtual folder at `path` for the agent. The root,
  // the fixed sub-folder lists and the "agents" entries need no agent, and
  // answer for any agent id, the empty one included.
  json::Value list_dir(std::string_view agent_id, std::string_view path);

  // {"content", "metadata", "type"} of the file at `virtual_path`, or null.
  json::Value read_file(std::string_view agent_id, std::string_view virtual_path);
  // Adds a memory ("context/<type>") or a document ("documents/<folder>[/<name>]")
  // and answers its id; nullopt for any other path. `metadata` is a map or
  // null (an empty map is stored for null).
  std::optional<std::string> write_file(std::string_view agent_id, std::string_view virtual_path,
                                        std::string_view content, json::Value metadata);
  // Removes the record behind the file at `virtual_path`; false when there
  // is none.
  bool delete_file(std::string_view agent_id, std::string_view virtual_path);
  // The agent's record counts per leaf folder, with the memory and document
  // totals.
  json::Value get_stats(std::string_view agent_id);

 private:
  // The record the file `file_name` of `path` names (a map), or null. See
  // virtual_files.cpp for how a name is resolved.
  json::Value find_record(std::string_view agent_id, const VirtualPath& path, std::string_view file_name,
                          bool for_delete);

  dravik::LocalDravik& store_;
};

}  // namespace quarrin::plenth
