// The view's tree: the history store on demand, the root and the four top
// folders.
#include <mutex>
#include <new>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/fennick/fennick.h"
#include "code/fennick/fennick_paths.h"
#include "code/fennick/stored_values.h"
#include "common/record.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/pystr.h"

namespace quarrin::code {

namespace fv = fennick_values;

namespace {

constexpr std::string_view kHistoryFolder = ".nimbrel";
// The last sessions in stored order that list_sessions shows; earlier ones stay readable through
// read_file by id.
constexpr size_t kSessionsListed = 20;
constexpr size_t kSessionIdCut = 12;
// Length of the id prefix in file and snapshot paths. read_file looks these records up by prefix,
// so a listed path needs no full id.
constexpr size_t kShortIdCut = 8;
constexpr size_t kMessageCut = 40;

const json::Array& list_of(const std::shared_ptr<const json::Value>& loaded, std::string_view data_type) {
  if (!loaded->is_array()) {
    throw TypeError(std::string(data_type) + ".json holds None, not a list");
  }
  return loaded->as_array();
}

// One lasting null, so get_or_null can return a reference when the key is absent.
const json::Value kNull;

// One file entry per context, in the given order, under `base_path`.
json::Value file_nodes(const std::vector<const json::Value*>& contexts, std::string_view base_path);

// record.get(key), or null when absent. Throws TypeError for a non-map.
const json::Value& get_or_null(const json::Value& record, std::string_view key) {
  const json::Value* found = record::get(record, key);
  return found != nullptr ? *found : kNull;
}

}  // namespace

Fennick::Fennick(CodingContextStore& store, HistoryProbe probe) : store_(store), probe_(std::move(probe)) {}

// Opens the history store on first need. Without a probe, or while it answers false, the result is
// nullptr and a later call asks again, so a history set up meanwhile is picked up. Callers must
// not hold view_mu_, which is taken below to open the store.
history::MemoryDAG* Fennick::dag() {
  if (history::MemoryDAG* open = opened_dag()) return open;
  if (!probe_ || !probe_()) return nullptr;
  MutexLock guard(view_mu_);
  // Checked again under the lock, since two threads can both find no open store above and the
  // second must not build another DAG.
  if (!dag_) {
    dag_ = std::make_unique<history::MemoryDAG>(paths::join(store_.root_path(), kHistoryFolder));
    // Stored after the DAG is built, with release order, so a thread that reads the pointer with
    // acquire order sees a finished object.
    dag_ptr_.store(dag_.get(), std::memory_order_release);
  }
  return dag_.get();
}

// Name and path are separate because a name can carry more than the path's segment: "python (2)"
// has the path "files/python". Slashes at the ends of the path are dropped.
json::Value node_entry(std::string_view name, bool is_dir, std::string_view path) {
  // Built whole: listings make one per cached file.
  std::vector<json::Member> members;
  members.reserve(3);
  members.emplace_back(std::string("name"), json::Value(name));
  members.emplace_back(std::string("path"), json::Value(pystr::strip(path, "/")));
  members.emplace_back(std::string("type"), json::Value(is_dir ? "directory" : "file"));
  return json::Value(json::Object(std::move(members)));
}

// Chooses the folder by the first segment in lower case, so "Files/python" works, but later
// segments keep their case. An unknown folder gives an empty list, not an error.
json::Value Fennick::list_dir(std::string_view agent_id, std::string_view path) {
  std::string_view trimmed = pystr::strip(path, "/");
  if (trimmed.empty()) {
    json::Value root = record::new_list();
    for (std::string_view folder : {view_paths::kFiles, view_paths::kSessions, view_paths::kSnapshots,
                                    view_paths::kStats}) {
      root.push_back(node_entry(folder, true, folder));
    }
    return root;
  }
  std::vector<std::string> parts = pystr::split(trimmed, "/");
  std::string folder = pystr::lower(parts[0]);
  if (folder == view_paths::kFiles) return list_files(agent_id, parts);
  if (folder == view_paths::kSessions) return list_sessions(agent_id, parts);
  if (folder == view_paths::kSnapshots) return list_snapshots(agent_id, parts);
  if (folder == view_paths::kStats) return list_stats(agent_id, parts);
  return record::new_list();
}

json::Value Fennick::list_files(std::string_view agent_id, const std::vector<std::string>& parts) {
  namespace fc = format::ctx;
  std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kFileContexts);
  const json::Array& contexts = list_of(loaded, format::kFileContexts);
  json::Value out = record::new_list();
  if (parts.size() == 1) {
    std::vector<json::Value> labels;
    labels.reserve(contexts.size());
    for (const json::Value& context : contexts) {
      const json::Value* language = record::get(context, fc::kLanguage);
      labels.push_back(language != nullptr ? *language : json::Value(view_paths::kOtherLanguage));
    }
    for (const json::Value& language : fv::sorted_distinct(labels)) {
      int64_t count = 0;
      for (const json::Value& context : contexts) {
        const json::Value* stored = record::get(context, fc::kLanguage);
        if (stored != nullptr && fv::equal(*stored, language)) ++count;
      }
      // The label is both part of the shown name and the segment that the second level matches:
      // two python files give "python (2)" at "files/python".
      std::string label = fv::str_of(language);
      out.push_back(node_entry(label + " (" + std::to_string(count) + ")", true,
                               std::string(view_paths::kFiles) + "/" + label));
    }
    // An agent without contexts still gets one entry, whose path is the files folder itself.
    if (out.as_array().empty()) out.push_back(node_entry(view_paths::kEmptyFolder, true, view_paths::kFiles));
    return out;
  }
  if (parts.size() != 2) return out;
  const std::string& language = parts[1];
  // Points into the shared list instead of copying contexts; `loaded` keeps the records alive
  // until file_nodes has built its nodes.
  std::vector<const json::Value*> selected;
  for (const json::Value& context : contexts) {
    const json::Value* stored = record::get(context, fc::kLanguage);
    if (stored != nullptr && stored->is_string() && stored->as_string() == language) selected.push_back(&context);
  }
  return file_nodes(selected, std::string(view_paths::kFiles) + "/" + language);
}

json::Value Fennick::contexts_to_nodes(const json::Value& contexts, std::string_view base_path) {
  std::vector<const json::Value*> all;
  for (const json::Value& context : contexts.as_array()) all.push_back(&context);
  return file_nodes(all, base_path);
}

namespace {

// The fields of a context that a file node reads, found in one pass over
// its members (a listing reads them for every cached file).
struct NodeFields {
  // A null pointer means the key is absent, which differs from a stored null: an absent size skips
  // the check in file_nodes, while a stored null size goes through it. The pointers borrow from
  // the context.
  const json::Value* file_name = nullptr;
  const json::Value* id = nullptr;
  const json::Value* size = nullptr;
  const json::Value* last_accessed = nullptr;
  const json::Value* created = nullptr;
  const json::Value* language = nullptr;
  const json::Value* lines = nullptr;
  const json::Value* tokens = nullptr;
};

NodeFields node_fields(const json::Value& context) {
  namespace fc = format::ctx;
  if (!context.is_object()) {
    throw TypeError(std::string("'") + context.kind_name() + "' object has no attribute 'get'");
  }
  NodeFields f;
  for (const json::Member& member : context.as_object()) {
    const std::string& key = member.key;
    if (key == fc::kFileName) f.file_name = &member.value;
    else if (key == fc::kId) f.id = &member.value;
    else if (key == fc::kSizeBytes) f.size = &member.value;
    else if (key == fc::kLastAccessedAt) f.last_accessed = &member.value;
    else if (key == fc::kCreatedAt) f.created = &member.value;
    else if (key == fc::kLanguage) f.language = &member.value;
    else if (key == fc::kLineCount) f.lines = &member.value;
    else if (key == fc::kTokenEstimate) f.tokens = &member.value;
  }
  return f;
}

json::Value file_nodes(const std::vector<const json::Value*>& contexts, std::string_view base_path) {
  json::Value out = record::new_list();
  out.as_array().reserve(contexts.size());
  std::string path;
  for (const json::Value* context : contexts) {
    NodeFields f = node_fields(*context);
    // Id "1a2b3c4d5e6f" and name "app.py" under "files/python" give
    // "files/python/1a2b3c4d_app.py". read_file and delete_file split the last segment at its
    // first underscore, so the separator and the order of the two parts must stay.
    std::string short_id = f.id != nullptr ? fv::cut(*f.id, kShortIdCut) : std::string(view_paths::kUnknown);
    path.assign(base_path);
    path += '/';
    path += short_id;
    path += '_';
    if (f.file_name != nullptr && f.file_name->is_string()) {
      path += f.file_name->as_string();
    } else {
      path += f.file_name != nullptr ? fv::str_of(*f.file_name) : std::string(view_paths::kUnknown);
    }
    // The node record's own checks, so a stored value of the wrong kind fails
    // as building the node would.
    if (f.file_name != nullptr) fv::need_text(*f.file_name, "name");
    if (f.size != nullptr) fv::need_int(*f.size, "size");
    // The last access is used if it is truthy, otherwise the creation date. The chosen date is
    // checked but does not enter the node.
    const json::Value* date = f.last_accessed != nullptr && record::truthy(*f.last_accessed) ? f.last_accessed
                                                                                           : f.created;
    if (date != nullptr) fv::need_text_or_null(*date, "date");
    if (f.language != nullptr) fv::need_text(*f.language, "content_type");
    if (f.id != nullptr) fv::need_text_or_null(*f.id, "id");
    if (f.lines != nullptr) fv::need_int(*f.lines, "line_count");
    if (f.tokens != nullptr) fv::need_int(*f.tokens, "token_estimate");
    // need_text has passed a present name by now, so it can be read as text. A missing one shows
    // as "unknown", which delete_file expects back.
    std::string_view name = f.file_name != nullptr ? std::string_view(f.file_name->as_string()) : view_paths::kUnknown;
    out.as_array().push_back(node_entry(name, false, path));
  }
  return out;
}

}  // namespace

json::Value Fennick::list_sessions(std::string_view agent_id, const std::vector<std::string>& parts) {
  std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kCodingSessions);
  const json::Array& sessions = list_of(loaded, format::kCodingSessions);
  json::Value out = record::new_list();
  if (parts.size() > 1) return out;
  // With 25 sessions the listing starts at index 5 and shows 5 to 24. The size is compared first
  // because the subtraction is unsigned and would wrap with fewer than 20.
  size_t first = sessions.size() > kSessionsListed ? sessions.size() - kSessionsListed : 0;
  for (size_t i = first; i < sessions.size(); ++i) {
    const json::Value& session = sessions[i];
    const json::Value* id = record::get(session, format::session::kSessionId);
    std::string short_id = id != nullptr ? fv::cut(*id, kSessionIdCut) : std::string(view_paths::kUnknown);
    fv::need_text_or_null(get_or_null(session, format::session::kStartedAt), "date");
    // Id "abcdef1234567890" gives the name "session_abcdef123456.json" but the path
    // "sessions/abcdef123456.json". read_file matches the path's segment against the start of the
    // stored id, so "session_" must stay out of the path.
    out.push_back(node_entry(std::string(view_paths::kSessionPrefix) + short_id + std::string(view_paths::kJson),
                             false,
                             std::string(view_paths::kSessions) + "/" + short_id + std::string(view_paths::kJson)));
  }
  return out;
}

json::Value Fennick::list_snapshots(std::string_view agent_id, const std::vector<std::string>& parts) {
  history::MemoryDAG* history = dag();
  json::Value out = record::new_list();
  if (history == nullptr) {
    // This check precedes the depth check, so a path below snapshots gets the same single entry
    // when there is no history.
    out.push_back(node_entry(view_paths::kNoHistory, false, view_paths::kSnapshots));
    return out;
  }
  if (parts.size() > 1) return out;
  try {
    json::Value log;
    {
      // Covers choosing the agent and reading its log, so no other call switches agents between
      // them. The nodes are built from `log` after the release, which keeps the hold short.
      MutexLock guard(view_mu_);
      history->set_agent(std::string(agent_id));
      log = history->log(view_paths::kSnapshotsListed);
    }
    for (const json::Value& entry : log.as_array()) {
      const json::Value* sha = record::get(entry, "sha");
      const json::Value* message = record::get(entry, "message");
      std::string short_sha = sha != nullptr ? fv::cut(*sha, kShortIdCut) : std::string(view_paths::kUnknown);
      std::string short_message =
          message != nullptr ? fv::cut(*message, kMessageCut) : std::string(view_paths::kDefaultMessage);
      fv::need_text_or_null(get_or_null(entry, "timestamp"), "date");
      // The message appears in the name but not in the path, so a "/" in it cannot add a segment.
      // read_file resolves the short sha in the path.
      out.push_back(node_entry(short_sha + "_" + short_message + std::string(view_paths::kJson), false,
                               std::string(view_paths::kSnapshots) + "/" + short_sha + std::string(view_paths::kJson)));
    }
  } catch (const std::bad_alloc&) {
    throw;  // not a history that cannot be read: no empty listing stands in for it
  } catch (const std::exception&) {
    // A failure partway drops the entries already built: the answer is the whole listing or an
    // empty one.
    return record::new_list();
  }
  return out;
}

json::Value Fennick::list_stats(std::string_view /*agent_id*/, const std::vector<std::string>& parts) {
  json::Value out = record::new_list();
  if (parts.size() > 1) return out;
  // The names are fixed and no statistics are computed here. read_file looks for "overview" or
  // "token_savings" in the segment and builds the content then, so the names must keep those
  // words.
  out.push_back(node_entry(view_paths::kOverviewFile, false,
                           std::string(view_paths::kStats) + "/" + std::string(view_paths::kOverviewFile)));
  out.push_back(node_entry(view_paths::kTokenSavingsFile, false,
                           std::string(view_paths::kStats) + "/" + std::string(view_paths::kTokenSavingsFile)));
  return out;
}

}  // namespace quarrin::code
