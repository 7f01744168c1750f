/*
 * Turns a commit into a map, canonical text and an id, and reads it back from a map. The id covers
 * the tree id and the list of parents along with author, message, time and stats, so a change to
 * any of these makes another commit. from_dict() insists on the tree and the message and fills in
 * the rest.
 */
#include "memory/ostrel/memory_commit.h"

#include <utility>

#include "common/errors.h"
#include "common/timestamp.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/object_id.h"
#include "memory/ostrel/record_fields.h"

namespace quarrin::history {

namespace fmt = format;

// Parents and stats keep their initial values here. They are part of the id, so they must be
// filled in before sha() is taken.
MemoryCommit MemoryCommit::make(std::string tree_sha, std::string message, std::string author,
                                std::string agent_id) {
  MemoryCommit commit;
  commit.tree_sha = std::move(tree_sha);
  commit.message = std::move(message);
  commit.author = std::move(author);
  commit.agent_id = std::move(agent_id);
  commit.timestamp = timeutil::now_iso();
  return commit;
}

json::Value MemoryCommit::to_dict() const {
  json::Value out = json::Value::object();
  out.as_object().set(fmt::kTypeKey, json::Value(std::string(fmt::kTypeCommit)));
  out.as_object().set(fmt::kTree, json::Value(tree_sha));
  out.as_object().set(fmt::kParents, detail::string_list_value(parents));
  out.as_object().set(fmt::kAuthor, json::Value(author));
  out.as_object().set(fmt::kAgentId, json::Value(agent_id));
  out.as_object().set(fmt::kMessage, json::Value(message));
  out.as_object().set(fmt::kTimestamp, json::Value(timestamp));
  out.as_object().set(fmt::kStats, stats);
  return out;
}

std::string MemoryCommit::canonical_text() const { return history::canonical_text(to_dict()); }

std::string MemoryCommit::sha() const { return object_id_of_text(canonical_text()); }

MemoryCommit MemoryCommit::from_dict(const json::Value& data) {
  if (!data.is_object()) throw TypeError("commit data must be a dict");
  const json::Value* tree = detail::find_member(data, fmt::kTree);
  // Both required keys are looked up before any value is converted; when both are missing, the
  // error names the tree.
  if (tree == nullptr) throw KeyError(std::string(fmt::kTree));
  const json::Value* message = detail::find_member(data, fmt::kMessage);
  if (message == nullptr) throw KeyError(std::string(fmt::kMessage));
  MemoryCommit commit;
  commit.tree_sha = detail::as_string(*tree, "commit tree");
  commit.message = detail::as_string(*message, "commit message");
  const json::Value* v = detail::find_member(data, fmt::kAuthor);
  commit.author = v ? detail::as_string(*v, "commit author") : std::string(fmt::kDefaultAuthor);
  v = detail::find_member(data, fmt::kAgentId);
  // Falls back to the same "system" as the author, not to the author read above: author "ana"
  // without an agent id gives agent id "system".
  commit.agent_id = v ? detail::as_string(*v, "commit agent_id") : std::string(fmt::kDefaultAuthor);
  if ((v = detail::find_member(data, fmt::kParents))) commit.parents = detail::as_string_list(*v, "commit parents");
  v = detail::find_member(data, fmt::kTimestamp);
  // As this time is part of the id, a map without a timestamp can give another id at each reading.
  commit.timestamp = v ? detail::as_string(*v, "commit timestamp") : timeutil::now_iso();
  if ((v = detail::find_member(data, fmt::kStats))) commit.stats = detail::as_map(*v, "commit stats");
  return commit;
}

}  // namespace quarrin::history
