// The view's tree: the history store on demand, the root and the four top
// folders.
#include <mutex>
#include <utility>

#include "code/code_store_format.h"
#include "code/fennick/fennick.h"
#include "code/fennick/fennick_paths.h"
#include "code/fennick/stored_values.h"
#include "code/record.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/pystr.h"

namespace quarrin::code {

namespace fv = fennick_values;

namespace {

constexpr std::string_view kHistoryFolder = ".nimbrel";
constexpr size_t kSessionsListed = 20;
constexpr int64_t kSnapshotsListed = 20;
constexpr size_t kSessionIdCut = 12;
constexpr size_t kShortIdCut = 8;
constexpr size_t kMessageCut = 40;

const json::Array& list_of(const std::shared_ptr<const json::Value>& loaded, std::string_view data_type) {
  if (!loaded->is_array()) {
    throw TypeError(std::string(data_type) + ".json holds None, not a list");
  }
  return loaded->as_array();
}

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

history::MemoryDAG* Fennick::dag() {
  if (history::MemoryDAG* open = opened_dag()) return open;
  if (!probe_ || !probe_()) return nullptr;
  std::lock_guard<std::mutex> guard(view_mu_);
  if (!dag_) {
    dag_ = std::make_unique<history::MemoryDAG>(paths::join(store_.root_path(), kHistoryFolder));
    dag_ptr_.store(dag_.get(), std::memory_order_release);
  }
  return dag_.get();
}

json::Value node_entry(std::string_view name, bool is_dir, std::string_view path) {
  json::Value entry = record::new_map();
  record::set(entry, "name", json::Value(name));
  record::set(entry, "path", json::Value(pystr::strip(path, "/")));
  record::set(entry, "type", json::Value(is_dir ? "directory" : "file"));
  return entry;
}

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
      std::string label = fv::str_of(language);
      out.push_back(node_entry(label + " (" + std::to_string(count) + ")", true,
                               std::string(view_paths::kFiles) + "/" + label));
    }
    if (out.as_array().empty()) out.push_back(node_entry(view_paths::kEmptyFolder, true, view_paths::kFiles));
    return out;
  }
  if (parts.size() != 2) return out;
  const std::string& language = parts[1];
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

json::Value file_nodes(const std::vector<const json::Value*>& contexts, std::string_view base_path) {
  namespace fc = format::ctx;
  json::Value out = record::new_list();
  for (const json::Value* each : contexts) {
    const json::Value& context = *each;
    const json::Value* file_name = record::get(context, fc::kFileName);
    const json::Value* id = record::get(context, fc::kId);
    std::string short_id = id != nullptr ? fv::cut(*id, kShortIdCut) : std::string(view_paths::kUnknown);
    std::string name = file_name != nullptr ? fv::str_of(*file_name) : std::string(view_paths::kUnknown);
    std::string path = std::string(base_path) + "/" + short_id + "_" + name;
    // The node record's own checks, so a stored value of the wrong kind fails
    // as building the node would.
    if (file_name != nullptr) fv::need_text(*file_name, "name");
    const json::Value* size = record::get(context, fc::kSizeBytes);
    if (size != nullptr) fv::need_int(*size, "size");
    const json::Value& last_accessed = get_or_null(context, fc::kLastAccessedAt);
    const json::Value& date = record::truthy(last_accessed) ? last_accessed : get_or_null(context, fc::kCreatedAt);
    fv::need_text_or_null(date, "date");
    const json::Value* language = record::get(context, fc::kLanguage);
    if (language != nullptr) {
      fv::need_text(*language, "content_type");
      fv::need_text_or_null(*language, "language");
    }
    if (id != nullptr) fv::need_text_or_null(*id, "id");
    if (const json::Value* lines = record::get(context, fc::kLineCount)) fv::need_int(*lines, "line_count");
    if (const json::Value* tokens = record::get(context, fc::kTokenEstimate)) fv::need_int(*tokens, "token_estimate");
    out.push_back(node_entry(name, false, path));
  }
  return out;
}

}  // namespace

json::Value Fennick::list_sessions(std::string_view agent_id, const std::vector<std::string>& parts) {
  std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kCodingSessions);
  const json::Array& sessions = list_of(loaded, format::kCodingSessions);
  json::Value out = record::new_list();
  if (parts.size() > 1) return out;
  size_t first = sessions.size() > kSessionsListed ? sessions.size() - kSessionsListed : 0;
  for (size_t i = first; i < sessions.size(); ++i) {
    const json::Value& session = sessions[i];
    const json::Value* id = record::get(session, format::session::kSessionId);
    std::string short_id = id != nullptr ? fv::cut(*id, kSessionIdCut) : std::string(view_paths::kUnknown);
    fv::need_text_or_null(get_or_null(session, format::session::kStartedAt), "date");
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
    out.push_back(node_entry(view_paths::kNoHistory, false, view_paths::kSnapshots));
    return out;
  }
  if (parts.size() > 1) return out;
  try {
    json::Value log;
    {
      std::lock_guard<std::mutex> guard(view_mu_);
      history->set_agent(std::string(agent_id));
      log = history->log(kSnapshotsListed);
    }
    for (const json::Value& entry : log.as_array()) {
      const json::Value* sha = record::get(entry, "sha");
      const json::Value* message = record::get(entry, "message");
      std::string short_sha = sha != nullptr ? fv::cut(*sha, kShortIdCut) : std::string(view_paths::kUnknown);
      std::string short_message =
          message != nullptr ? fv::cut(*message, kMessageCut) : std::string(view_paths::kDefaultMessage);
      fv::need_text_or_null(get_or_null(entry, "timestamp"), "date");
      out.push_back(node_entry(short_sha + "_" + short_message + std::string(view_paths::kJson), false,
                               std::string(view_paths::kSnapshots) + "/" + short_sha + std::string(view_paths::kJson)));
    }
  } catch (const std::exception&) {
    return record::new_list();
  }
  return out;
}

json::Value Fennick::list_stats(std::string_view /*agent_id*/, const std::vector<std::string>& parts) {
  json::Value out = record::new_list();
  if (parts.size() > 1) return out;
  out.push_back(node_entry(view_paths::kOverviewFile, false,
                           std::string(view_paths::kStats) + "/" + std::string(view_paths::kOverviewFile)));
  out.push_back(node_entry(view_paths::kTokenSavingsFile, false,
                           std::string(view_paths::kStats) + "/" + std::string(view_paths::kTokenSavingsFile)));
  return out;
}

}  // namespace quarrin::code
