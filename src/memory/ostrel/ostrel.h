// Ostrel: one history store root with its object files and refs.
//
// Construction makes the root absolute and creates what is missing of the
// layout ("objects", "refs/heads", "refs/tags", "refs/agents" and HEAD); it
// never removes or rewrites what exists. Afterwards the object never changes:
// it holds paths only, and every operation reads or writes the disk when
// called (objects: object_store.h; refs and HEAD: refs.h).
//
// Thread safety: safe to use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/object_store.h"
#include "memory/ostrel/refs.h"

namespace quarrin::history {

class Ostrel {
 public:
  // `root_path` is made absolute against the working directory now and
  // normalised lexically ("a/../b" is "b"; "" is the working directory).
  // Throws OSError when a folder or HEAD cannot be created.
  explicit Ostrel(std::string_view root_path = format::kDefaultRoot);

  Ostrel(const Ostrel&) = delete;
  Ostrel& operator=(const Ostrel&) = delete;

  const std::string& root_path() const { return root_path_; }
  const std::string& objects_path() const { return objects_path_; }
  const std::string& refs_path() const { return refs_path_; }
  const std::string& heads_path() const { return heads_path_; }
  const std::string& tags_path() const { return tags_path_; }
  const std::string& agents_path() const { return agents_path_; }

  // Creates the four folders (with parents) and, when nothing is at its
  // path, HEAD holding "ref: refs/heads/main\n". Throws OSError.
  void ensure_dirs() const;

  // Removes what killed writers left in the store (leftovers.h): in the
  // root and one object folder picked at random, and in the ref folders on
  // the store's first opening in this process.
  // Never throws for a file-system condition.
  void sweep_leftovers() const;

  const ObjectStore& objects() const { return objects_; }
  const RefStore& refs() const { return refs_; }
  // True in a forked child when another thread of the parent held the ref
  // lock at the fork: every ref update through this store is refused here.
  bool refused_in_this_process() const { return refs_.lock().inherited_in_use(); }

  // ---- Objects (object_store.h) ----
  std::string object_path(std::string_view sha) const { return objects_.object_path(sha); }
  std::string write_object(const json::Value& data, std::string_view sha) const {
    return objects_.write_object(data, sha);
  }
  std::optional<json::Value> read_object(std::string_view sha) const { return objects_.read_object(sha); }
  bool object_exists(std::string_view sha) const { return objects_.object_exists(sha); }
  std::string store_blob(const MemoryBlob& blob) const { return objects_.store_blob(blob); }
  std::string store_tree(const CognitiveTree& tree) const { return objects_.store_tree(tree); }
  std::string store_commit(const MemoryCommit& commit) const { return objects_.store_commit(commit); }
  std::optional<MemoryBlob> get_blob(std::string_view sha) const { return objects_.get_blob(sha); }
  std::optional<CognitiveTree> get_tree(std::string_view sha) const { return objects_.get_tree(sha); }
  std::optional<MemoryCommit> get_commit(std::string_view sha) const { return objects_.get_commit(sha); }

  // ---- Refs and HEAD (refs.h) ----
  std::optional<std::string> get_head() const { return refs_.get_head(); }
  void set_head(std::string_view ref_or_sha, bool symbolic = true) const { refs_.set_head(ref_or_sha, symbolic); }
  std::optional<std::string> resolve_ref(std::string_view ref_path) const { return refs_.resolve_ref(ref_path); }
  void update_ref(std::string_view ref_path, std::string_view sha) const { refs_.update_ref(ref_path, sha); }
  std::optional<std::string> get_branch(std::string_view name) const { return refs_.get(RefKind::kBranch, name); }
  void set_branch(std::string_view name, std::string_view sha) const { refs_.set(RefKind::kBranch, name, sha); }
  json::Value list_branches() const { return refs_.list(RefKind::kBranch); }
  void create_tag(std::string_view name, std::string_view sha) const { refs_.set(RefKind::kTag, name, sha); }
  std::optional<std::string> get_tag(std::string_view name) const { return refs_.get(RefKind::kTag, name); }
  json::Value list_tags() const { return refs_.list(RefKind::kTag); }
  std::optional<std::string> get_agent_head(std::string_view agent_id) const {
    return refs_.get(RefKind::kAgent, agent_id);
  }
  void set_agent_head(std::string_view agent_id, std::string_view sha) const {
    refs_.set(RefKind::kAgent, agent_id, sha);
  }
  json::Value list_agent_refs() const { return refs_.list(RefKind::kAgent); }

 private:
  std::string root_path_;
  std::string objects_path_;
  std::string refs_path_;
  std::string heads_path_;
  std::string tags_path_;
  std::string agents_path_;
  ObjectStore objects_;
  RefStore refs_;
};

}  // namespace quarrin::history
