/*
 * Opens a store on one root folder, keeps its config.json, and carries the load and save steps for
 * the agents' record files. A store first obtains the root's shared state, a lock and a parse
 * cache, from a per-process map, so stores on one root work through the same pair. Loads and saves
 * take that lock, make sure the agent's folder and files exist, then go through the cache. A
 * load-modify-save holds the lock from load_for_update() until save_list() has written the list.
 */
#include "memory/dravik/local_dravik.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/after_fork.h"
#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_file_cache.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/lazy_value.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"
#include "memory/dravik/root_state.h"
#include "memory/ostrel/memory_dag.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::dravik {


namespace {

constexpr std::string_view kJsonSuffix = ".json";
// These files start as "[]" and are written through the cache; settings.json holds an object, so
// ensure_agent() writes it directly.
constexpr std::string_view kRecordKinds[] = {"memories", "documents", "checkpoints", "logs"};
constexpr std::string_view kSettingsFile = "settings.json";

// The state of each root in use by a store of this process, by the root
// folder's device and inode: every spelling of one root (through a link,
// with "x/..") shares one lock and one cache. A forked child starts with
// none: the parent's threads may be using those.
using Roots = std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<RootState>>;
after_fork::PerProcess<Roots>& roots() {
  static constinit LazyValue<after_fork::PerProcess<Roots>> roots;  // never destroyed: used until exit
  return roots.get([] { return after_fork::PerProcess<Roots>(); });
}

// Makes the root folder (with its parents) when missing, and answers its
// state. Throws OSError.
std::shared_ptr<RootState> state_for_root(const std::string& root) {
  // The folder must exist before its identity can be read, since device and inode are the map key.
  files::make_dirs(root, /*exist_ok=*/true);
  std::optional<files::FileIdentity> id = files::identity(root);
  if (!id) throw OSError(ENOENT, files::os_path(root));
  std::lock_guard<std::mutex> guard(roots().mu());
  auto& map = roots().map();
  // Drops entries whose stores are all gone, so the map doesn't grow with each root ever opened.
  // erase() answers the next iterator, as the erased one can't be advanced.
  for (auto it = map.begin(); it != map.end();) {
    it = it->second.expired() ? map.erase(it) : std::next(it);
  }
  // For a new key, operator[] inserts an empty weak_ptr whose lock() gives null, so an unknown
  // root and one just closed take the same path below.
  std::weak_ptr<RootState>& slot = map[{id->device, id->inode}];
  std::shared_ptr<RootState> state = slot.lock();
  if (!state) {
    state = std::make_shared<RootState>(root);
    // The map holds only a weak reference: the stores own the state, and it goes with the last of
    // them.
    slot = state;
  }
  return state;
}

}  // namespace

// The explicit length 3 keeps the NUL in the searched set; without it the view would end after the
// backslash. "a/b" is refused, while "notes.v2" passes and names notes.v2.json.
void check_data_type(std::string_view data_type) {
  if (data_type.empty() || data_type == "." || data_type == ".." ||
      data_type.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    throw ValueError("data_type must be a plain file name, not '" + std::string(data_type) + "'");
  }
}

// The initializers run in the order the members are declared: root_path_ must stay ahead of the
// paths joined to it and of state_, which is looked up by it.
LocalDravik::LocalDravik(std::string_view root_path, bool enable_vectors)
    : root_path_(paths::absolute(root_path)),
      agents_path_(paths::join(root_path_, "agents")),
      index_path_(paths::join(root_path_, "index")),
      config_path_(paths::join(root_path_, "config.json")),
      enable_vectors_(enable_vectors),
      state_(state_for_root(root_path_)) {
  ensure_dirs();
  files::sweep_store_root(root_path_);
  load_config();
}

void LocalDravik::ensure_dirs() {
  files::make_dirs(root_path_, /*exist_ok=*/true);
  files::make_dir(agents_path_, /*exist_ok=*/true);
  files::make_dir(index_path_, /*exist_ok=*/true);
}

void LocalDravik::load_config() {
  // Under the lock: two stores opening a new root must not both write a
  // fresh config.json, the second replacing the first's creation time.
  std::lock_guard<StoreLock> guard(state_->lock);
  // A parse that throws leaves config_ as it was, because the assignment comes last.
  if (files::exists(config_path_)) {
    std::vector<size_t> long_ints;  // the host's limit on an int's digits applies, as to its json.load
    config_ = json::parse(files::read_text_strict(config_path_), &long_ints, stored_nesting::kMaxStoredReadDepth);
    return;
  }
  json::Value config = record::new_map();
  record::set(config, "version", json::Value("1.0.0"));
  record::set(config, "created_at", json::Value(timeutil::now_iso()));
  record::set(config, "default_agent", json::Value("default"));
  // Set before the save, because save_config() writes config_ itself; it also takes the lock
  // again, which works only because the lock is re-entrant.
  config_ = std::move(config);
  save_config();
}

void LocalDravik::save_config() {
  std::lock_guard<StoreLock> guard(state_->lock);
  files::write_file_atomic(config_path_, json::dump_indented(config_));
}

json::Value LocalDravik::config() const {
  std::lock_guard<StoreLock> guard(state_->lock);
  return config_;
}

void LocalDravik::set_config(json::Value config) {
  std::lock_guard<StoreLock> guard(state_->lock);
  config_ = std::move(config);
}

LocalDravik::~LocalDravik() = default;

StoreLock& LocalDravik::lock() const { return state_->lock; }

bool LocalDravik::refused_in_this_process() const {
  return state_->lock.inherited_in_use() || (dag_ != nullptr && dag_->store()->refused_in_this_process());
}

// Guarded by its own mutex, so fetching the pointer doesn't wait for record file work under the
// store lock. The returned copy keeps the store alive for the caller even if set_vesker() replaces
// it meanwhile.
std::shared_ptr<vesker::LocalVesker> LocalDravik::vesker() const {
  std::lock_guard<quarrin::Mutex> guard(vesker_mu_);
  return vesker_;
}

void LocalDravik::set_vesker(std::shared_ptr<vesker::LocalVesker> store) {
  std::lock_guard<quarrin::Mutex> guard(vesker_mu_);
  vesker_ = std::move(store);
}

std::string LocalDravik::get_agent_path(std::string_view agent_id) const {
  return paths::join(agents_path_, agent_folder_name(agent_id));
}

// Joins the name unchecked: load_agent_data() and save_agent_data() run check_data_type() first,
// and a new caller passing outside text must do the same.
std::string LocalDravik::record_path(std::string_view agent_id, std::string_view data_type) const {
  std::string name(data_type);
  name += kJsonSuffix;
  return paths::join(get_agent_path(agent_id), name);
}

// Run before each load and save here, so it must leave existing files alone: only missing ones are
// written. The path is built first, so an empty id throws before anything is created.
void LocalDravik::ensure_agent(std::string_view agent_id) {
  std::string folder = get_agent_path(agent_id);
  std::lock_guard<StoreLock> guard(state_->lock);
  files::make_dir(folder, /*exist_ok=*/true);
  std::string now = timeutil::now_iso();
  for (std::string_view kind : kRecordKinds) {
    std::string path = paths::join(folder, std::string(kind) + std::string(kJsonSuffix));
    if (!files::exists(path)) state_->cache.write_list(path, record::new_list());
  }
  std::string settings = paths::join(folder, kSettingsFile);
  if (!files::exists(settings)) {
    json::Value value = record::new_map();
    record::set(value, "created_at", json::Value(now));
    files::write_file_atomic(settings, json::dump_indented(value));
  }
}

namespace {
void check_top_level(const json::Value& value, std::string_view data_type) {
  if (!value.is_array() && !value.is_null()) {
    throw TypeError(std::string(data_type) + std::string(kJsonSuffix) + " must hold a list or null, not " +
                    record::kind_name(value));
  }
}
}  // namespace

std::shared_ptr<const json::Value> LocalDravik::load_agent_data(std::string_view agent_id,
                                                                std::string_view data_type) {
  uint64_t version = 0;
  return load_agent_data(agent_id, data_type, &version);
}

std::shared_ptr<const json::Value> LocalDravik::load_agent_data(std::string_view agent_id,
                                                                std::string_view data_type, uint64_t* version) {
  // Checked ahead of ensure_agent(), so a bad name creates no folder or files.
  check_data_type(data_type);
  std::lock_guard<StoreLock> guard(state_->lock);
  ensure_agent(agent_id);
  std::shared_ptr<const json::Value> value = state_->cache.read(record_path(agent_id, data_type), version);
  // No value from the cache becomes an empty list, whereas a file holding JSON null comes back as
  // a null value. ensure_agent() creates only the four record kinds, so another data_type such as
  // "notes" may have no file yet.
  if (!value) return std::make_shared<const json::Value>(record::new_list());
  check_top_level(*value, data_type);
  return value;
}

json::Value LocalDravik::load_for_update(std::string_view agent_id, std::string_view data_type) {
  ensure_agent(agent_id);
  std::optional<json::Value> value = state_->cache.take(record_path(agent_id, data_type));
  if (!value) return record::new_list();
  check_top_level(*value, data_type);
  // Moved out, so the caller edits the list itself rather than a copy of every record.
  return std::move(*value);
}

void LocalDravik::save_agent_data(std::string_view agent_id, std::string_view data_type, json::Value data) {
  check_data_type(data_type);
  // Stricter than loading: null may be read from a file but can't be saved here.
  if (!data.is_array()) throw TypeError(std::string("data must be a list, not ") + record::kind_name(data));
  save_list(agent_id, data_type, std::move(data), nullptr);
}

std::shared_ptr<const json::Value> LocalDravik::save_list(std::string_view agent_id, std::string_view data_type,
                                                          json::Value list, const std::vector<long>* origin) {
  std::lock_guard<StoreLock> guard(state_->lock);
  ensure_agent(agent_id);
  // With [A, B, C] loaded, removing B and appending D gives `origin` {0, 2, -1}: A and C keep
  // their written text, D is written new. A null `origin` gives no such mapping.
  return state_->cache.write_list(record_path(agent_id, data_type), std::move(list), origin);
}

}  // namespace quarrin::dravik
