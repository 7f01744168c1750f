// Store layout, configuration and the agent files.
#include "code/corvane/coding_context_store.h"

#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/leftovers.h"
#include "common/paths.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"

namespace quarrin::code {

namespace {

// Lays out the store's folders, keeps the in-memory configuration in step with config.json, and
// loads and saves each agent's JSON lists. The constructor creates the layout first, then loads
// the configuration, then the symbol index. An agent load or plain save refuses a bad file name,
// creates the agent's default files through ensure_agent(), and then goes through cache_ while
// holding lock_. An update in place keeps lock_ from its load (load_agent_data_for_update(), or a
// shared load followed by claim_agent_data()) to save_agent_list(), because the positions it
// passes refer to the list as loaded.
std::string join(std::string_view a, std::string_view b) { return paths::join(a, b); }

// The settings file holds a map, unlike the agent's other default files, so loading it through
// load_agent_data() ends in TypeError.
json::Value settings_record() {
  json::Value settings = record::new_map();
  record::set(settings, format::kCreatedAtKey, json::Value(timeutil::now_iso()));
  return settings;
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order here. Each
// path is joined from one declared earlier, so moving root_path_ or index_path_ below its users in
// the class would join from an unconstructed string.
CodingContextStore::CodingContextStore(std::string_view root_path)
    : root_path_(paths::absolute(root_path)),
      agents_path_(join(root_path_, format::kAgentsDir)),
      index_path_(join(root_path_, format::kIndexDir)),
      chunks_path_(join(root_path_, format::kChunksFile)),
      config_path_(join(root_path_, format::kConfigFile)),
      global_index_path_(join(index_path_, format::kGlobalIndexFile)),
      lock_(root_path_, ProcessLock::Target::kFolder),
      release_(root_path_, [this](std::string_view folder, agent_release::Scope scope) {
        // Only an agent-wide release drops cached state here; other scopes leave it alone.
        if (scope == agent_release::Scope::kAgent) forget_agent_folder(folder);
      }) {
  ensure_dirs();
  files::sweep_store_root(root_path_);
  load_config();
  ScopedLock<StoreLock> guard(lock_);
  // The file's identity is taken before and after the load. If the two differ, the loaded index
  // cannot be tied to one version, so nullopt is recorded and the next refresh reads the file
  // again.
  const std::optional<files::FileIdentity> read_from = files::identity(global_index_path_);
  global_index_ = load_global_index();
  synced_global_index(files::identity(global_index_path_) == read_from ? read_from : std::nullopt);
}

void CodingContextStore::ensure_dirs() {
  // Under the lock: a registry saved between the test and the write of
  // "{}" would be lost. The root is made first, since the lock that other
  // processes share is taken on it.
  files::make_dirs(root_path_, /*exist_ok=*/true);
  ScopedLock<StoreLock> guard(lock_);
  // Made a second time because nothing kept the root in place before the lock was taken. When it
  // is still there, exist_ok turns this into a no-op.
  files::make_dirs(root_path_, /*exist_ok=*/true);
  files::make_dir(agents_path_, /*exist_ok=*/true);
  files::make_dir(index_path_, /*exist_ok=*/true);
  if (!files::exists(chunks_path_)) files::write_file_atomic(chunks_path_, format::kEmptyRegistryText);
}

void CodingContextStore::load_config() {
  ScopedLock<StoreLock> guard(lock_);
  if (files::exists(config_path_)) {
    // Taken before the read, so the version recorded is never newer than the text parsed. A
    // failing parse throws before config_ is assigned, which leaves the former configuration in
    // place.
    const std::optional<files::FileIdentity> read_from = files::identity(config_path_);
    std::vector<size_t> long_ints;  // the host's limit on an int's digits applies, as to its json.load
    config_ = json::parse(files::read_text_strict(config_path_), &long_ints, stored_nesting::kMaxStoredReadDepth);
    synced_config(read_from);
    return;
  }
  json::Value config = record::new_map();
  record::set(config, format::kConfigVersionKey, json::Value(std::string(format::kConfigVersion)));
  record::set(config, format::kCreatedAtKey, json::Value(timeutil::now_iso()));
  record::set(config, format::kStaleDaysKey, json::Value(format::kStaleDaysThreshold));
  record::set(config, format::kConfigModuleKey, json::Value(std::string(format::kConfigModule)));
  config_ = std::move(config);
  // save_config() begins with refresh_config(). As the file is missing, that leaves this default
  // record alone and it is what gets written.
  save_config();
}

void CodingContextStore::save_config() {
  ScopedLock<StoreLock> guard(lock_);
  // With nothing unsaved, this picks up a config.json another store has replaced, so the write
  // below does not undo it. After set_config() it does nothing, and the caller's value overwrites
  // the file.
  refresh_config();
  const std::string text = json::dump_indented(config_);
  const std::string_view whole = text;
  files::WrittenFile written =
      files::write_file_atomic_settled(config_path_, std::span<const std::string_view>(&whole, 1));
  // Reached only once the write has succeeded. If it throws, a pending set_config() stays marked
  // unsaved and a later save writes it.
  synced_config(written.identity);
}

json::Value CodingContextStore::config() {
  ScopedLock<StoreLock> guard(lock_);
  refresh_config();
  return config_;
}

void CodingContextStore::set_config(json::Value config) {
  ScopedLock<StoreLock> guard(lock_);
  config_ = std::move(config);
  config_version_.hold.reset();
  // Keeps refresh_config() from reading the file over the caller's value until save_config()
  // succeeds. load_config() does not look at this flag and discards the unsaved value.
  config_version_.unsaved = true;
}

// Call after config_ has been assigned: it declares the memory and the file equal. With nullopt
// the hold is empty, so the next refresh reads whatever file it finds.
void CodingContextStore::synced_config(const std::optional<files::FileIdentity>& written) {
  config_version_.unsaved = false;
  config_version_.hold = written ? files::FileHold::of(config_path_, *written) : files::FileHold();
}

void CodingContextStore::refresh_config() {
  if (config_version_.unsaved) return;
  const std::optional<files::FileIdentity> now = files::identity(config_path_);
  // A file gone since keeps what was read from it, as a store opened before
  // the removal goes on with its configuration.
  if (!now) {
    config_version_.hold.reset();
    return;
  }
  if (config_version_.hold.matches(*now)) return;
  // What cannot be read keeps the configuration held, as load_config()
  // keeps it when it fails; the file is tried again at the next call.
  try {
    std::vector<size_t> long_ints;
    json::Value read = json::parse(files::read_text_strict(config_path_), &long_ints, stored_nesting::kMaxStoredReadDepth);
    config_ = std::move(read);
  } catch (const Error&) {
    config_version_.hold.reset();
    return;
  }
  // A file replaced during the read leaves the hold empty, so the newer version is picked up at
  // the next call.
  synced_config(files::identity(config_path_) == now ? now : std::nullopt);
}

std::string CodingContextStore::get_agent_path(std::string_view agent_id) const {
  return join(agents_path_, agent_folder_name(agent_id));
}

// The agent file's name comes from the caller: a name that could leave the
// agent folder is refused before anything is created or read.
void CodingContextStore::check_data_type(std::string_view data_type) {
  if (!paths::is_plain_name(data_type)) {
    throw ValueError("data_type must be a plain file name (no '/', NUL, '.' or '..'), not '" +
                     std::string(data_type) + "'");
  }
}

// Checks the name itself, which covers callers such as claim_agent_data() that do no check of
// their own.
std::string CodingContextStore::agent_file(std::string_view agent_id, std::string_view data_type) const {
  check_data_type(data_type);
  std::string name(data_type);
  name += format::kJsonSuffix;
  return join(get_agent_path(agent_id), name);
}

// Runs before each load and save, so it only fills gaps: an existing file is never rewritten. The
// lock spans the test and the write, so a list another store saves in between cannot be replaced
// by an empty one.
void CodingContextStore::ensure_agent(std::string_view agent_id) {
  ScopedLock<StoreLock> guard(lock_);
  std::string folder = get_agent_path(agent_id);
  // Only agents/ itself is never created here: a removed agents/ fails.
  files::make_dir(folder, /*exist_ok=*/true);
  static constexpr std::string_view kDefaults[] = {format::kFileContexts, format::kCodingSessions,
                                                   format::kSettings};
  for (std::string_view type : kDefaults) {
    std::string path = join(folder, std::string(type) + std::string(format::kJsonSuffix));
    if (files::exists(path)) continue;
    if (type == format::kSettings) {
      files::write_file_atomic(path, json::dump_indented(settings_record()));
    } else {
      cache_.write_list(path, record::new_list());
    }
  }
}

json::Value CodingContextStore::load_agent_data(std::string_view agent_id, std::string_view data_type) {
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, data_type);
  return *shared;
}

std::shared_ptr<const json::Value> CodingContextStore::load_agent_data_shared(std::string_view agent_id,
                                                                              std::string_view data_type) {
  // Must come before ensure_agent(), which already creates the folder and files.
  check_data_type(data_type);
  ensure_agent(agent_id);
  std::string path = agent_file(agent_id, data_type);
  ScopedLock<StoreLock> guard(lock_);
  std::shared_ptr<const json::Value> value = cache_.read(path);
  // No value means no file. A data type outside the three defaults has none until its first save.
  if (!value) return std::make_shared<const json::Value>(record::new_list());
  if (!value->is_array() && !value->is_null()) {
    throw TypeError(std::string(data_type) + std::string(format::kJsonSuffix) +
                    " must hold a list, not " + record::kind_name(*value));
  }
  // May still be null; callers that need a list pass the result to require_agent_list().
  return value;
}

CodingContextStore::VersionedList CodingContextStore::load_agent_data_since(std::string_view agent_id,
                                                                            std::string_view data_type,
                                                                            uint64_t since) {
  check_data_type(data_type);
  ensure_agent(agent_id);
  std::string path = agent_file(agent_id, data_type);
  ScopedLock<StoreLock> guard(lock_);
  VersionedList out;
  out.value = cache_.read(path, &out.version);
  if (!out.value) {
    out.version = 0;
    out.value = std::make_shared<const json::Value>(record::new_list());
    return out;
  }
  if (!out.value->is_array() && !out.value->is_null()) {
    throw TypeError(std::string(data_type) + std::string(format::kJsonSuffix) +
                    " must hold a list, not " + record::kind_name(*out.value));
  }
  // Version 0 means that no version is kept, so it never counts as a match. For an equal version
  // each item maps to itself: three items give {0, 1, 2}, and a stored null gives an empty origin.
  if (since != 0 && since == out.version) {
    out.origin.emplace(out.value->is_array() ? out.value->as_array().size() : 0);
    for (size_t i = 0; i < out.origin->size(); ++i) (*out.origin)[i] = static_cast<long>(i);
  } else {
    // For example, if [a, b, c] at `since` has become [a, c, d], the origin is {0, 2, -1}.
    out.origin = cache_.origin_between(path, since, out.version);
  }
  return out;
}

json::Value CodingContextStore::load_agent_data_for_update(std::string_view agent_id,
                                                           std::string_view data_type) {
  check_data_type(data_type);
  ensure_agent(agent_id);
  std::string path = agent_file(agent_id, data_type);
  ScopedLock<StoreLock> guard(lock_);
  std::optional<json::Value> value = cache_.take(path);
  if (!value) return record::new_list();
  if (!value->is_array() && !value->is_null()) {
    throw TypeError(std::string(data_type) + std::string(format::kJsonSuffix) +
                    " must hold a list, not " + record::kind_name(*value));
  }
  // The explicit move is needed: returning *value alone would copy the whole list.
  return std::move(*value);
}

// The lock taken here only re-enters the one the caller has held since the load. Without that,
// another store could save in between and the caller's later save would undo it. `loaded` is moved
// on so that this function keeps no reference of its own to the list.
json::Value CodingContextStore::claim_agent_data(std::string_view agent_id, std::string_view data_type,
                                                 std::shared_ptr<const json::Value> loaded) {
  ScopedLock<StoreLock> guard(lock_);
  return cache_.claim(agent_file(agent_id, data_type), std::move(loaded));
}

void CodingContextStore::save_agent_data(std::string_view agent_id, std::string_view data_type,
                                         json::Value data) {
  check_data_type(data_type);
  // Tested before ensure_agent(), so a refused call creates nothing. A null that load_agent_data()
  // returned is refused here too.
  if (!data.is_array()) {
    throw TypeError(std::string("data must be a list, not ") + record::kind_name(data));
  }
  ensure_agent(agent_id);
  std::string path = agent_file(agent_id, data_type);
  ScopedLock<StoreLock> guard(lock_);
  cache_.write_list(path, std::move(data));
}

// An item changed in any way must carry -1, since a position makes the stored text of the old item
// be reused. Loading [a, b, c], dropping b and editing c gives two items with origin {0, -1}.
std::shared_ptr<const json::Value> CodingContextStore::save_agent_list(std::string_view agent_id,
                                                                       std::string_view data_type,
                                                                       json::Value data,
                                                                       const std::vector<long>& origin) {
  ensure_agent(agent_id);
  std::string path = agent_file(agent_id, data_type);
  ScopedLock<StoreLock> guard(lock_);
  return cache_.write_list(path, std::move(data), &origin);
}

// The message can name None outright because the loads above have already refused whatever is
// neither a list nor null.
void require_agent_list(const json::Value& loaded, std::string_view data_type) {
  if (!loaded.is_array()) {
    throw TypeError(std::string(data_type) + std::string(format::kJsonSuffix) + " holds None, not a list");
  }
}

}  // namespace quarrin::code
