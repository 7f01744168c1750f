/*
 * Keeps a staging list per agent, turns it into commits on that agent's line of history, and
 * answers queries by walking from a ref or id to commit, tree and blobs. add() stores a blob at
 * once and only notes it in staged_; commit() extends the parent's tree with the noted blobs,
 * writes the tree and commit objects, then moves the ref. current_agent_ picks the list and the
 * ref worked on, so it must be set before staging or committing. tips_ holds the trees of recent
 * commits open for appending. Where both locks are needed, mu_ is taken before the store's ref
 * lock.
 */
#include "memory/ostrel/memory_dag.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "common/ids.h"
#include "common/store_lock.h"
#include "common/thread_annotations.h"
#include "common/pystr.h"
#include "memory/ostrel/cognitive_tree.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/memory_commit.h"
#include "memory/ostrel/object_id.h"
#include "memory/ostrel/record_fields.h"

namespace quarrin::history {

namespace fmt = format;

namespace {

constexpr size_t kStatusShaChars = 8;
constexpr size_t kStatusContentChars = 50;
// Bounds memory, not the number of agents: a tip that would be the 33rd empties the map first, and
// each agent dropped that way reads its parent tree from disk at its next commit.
constexpr size_t kMaxCachedTips = 32;

// Copies the text, so an answer does not depend on the blob or commit it was read from staying
// alive.
json::Value str(std::string_view text) { return json::Value(std::string(text)); }

// d[key] = value on the object `map`.
void put(json::Value& map, std::string_view key, json::Value value) {
  map.as_object().set(key, std::move(value));
}

// Failed lookups come back as a map with this one key instead of an exception, so a caller has to
// look for "error" before it reads other keys.
json::Value error_answer(std::string_view message) {
  json::Value out = json::Value::object();
  put(out, "error", str(message));
  return out;
}

// The id a caller gave, or the agent ref's text; "" for none.
std::string text_or_empty(const std::optional<std::string>& text) { return text ? *text : std::string(); }

// The fields of one memory in an answer map, in the order each answer lists
// them (the order is part of the answer).
enum class BlobField { kSha, kPath, kType, kContent, kImportance, kTags, kKeywords, kPersons, kCreatedAt };

// The id and path come from the caller, which has them from the tree entry. diff() passes an empty
// path because it does not ask for kPath.
json::Value blob_answer(std::string_view sha, std::string_view path, const MemoryBlob& blob,
                        std::initializer_list<BlobField> fields) {
  json::Value item = json::Value::object();
  // The caller's list decides which keys appear and in what order; the order of the enum or of the
  // cases below has no effect.
  for (BlobField field : fields) {
    switch (field) {
      case BlobField::kSha: put(item, "sha", str(sha)); break;
      case BlobField::kPath: put(item, "path", str(path)); break;
      case BlobField::kType: put(item, "type", str(blob.memory_type)); break;
      case BlobField::kContent: put(item, "content", str(blob.content)); break;
      case BlobField::kImportance: put(item, "importance", json::Value(blob.importance)); break;
      case BlobField::kTags: put(item, "tags", detail::string_list_value(blob.tags)); break;
      case BlobField::kKeywords: put(item, "keywords", detail::string_list_value(blob.keywords)); break;
      case BlobField::kPersons: put(item, "persons", detail::string_list_value(blob.persons)); break;
      case BlobField::kCreatedAt: put(item, "created_at", str(blob.created_at)); break;
    }
  }
  return item;
}

// Distinct blob ids of a tree, in first-seen order.
std::vector<std::string> distinct_ids(const CognitiveTree& tree) {
  // Entries are appended to trees without a check for repeats, so one id can occur twice: ids a,
  // b, a give a, b. The set answers "seen before?" while the vector keeps the order.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const TreeEntry& entry : tree.entries) {
    if (seen.insert(entry.sha).second) out.push_back(entry.sha);
  }
  return out;
}

}  // namespace

NothingToCommitError::NothingToCommitError() : ValueError(std::string(kNothingToCommit)) {}
NothingToCommitError::~NothingToCommitError() = default;

MemoryDAG::MemoryDAG(std::string_view root_path)
    : store_(std::make_shared<Ostrel>(root_path)), current_agent_(kDefaultAgent) {}

// The former agent's staged blobs stay under its own key in staged_ and are there again when it is
// selected later.
void MemoryDAG::set_agent(std::string agent_id) {
  ScopedLock<StoreLock> lock(mu_);
  current_agent_ = std::move(agent_id);
}

void MemoryDAG::forget_tip(std::string_view agent_id) {
  ScopedLock<StoreLock> lock(mu_);
  auto it = tips_.find(std::string(agent_id));
  if (it != tips_.end()) tips_.erase(it);
}

// Returns a copy made under the lock; a reference could change in the caller's hands at the next
// set_agent().
std::string MemoryDAG::current_agent() const {
  ScopedLock<StoreLock> lock(mu_);
  return current_agent_;
}

std::vector<MemoryBlob> MemoryDAG::index() const {
  ScopedLock<StoreLock> lock(mu_);
  std::vector<MemoryBlob> out;
  auto it = staged_.find(current_agent_);
  // Looks up with find() because operator[] would add an empty list, which a const method cannot
  // do.
  if (it == staged_.end()) return out;
  for (const Staged& staged : it->second) out.push_back(staged.blob);
  return out;
}

size_t MemoryDAG::staged_count() const {
  ScopedLock<StoreLock> lock(mu_);
  auto it = staged_.find(current_agent_);
  return it == staged_.end() ? 0 : it->second.size();
}

std::string MemoryDAG::add(std::string content, MemoryFields fields) {
  // Checked before anything is built or stored, so metadata of the wrong kind leaves no object
  // behind.
  if (!fields.metadata.is_object()) throw TypeError("metadata must be a dict");
  MemoryBlob blob = MemoryBlob::with_content(std::move(content));
  blob.memory_type = std::move(fields.memory_type);
  blob.importance = fields.importance;
  blob.tags = std::move(fields.tags);
  blob.keywords = std::move(fields.keywords);
  blob.persons = std::move(fields.persons);
  blob.metadata = std::move(fields.metadata);
  ScopedLock<StoreLock> lock(mu_);
  // Stored first, staged second: if the store throws, the list is untouched, and commit() can
  // refer to each staged id without writing the blob again.
  std::string sha = store_->store_blob(blob);
  // The first add() of an agent creates its list here. The id is copied, not moved, because it is
  // also the return value.
  staged_[current_agent_].push_back(Staged{std::move(blob), sha});
  return sha;
}

json::Value MemoryDAG::status() const {
  ScopedLock<StoreLock> lock(mu_);
  std::optional<std::string> head = store_->get_agent_head(current_agent_);
  json::Value memories = json::Value::array();
  auto it = staged_.find(current_agent_);
  int64_t staged = 0;
  if (it != staged_.end()) {
    for (const auto& [blob, sha] : it->second) {
      json::Value item = json::Value::object();
      // Shortened for display only: read_commit() takes full-length ids, and a cut id like this
      // one does not pass its check.
      put(item, "sha", str(std::string_view(sha).substr(0, kStatusShaChars)));
      put(item, "content", str(detail::prefix_chars(blob.content, kStatusContentChars)));
      put(item, "type", str(blob.memory_type));
      memories.push_back(std::move(item));
      ++staged;
    }
  }
  json::Value out = json::Value::object();
  put(out, "staged", json::Value(staged));
  put(out, "memories", std::move(memories));
  put(out, "current_agent", str(current_agent_));
  // Null means that the agent has no ref. Otherwise the ref's text is passed on as read, without
  // looking up the commit it names.
  put(out, "head", head ? str(*head) : json::Value());
  return out;
}

void MemoryDAG::reset() {
  ScopedLock<StoreLock> lock(mu_);
  staged_.erase(current_agent_);
}

// commit() calls this with the ref lock held as well, so parent_id stays the agent's tip while the
// tree is being extended.
OpenTreeText MemoryDAG::open_parent_tree(const std::string& agent, const std::string& parent_id) {
  auto cached = tips_.find(agent);
  if (cached != tips_.end()) {
    // The tip leaves the map before it is checked. The caller appends to the tree, and if its
    // commit then fails, no cached tree with extra entries may remain; the next attempt reads from
    // disk instead.
    Tip tip = std::move(cached->second);
    tips_.erase(cached);
    // Objects never change once stored, so the files' identities are all
    // that can tell the cached tree from what is on disk now.
    if (!parent_id.empty() && tip.commit_id == parent_id &&
        files::identity(store_->object_path(tip.commit_id)) == tip.commit_file &&
        files::identity(store_->object_path(tip.tree_id)) == tip.tree_file) {
      // The move is spelled out because a member of a local variable is not moved implicitly on
      // return.
      return std::move(tip.tree);
    }
  }
  // An agent's first commit has an empty parent_id, so no object is read and the tree starts
  // empty.
  std::optional<CognitiveTree> tree;
  if (!parent_id.empty()) {
    if (std::optional<MemoryCommit> parent = store_->get_commit(parent_id)) tree = store_->get_tree(parent->tree_sha);
  }
  return tree ? OpenTreeText(*tree) : OpenTreeText();
}

std::string MemoryDAG::commit(std::string_view message, std::optional<std::string_view> author) {
  ScopedLock<StoreLock> lock(mu_);
  const std::string agent = current_agent_;
  auto staged = staged_.find(agent);
  // Refused before the ref lock is taken, so an empty commit neither waits for other processes nor
  // writes objects.
  if (staged == staged_.end() || staged->second.empty()) throw NothingToCommitError();

  // The parent is the tip read under the lock that moves the ref, so a
  // commit of another process (or another DAG on this store) in between
  // cannot be dropped from the line.
  ScopedLock<StoreLock> refs(store_->refs().lock());
  const std::string parent_id = text_or_empty(store_->get_agent_head(agent));

  // The new tree is the parent's entries followed by one per staged blob;
  // only the new entries need compressing.
  OpenTreeText tree = open_parent_tree(agent, parent_id);
  // Entries go in staging order after the parent's, and that order is what log readers see in
  // show(), diff() and export_state().
  for (const auto& [blob, blob_id] : staged->second) {
    tree.append(TreeEntry::for_blob(blob.memory_type, blob_id, blob.content));
  }
  // Taken after the last append, since the id covers the whole tree text.
  const std::string tree_id = tree.id();
  // The stream so far goes to the file as it is; only its end is new.
  const std::string tail = tree.compressed_tail();
  // These views own nothing: `tree` and `tail` must both stay alive and unchanged until
  // store_compressed() returns.
  const std::string_view pieces[] = {tree.compressed_head(), tail};
  // The tree is written before the commit that names it, and the commit before the ref that names
  // it. A failure in between leaves objects no ref points to, not a ref to something unwritten.
  std::optional<files::FileIdentity> tree_file = store_->objects().store_compressed(pieces, tree_id);
  // Read now because `tree` is moved into the tip below. Entries are counted, not distinct blobs:
  // a parent with 5 entries and 2 staged blobs give "added" 2 and "total" 7.
  const int64_t total = tree.entry_count();

  MemoryCommit record = MemoryCommit::make(
      tree_id, std::string(message), author && !author->empty() ? std::string(*author) : agent, agent);
  // A first commit keeps an empty parent list, which is where log() stops.
  if (!parent_id.empty()) record.parents.push_back(parent_id);
  put(record.stats, fmt::kStatsAdded, json::Value(static_cast<int64_t>(staged->second.size())));
  put(record.stats, fmt::kStatsTotal, json::Value(total));
  // Parents and stats must be complete by now, because the id is the hash of this text. The same
  // string is hashed and stored, so the id always fits the content.
  const std::string commit_text = record.canonical_text();
  std::string commit_id = object_id_of_text(commit_text);  // not const: returned by a move
  std::optional<files::FileIdentity> commit_file = store_->objects().store_text(commit_text, commit_id);

  // From here the commit is part of the agent's history. The staging list is erased only
  // afterwards, so an exception on any earlier line leaves it whole for another try.
  store_->set_agent_head(agent, commit_id);
  staged_.erase(staged);

  // The commit is made. Keeping its tree for the next commit only saves
  // work, so a failure from here on (memory, a file that cannot be looked
  // at) leaves the tip uncached instead of failing a commit that happened.
  try {
    // Files this commit did not write (objects that were there already) are
    // looked up; the ones it wrote are known from the writing.
    if (!commit_file) commit_file = files::identity(store_->object_path(commit_id));
    if (!tree_file) tree_file = files::identity(store_->object_path(tree_id));
    // open_parent_tree() compares both identities, so a tip lacking either would be of no use.
    if (commit_file && tree_file) {
      // Each tip holds its tree's text and an open zlib stream; keep a few.
      if (tips_.size() >= kMaxCachedTips) tips_.clear();
      // insert_or_assign: a default-made Tip would set up a compressor only to drop it.
      tips_.insert_or_assign(agent, Tip{commit_id, tree_id, *commit_file, *tree_file, std::move(tree)});
    }
  } catch (const std::exception&) {
  }
  return commit_id;
}

// Only takes the locks; the work is in checkout_locked(), so that checkout_branch() can read the
// branch and move the ref within one hold of them.
json::Value MemoryDAG::checkout(std::string_view sha) {
  ScopedLock<StoreLock> lock(mu_);
  ScopedLock<StoreLock> refs(store_->refs().lock());
  return checkout_locked(sha);
}

json::Value MemoryDAG::checkout_locked(std::string_view sha) {
  std::optional<MemoryCommit> commit = read_commit(sha);
  // A commit of another agent's line would graft its memories onto this
  // agent's history: it is not a commit this agent can check out.
  if (!commit || commit->agent_id != current_agent_) return error_answer(kCommitNotFound);
  // Staged blobs are left alone and will be committed on top of this commit. The cached tip needs
  // no clearing either: if its commit id differs from the new ref, open_parent_tree() discards it.
  store_->set_agent_head(current_agent_, sha);
  std::optional<CognitiveTree> tree = store_->get_tree(commit->tree_sha);
  json::Value out = json::Value::object();
  put(out, "checked_out", str(sha));
  put(out, "message", str(commit->message));
  // A tree that is not found is reported as 0 entries, the same as an empty one.
  put(out, "entries", json::Value(static_cast<int64_t>(tree ? tree->entries.size() : 0)));
  put(out, "timestamp", str(commit->timestamp));
  return out;
}

std::string MemoryDAG::branch(std::string_view name, std::optional<std::string_view> from_sha) {
  ScopedLock<StoreLock> lock(mu_);
  ScopedLock<StoreLock> refs(store_->refs().lock());
  // Only an absent from_sha falls back to the agent's tip. An empty one is kept and fails the
  // check below, unlike an empty author in commit().
  std::string sha = from_sha ? std::string(*from_sha) : text_or_empty(store_->get_agent_head(current_agent_));
  // An agent without commits yields "", which is no valid id, so this one check covers both a
  // missing history and a malformed id.
  if (!is_valid_object_id(sha)) throw ValueError(std::string(kNoCommitToBranchFrom));
  store_->set_branch(name, sha);
  return sha;
}

json::Value MemoryDAG::checkout_branch(std::string_view name) {
  ScopedLock<StoreLock> lock(mu_);
  ScopedLock<StoreLock> refs(store_->refs().lock());
  std::string sha = text_or_empty(store_->get_branch(name));
  if (sha.empty()) return error_answer("Branch '" + std::string(name) + "' not found");
  // Can still answer "Commit not found": branches are shared by all agents, but the commit must
  // have been made for the current one.
  return checkout_locked(sha);
}

// Uses none of the members that mu_ guards, so it goes to the store without taking that lock.
json::Value MemoryDAG::list_branches() const { return store_->list_branches(); }

json::Value MemoryDAG::list_tags() const { return store_->list_tags(); }

std::string MemoryDAG::tag(std::string_view name, std::optional<std::string_view> sha,
                           std::optional<std::string_view> /*message: kept nowhere*/) {
  ScopedLock<StoreLock> lock(mu_);
  ScopedLock<StoreLock> refs(store_->refs().lock());
  // Follows the rule of branch(): absent means the agent's tip, while an empty id is rejected.
  std::string id = sha ? std::string(*sha) : text_or_empty(store_->get_agent_head(current_agent_));
  if (!is_valid_object_id(id)) throw ValueError(std::string(kNoCommitToTag));
  store_->create_tag(name, id);
  return id;
}

std::optional<MemoryCommit> MemoryDAG::read_commit(std::string_view sha) const {
  // A malformed id counts as not found, so callers handle one case, and text from a ref or a user
  // is looked up in the store only once it has the form of an id.
  if (!is_valid_object_id(sha)) return std::nullopt;
  return store_->get_commit(sha);
}

json::Value MemoryDAG::log(int64_t limit) const {
  ScopedLock<StoreLock> lock(mu_);
  json::Value out = json::Value::array();
  std::string id = text_or_empty(store_->get_agent_head(current_agent_));
  int64_t count = 0;
  // A limit of 0 or less gives an empty list, unlike search(), where a negative limit cuts from
  // the end. With commits C3, C2, C1 and limit 2 the answer is C3, C2.
  while (!id.empty() && count < limit) {
    std::optional<MemoryCommit> commit = read_commit(id);
    // A commit that cannot be found ends the list; the entries gathered so far are still returned.
    if (!commit) break;
    json::Value entry = json::Value::object();
    put(entry, "sha", str(id));
    put(entry, "message", str(commit->message));
    put(entry, "author", str(commit->author));
    put(entry, "timestamp", str(commit->timestamp));
    put(entry, "stats", commit->stats);
    put(entry, "parents", detail::string_list_value(commit->parents));
    out.push_back(std::move(entry));
    ++count;
    if (commit->parents.empty()) break;
    id = commit->parents.front();
  }
  return out;
}

json::Value MemoryDAG::show(std::string_view sha) const {
  ScopedLock<StoreLock> lock(mu_);
  std::optional<MemoryCommit> commit = read_commit(sha);
  if (!commit) return error_answer(kCommitNotFound);
  std::optional<CognitiveTree> tree = store_->get_tree(commit->tree_sha);
  json::Value entries = json::Value::array();
  // Without its tree the commit is still shown, with the tree's id and an empty entry list.
  if (tree) {
    for (const TreeEntry& entry : tree->entries) entries.push_back(entry.to_dict());
  }
  json::Value tree_view = json::Value::object();
  put(tree_view, "sha", str(commit->tree_sha));
  put(tree_view, "entries", std::move(entries));
  json::Value out = json::Value::object();
  put(out, "sha", str(sha));
  put(out, "message", str(commit->message));
  put(out, "author", str(commit->author));
  put(out, "agent_id", str(commit->agent_id));
  put(out, "timestamp", str(commit->timestamp));
  put(out, "parents", detail::string_list_value(commit->parents));
  put(out, "stats", commit->stats);
  put(out, "tree", std::move(tree_view));
  return out;
}

json::Value MemoryDAG::diff(std::string_view sha_a, std::string_view sha_b) const {
  ScopedLock<StoreLock> lock(mu_);
  auto side = [this](std::string_view sha) -> std::vector<std::string> {
    if (sha.empty()) return {};
    std::optional<MemoryCommit> commit = read_commit(sha);
    if (!commit) return {};
    std::optional<CognitiveTree> tree = store_->get_tree(commit->tree_sha);
    // Treating a lost tree as empty would report every blob of the other side as added or removed,
    // so this throws. An unknown commit id does count as empty.
    if (!tree) throw ValueError(std::string(kTreeNotFound) + ": " + commit->tree_sha);
    return distinct_ids(*tree);
  };
  const std::vector<std::string> ids_a = side(sha_a);
  const std::vector<std::string> ids_b = side(sha_b);
  // The sets answer membership; the vectors are kept because they hold the tree order the lists
  // must follow.
  const std::unordered_set<std::string> set_a(ids_a.begin(), ids_a.end());
  const std::unordered_set<std::string> set_b(ids_b.begin(), ids_b.end());

  auto collect = [this](const std::vector<std::string>& ids, const std::unordered_set<std::string>& other,
                        int64_t& count) {
    json::Value list = json::Value::array();
    for (const std::string& id : ids) {
      if (other.count(id)) continue;
      // Counted before the blob is read, so a blob that is not found still shows in the summary
      // while its list is one shorter.
      ++count;
      std::optional<MemoryBlob> blob = store_->get_blob(id);
      if (!blob) continue;
      using F = BlobField;
      list.push_back(blob_answer(id, {}, *blob, {F::kSha, F::kContent, F::kType, F::kImportance}));
    }
    return list;
  };
  int64_t added = 0;
  int64_t removed = 0;
  // Added means in b but not in a. With a = x, y and b = y, z, w: added z, w; removed x; total_a
  // 2, total_b 3. Both calls must precede the summary, as they fill the counts.
  json::Value added_list = collect(ids_b, set_a, added);
  json::Value removed_list = collect(ids_a, set_b, removed);

  json::Value summary = json::Value::object();
  put(summary, "added", json::Value(added));
  put(summary, "removed", json::Value(removed));
  put(summary, "total_a", json::Value(static_cast<int64_t>(ids_a.size())));
  put(summary, "total_b", json::Value(static_cast<int64_t>(ids_b.size())));
  json::Value out = json::Value::object();
  put(out, "from", str(sha_a));
  put(out, "to", str(sha_b));
  put(out, "summary", std::move(summary));
  put(out, "added", std::move(added_list));
  put(out, "removed", std::move(removed_list));
  return out;
}

json::Value MemoryDAG::export_state(std::optional<std::string_view> sha) const {
  ScopedLock<StoreLock> lock(mu_);
  std::string id = sha ? std::string(*sha) : text_or_empty(store_->get_agent_head(current_agent_));
  if (id.empty()) return error_answer(kNoCommitsYet);
  std::optional<MemoryCommit> commit = read_commit(id);
  // Any agent's commit can be exported, which is why "agent" below is taken from the commit and
  // not from current_agent_.
  if (!commit) return error_answer(kCommitNotFound);
  std::optional<CognitiveTree> tree = store_->get_tree(commit->tree_sha);
  if (!tree) return error_answer(kTreeNotFound);
  json::Value memories = json::Value::array();
  int64_t count = 0;
  // Goes over entries, not distinct ids, so a blob listed twice in the tree is exported twice,
  // each time with its entry's path.
  for (const TreeEntry& entry : tree->entries) {
    std::optional<MemoryBlob> blob = store_->get_blob(entry.sha);
    if (!blob) continue;
    using F = BlobField;
    memories.push_back(blob_answer(entry.sha, entry.path, *blob,
                                   {F::kSha, F::kPath, F::kType, F::kContent, F::kImportance, F::kTags,
                                    F::kKeywords, F::kPersons, F::kCreatedAt}));
    // Counts only blobs that were found, so memory_count equals the length of "memories", unlike
    // the counts in diff().
    ++count;
  }
  json::Value out = json::Value::object();
  put(out, "commit", str(id));
  put(out, "message", str(commit->message));
  put(out, "timestamp", str(commit->timestamp));
  put(out, "agent", str(commit->agent_id));
  put(out, "memory_count", json::Value(count));
  put(out, "memories", std::move(memories));
  return out;
}

json::Value MemoryDAG::search(std::string_view query, std::optional<std::string_view> memory_type,
                              int64_t limit) const {
  ScopedLock<StoreLock> lock(mu_);
  json::Value out = json::Value::array();
  std::string head = text_or_empty(store_->get_agent_head(current_agent_));
  // No history means no hits: the answer stays an array and never becomes an error map. Staged
  // blobs are not searched.
  if (head.empty()) return out;
  std::optional<MemoryCommit> commit = read_commit(head);
  if (!commit) return out;
  std::optional<CognitiveTree> tree = store_->get_tree(commit->tree_sha);
  if (!tree) return out;

  const std::string needle = pystr::lower(query);
  const bool filter = memory_type && !memory_type->empty();
  std::vector<std::pair<double, json::Value>> hits;
  for (const TreeEntry& entry : tree->entries) {
    // The type is compared on the tree entry, so memories filtered out cost no blob read.
    if (filter && entry.mode != *memory_type) continue;
    std::optional<MemoryBlob> blob = store_->get_blob(entry.sha);
    if (!blob) continue;
    const std::string haystack = pystr::lower(blob->content);
    if (haystack.find(needle) == std::string::npos) continue;
    const size_t length = pystr::length(haystack);
    // Occurrences per character favour short texts: "tea" in "Tea or tea?" gives 2 / 11, about
    // 0.18. Empty content can only match an empty query, and the test for 0 avoids the division.
    const double score =
        length == 0 ? 0.0 : static_cast<double>(pystr::count(haystack, needle)) / static_cast<double>(length);
    using F = BlobField;
    json::Value item = blob_answer(entry.sha, entry.path, *blob,
                                   {F::kSha, F::kContent, F::kType, F::kImportance, F::kTags, F::kKeywords});
    put(item, "score", json::Value(score));
    hits.emplace_back(score, std::move(item));
  }
  // The sort is stable, so hits with equal scores stay in tree order and the answer is repeatable.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // hits[:limit]: a negative limit drops that many from the end.
  const int64_t size = static_cast<int64_t>(hits.size());
  // With 5 hits, limit 10 gives 5, limit -2 gives 3 and limit -7 gives 0. The size is signed so
  // that the sum can go below zero before it is clamped.
  const int64_t stop = limit < 0 ? std::max<int64_t>(0, size + limit) : std::min(size, limit);
  for (int64_t i = 0; i < stop; ++i) out.push_back(std::move(hits[static_cast<size_t>(i)].second));
  return out;
}

}  // namespace quarrin::history
