// MemoryDAG: the working interface over one history store. It keeps a
// current agent and, per agent, a staging list of memories added but not yet
// committed, turns an agent's staging list into a commit on that agent's line
// of history (refs/agents/<agent>), and reads that history back: log, show,
// diff, export and search, plus checkout, branches and tags.
//
// Answers are maps (json::Value objects, or arrays of them) with their keys
// in a fixed order; the messages of failed preconditions are fixed texts
// (the k... constants below).
//
// Nothing but refs and object files is persisted: a new MemoryDAG starts with
// the agent "default" and nothing staged, and finds the refs of earlier runs.
// The reading operations read their refs and objects anew on every call. A
// commit keeps the canonical text of the tree it made, and reuses it for the
// next commit of that agent only while the agent's ref still names that
// commit and both the commit's and the tree's files keep their identity.
//
// Thread safety: every operation locks the object, so calls from several
// threads are serialised; each operation that moves a ref (commit, checkout,
// branch, tag) also holds the store's ref lock from its read of the tip to
// the move, which other processes and DAGs on the store take too. A caller that selects an agent with set_agent()
// and then adds or commits still relies on no other caller changing the
// agent in between.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_value.h"
#include "common/store_lock.h"
#include "common/thread_annotations.h"
#include "memory/ostrel/cognitive_tree.h"
#include "memory/ostrel/memory_blob.h"
#include "memory/ostrel/ostrel.h"

namespace quarrin::history {

inline constexpr std::string_view kNothingToCommit = "Nothing to commit (staging area empty)";
inline constexpr std::string_view kNoCommitToBranchFrom = "No commit to branch from";
inline constexpr std::string_view kNoCommitToTag = "No commit to tag";
inline constexpr std::string_view kCommitNotFound = "Commit not found";
inline constexpr std::string_view kTreeNotFound = "Tree not found";
inline constexpr std::string_view kNoCommitsYet = "No commits yet";
inline constexpr std::string_view kDefaultAgent = "default";

// Becomes quarrin_mcp.nimbrel.ostrel.NothingToCommitError, a ValueError with
// the message kNothingToCommit: a commit with nothing staged for the current
// agent, told apart from a damaged object.
class NothingToCommitError : public ValueError {
 public:
  NothingToCommitError();
  ~NothingToCommitError() override;
};

// What add() stores besides the content.
struct MemoryFields {
  std::string memory_type = "episodic";
  double importance = 0.5;
  std::vector<std::string> tags;
  std::vector<std::string> keywords;
  std::vector<std::string> persons;
  json::Value metadata = json::Value::object();  // must be an object
};

class MemoryDAG {
 public:
  // Opens (creating what is missing) the store at `root_path`. Throws as
  // the Ostrel constructor.
  explicit MemoryDAG(std::string_view root_path = format::kDefaultRoot);

  MemoryDAG(const MemoryDAG&) = delete;
  MemoryDAG& operator=(const MemoryDAG&) = delete;

  // The store, owned by this object and shared with callers that keep it.
  const std::shared_ptr<Ostrel>& store() const { return store_; }

  // Makes `agent_id` the current agent. Not checked here: a name that is not
  // a valid ref name fails at the first operation that touches its ref.
  void set_agent(std::string agent_id);

  // Lets go of what is kept of `agent_id`'s newest commit for the next one
  // (read from disk again when needed), as when its memories are deleted.
  // What it has staged stays staged.
  void forget_tip(std::string_view agent_id);
  std::string current_agent() const;

  // Copies of the blobs staged for the current agent, in staging order.
  std::vector<MemoryBlob> index() const;

  // How many blobs are staged for the current agent (index().size()).
  size_t staged_count() const;

  // Builds a blob (created now), stores it and stages it for the current
  // agent; returns its id. Throws ValueError (metadata the writer refuses),
  // OSError; on failure nothing is staged.
  std::string add(std::string content, MemoryFields fields = {});

  // {"staged", "memories": [{"sha" (8 digits), "content" (50 characters),
  // "type"}...], "current_agent", "head" (the agent ref's text or null)}.
  // Throws ValueError when the current agent is not a valid ref name.
  json::Value status() const;

  // Drops the current agent's staging list; stored blobs stay.
  void reset();

  // Commits the current agent's staged blobs on top of the commit in its
  // ref: a tree of the parent tree's entries plus one per staged blob, a
  // commit with stats {"added", "total"}, then the ref moves. `author`
  // empty or absent means the current agent. Returns the commit id.
  // Throws NothingToCommitError; ValueError for an agent that is not a valid
  // ref name; errors reading the parent; OSError. On failure the staging
  // list is kept.
  std::string commit(std::string_view message, std::optional<std::string_view> author = std::nullopt);

  // Moves the current agent's ref to `sha` when it names a commit made for
  // that agent: {"checked_out", "message", "entries", "timestamp"}; else
  // {"error": "Commit not found"} and nothing changes.
  json::Value checkout(std::string_view sha);

  // Writes refs/heads/<name> with `from_sha` (the agent's ref when absent).
  // Throws ValueError kNoCommitToBranchFrom when there is no valid id, then
  // ValueError for an invalid name. Returns the id.
  std::string branch(std::string_view name, std::optional<std::string_view> from_sha = std::nullopt);

  // checkout() of the branch's commit, or {"error": "Branch '<name>' not found"}.
  json::Value checkout_branch(std::string_view name);

  json::Value list_branches() const;
  json::Value list_tags() const;

  // Writes refs/tags/<name> with `sha` (the agent's ref when absent); the
  // message is kept nowhere. Throws ValueError kNoCommitToTag, then
  // ValueError for an invalid name. Returns the id.
  std::string tag(std::string_view name, std::optional<std::string_view> sha = std::nullopt,
                  std::optional<std::string_view> message = std::nullopt);

  // Up to `limit` commits of the current agent, newest first, along first
  // parents: [{"sha", "message", "author", "timestamp", "stats", "parents"}].
  json::Value log(int64_t limit = 10) const;

  // {"sha", "message", "author", "agent_id", "timestamp", "parents", "stats",
  // "tree": {"sha", "entries"}}, or {"error": "Commit not found"}.
  json::Value show(std::string_view sha) const;

  // The blobs added and removed from commit `sha_a` to `sha_b` (a side that
  // names no commit is empty): {"from", "to", "summary": {"added",
  // "removed", "total_a", "total_b"}, "added": [...], "removed": [...]},
  // each list in tree order. Throws ValueError when a side's commit is found
  // but its tree is missing.
  json::Value diff(std::string_view sha_a, std::string_view sha_b) const;

  // The memories of commit `sha` (the current agent's newest when absent):
  // {"commit", "message", "timestamp", "agent", "memory_count", "memories"},
  // or {"error": ...} with kNoCommitsYet, kCommitNotFound or kTreeNotFound.
  json::Value export_state(std::optional<std::string_view> sha = std::nullopt) const;

  // The memories of the current agent's newest commit whose lower-cased
  // content holds the lower-cased query, scored by occurrences per
  // character, best first, cut as hits[:limit].
  json::Value search(std::string_view query, std::optional<std::string_view> memory_type = std::nullopt,
                     int64_t limit = 10) const;

 private:
  // A tree's canonical text without its closing part, its entry count, and
  // an open zlib stream over that text: a new tree is made by appending
  // entries to all three.
  // The tree of an agent's newest commit, as the last commit left it.
  struct Tip {
    std::string commit_id;
    std::string tree_id;
    files::FileIdentity commit_file;
    files::FileIdentity tree_file;
    OpenTreeText tree;
  };

  // The open tree of `parent_id` (empty when parent_id is "" or its commit
  // or tree is missing): from the agent's cached tip while it is still what
  // is on disk, else read from disk. Throws what reading the objects throws.
  OpenTreeText open_parent_tree(const std::string& agent, const std::string& parent_id) QUARRIN_REQUIRES(mu_);
  json::Value checkout_locked(std::string_view sha) QUARRIN_REQUIRES(mu_);
  std::optional<MemoryCommit> read_commit(std::string_view sha) const;

  // The store's kind of lock, not a plain mutex: in the child of a fork
  // taken while another thread was half-way through add() or commit(), the
  // staged blobs and tips below may be half changed, and every use of this
  // object there is refused (StoreLock::kInheritedInUse) instead of reading
  // them. A history opened afresh in the child is not affected.
  mutable StoreLock mu_;
  std::shared_ptr<Ostrel> store_;
  std::string current_agent_ QUARRIN_GUARDED_BY(mu_);
  // A staged blob with the id add() stored it under.
  struct Staged {
    MemoryBlob blob;
    std::string sha;
  };

  std::map<std::string, std::vector<Staged>> staged_ QUARRIN_GUARDED_BY(mu_);  // per agent, in add() order
  std::map<std::string, Tip> tips_ QUARRIN_GUARDED_BY(mu_);
};

}  // namespace quarrin::history
