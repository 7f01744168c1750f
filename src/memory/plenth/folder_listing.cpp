// LocalPlenth::list_dir: the virtual tree.
#include <array>
#include <string>

#include "memory/plenth/local_plenth.h"
#include "memory/plenth/virtual_path.h"

namespace quarrin::plenth {

namespace {

// list_dir() compares the first path word with these same names, so a folder added here also needs
// a branch there, or it would show in the root and list as empty.
constexpr std::array<std::string_view, 5> kRootFolders = {"context", "documents", "checkpoints", "logs", "agents"};
constexpr std::array<std::string_view, 4> kContextFolders = {"episodic", "semantic", "procedural", "working"};
constexpr std::array<std::string_view, 2> kDocumentFolders = {"knowledge", "references"};
constexpr std::array<std::string_view, 2> kCheckpointFolders = {"snapshots", "sessions"};
constexpr std::array<std::string_view, 2> kLogFolders = {"activity", "errors"};

// An empty parent adds no slash: the root gives "context", while parent "context" gives
// "context/episodic".
template <size_t N>
json::Value directories(std::string_view parent, const std::array<std::string_view, N>& names) {
  json::Value out = json::Value::array();
  for (std::string_view name : names) {
    std::string path(parent);
    if (!path.empty()) path += '/';
    path += name;
    out.push_back(directory_node(name, path));
  }
  return out;
}

std::string join(std::string_view folder, std::string_view sub) {
  std::string out(folder);
  out += '/';
  out += sub;
  return out;
}

}  // namespace

// Dispatches on the first path word. A lone word answers from the fixed lists above, except
// "agents", which asks the storage; a longer path queries the storage for that sub-folder's
// records, again except under "agents", where the entries are built in place.
json::Value LocalPlenth::list_dir(std::string_view agent_id, std::string_view path) {
  VirtualPath parts = parse_virtual_path(path);
  // The root parses to one empty segment, so it has to be told apart from a one-word path before
  // the words are compared.
  if (parts.size() == 1 && parts.segments[0].empty()) return directories("", kRootFolders);
  const std::string& word = parts.folder_word;
  const bool leaf = parts.size() >= 2;
  if (word == "context") {
    if (!leaf) return directories(word, kContextFolders);
    // The sub-folder is not checked against kContextFolders; the storage gets the word as given,
    // and the entry paths repeat it.
    json::Value memories = store_.list_memories(agent_id, parts.sub_folder(), kMemoriesListed, 0);
    return records_to_nodes(RecordKind::kMemory, memories, join(word, parts.sub_folder()));
  }
  if (word == "documents") {
    if (!leaf) return directories(word, kDocumentFolders);
    json::Value documents = store_.list_documents(agent_id, parts.sub_folder(), kDocumentsListed);
    return records_to_nodes(RecordKind::kDocument, documents, join(word, parts.sub_folder()));
  }
  if (word == "checkpoints") {
    if (!leaf) return directories(word, kCheckpointFolders);
    json::Value checkpoints =
        store_.list_checkpoints(agent_id, parts.sub_folder(), kCheckpointsListed);
    return records_to_nodes(RecordKind::kCheckpoint, checkpoints, join(word, parts.sub_folder()));
  }
  if (word == "logs") {
    if (!leaf) return directories(word, kLogFolders);
    json::Value logs = store_.list_logs(agent_id, parts.sub_folder(), kLogsListed);
    return records_to_nodes(RecordKind::kLog, logs, join(word, parts.sub_folder()));
  }
  if (word == "agents") {
    json::Value out = json::Value::array();
    if (!leaf) {
      json::Value agents = store_.list_agents();
      // Each agent's stored name serves as both the entry's name and the last part of its path.
      for (const json::Value& name : agents.as_array()) {
        out.push_back(directory_node(name.as_string(), join(word, name.as_string())));
      }
      return out;
    }
    // The agent is not looked up, so a name the storage does not know gets the same two entries.
    std::string agent = join(word, parts.sub_folder());
    out.push_back(directory_node("context", agent + "/context"));
    // The entry is named "stats" though its path ends in "stats.json". Its size is a fixed 0, and
    // with no date it carries the current time.
    out.push_back(file_node("stats", false, agent + "/stats.json", json::Value(int64_t{0}), std::nullopt, "json",
                            std::nullopt));
    return out;
  }
  // An unknown first word is no error and lists as empty.
  return json::Value::array();
}

}  // namespace quarrin::plenth
