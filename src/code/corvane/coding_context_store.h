// CodingContextStore: local JSON storage of what AI coding agents cached
// about their project files, under one code storage root (see
// docs/formats/code_store.md for the files).
//
// Per agent: file contexts (a file's chunks, skeleton, token estimate,
// content hash and access data) and coding sessions. Per root: the chunk
// registry (chunks.json) and the global symbol index (index/global_index.json,
// also held in memory). On top: freshness by content hash, invalidation,
// clean-up, code-structure queries and three reports.
//
// Records are json::Value maps and lists; an answer map keeps a fixed key
// order. Text arguments are UTF-8.
//
// Errors: ValueError for an empty agent id (before anything is touched) and
// for a refused value; TypeError for a stored value of the wrong kind;
// OSError for file-system failures; JsonDecodeError for an agent file or
// config.json that is not JSON.
//
// Thread safety: every member may be called from any thread. One re-entrant
// lock (lock()) guards the store's files and the in-memory symbol index; it
// is held across every load-modify-save, and it carries the advisory lock
// on the root folder that every other store on the root takes too, in this
// process or another (store_lock.h, process_lock.h). A
// caller outside the store that loads, changes and saves through the
// internal members holds lock() across the whole sequence.
//
// What the store keeps in memory between calls (the parsed agent files and
// registry, the symbol index, the configuration) is checked under the lock
// against the file it came from, and read again when another store
// replaced that file, so no store's save undoes another's. The symbol index
// and the configuration are not read again while they hold changes a caller
// made and has not saved yet (set_global_index(), set_config(),
// remove_from_global_index() without save).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "code/corvane/importer_view.h"
#include "common/agent_release.h"
#include "common/file_hold.h"
#include "common/file_io.h"
#include "common/json_file_cache.h"
#include "common/json_list_text.h"
#include "common/json_value.h"
#include "common/store_lock.h"

namespace quarrin::code {

class CodingContextStore {
 public:
  // Makes `root_path` absolute against the working directory (no ".."
  // resolution), creates the root, agents/, index/ and a missing chunks.json,
  // reads or creates config.json and loads the symbol index.
  // Throws OSError, JsonDecodeError/UnicodeError (config.json), TypeError
  // (a symbol index that is not a map).
  explicit CodingContextStore(std::string_view root_path = format::kDefaultRoot);
  CodingContextStore(const CodingContextStore&) = delete;
  CodingContextStore& operator=(const CodingContextStore&) = delete;

  // ---- Layout (fixed at construction) ----
  const std::string& root_path() const { return root_path_; }
  const std::string& agents_path() const { return agents_path_; }
  const std::string& index_path() const { return index_path_; }
  const std::string& chunks_path() const { return chunks_path_; }
  const std::string& config_path() const { return config_path_; }
  const std::string& global_index_path() const { return global_index_path_; }
  StoreLock& lock() const { return lock_; }
  // A copy of the configuration: as read at construction (any JSON value),
  // or as a caller last set or loaded it; read again first when another
  // store replaced config.json since and nothing set is unsaved (a file
  // that cannot be read then keeps the configuration held).
  json::Value config();
  // Replaces the in-memory configuration; the file changes at save_config().
  void set_config(json::Value config);

  // ---- Root layout and configuration (run by the constructor) ----
  // Creates the root (with its parents), agents/ and index/ where missing,
  // and chunks.json holding "{}" when it does not exist; existing folders
  // and files are left as they are.
  void ensure_dirs();
  // Reads config.json into the configuration, unchanged whatever JSON it
  // holds; when the file is missing, the configuration becomes the default
  // record (with the current time) and save_config() writes it.
  // Throws OSError, JsonDecodeError/UnicodeError.
  void load_config();
  // Writes the configuration to config.json (two-space layout).
  void save_config();

  // ---- Agent folders and files ----
  // agents_path joined with the agent's folder name. Creates nothing.
  // Throws ValueError for "".
  std::string get_agent_path(std::string_view agent_id) const;
  // Creates the agent folder and any missing default file.
  void ensure_agent(std::string_view agent_id);
  // The list stored in `<data_type>.json` of the agent (a fresh copy; null
  // when the file holds null; an empty list when it is missing).
  // Throws TypeError when it holds anything else, JsonDecodeError, OSError;
  // ValueError, before any file is touched, when data_type is not a plain
  // file name (see paths::is_plain_name), as for save_agent_data.
  json::Value load_agent_data(std::string_view agent_id, std::string_view data_type);
  // The same, shared and read-only: cheap for callers that only read.
  std::shared_ptr<const json::Value> load_agent_data_shared(std::string_view agent_id,
                                                            std::string_view data_type);
  // load_agent_data_shared() with the list's version (0 when the store
  // keeps none) and, for a version `since` it answered before, where each
  // item stood in that version when unchanged since (-1 for a changed or new
  // item). The origin is given only when every version in between was
  // written by this store's own updates; otherwise the caller must treat
  // every item as new.
  struct VersionedList {
    std::shared_ptr<const json::Value> value;
    uint64_t version = 0;
    std::optional<std::vector<long>> origin;
  };
  VersionedList load_agent_data_since(std::string_view agent_id, std::string_view data_type, uint64_t since);
  // Replaces `<data_type>.json` with `data` (two-space layout).
  // Throws TypeError when data is not a list, OSError.
  void save_agent_data(std::string_view agent_id, std::string_view data_type, json::Value data);

  // ---- Chunk registry ----
  // The registry map (null when the file holds null; empty when missing or
  // undecodable, an undecodable file being moved aside first).
  json::Value load_chunks();
  void save_chunks(const json::Value& chunks);
  // The record under `hash_id`, or null.
  json::Value get_cached_chunk(std::string_view hash_id);
  // Adds the chunk (without "vector") under its hash id unless present.
  void cache_chunk(const json::Value& chunk_data);
  // cache_chunk for every map of `chunks` with one read and at most one write.
  void cache_chunks(const json::Value& chunks);

  // ---- Global symbol index ----
  json::Value load_global_index();
  void save_global_index();
  void update_global_index(std::string_view file_path, const std::vector<std::string>& symbols);
  void remove_from_global_index(std::string_view file_path, bool save = true);
  // A copy of the in-memory index (a map, or null), read again first when
  // another store replaced the file since and nothing is unsaved.
  json::Value global_index();
  // Replaces the in-memory index; the file changes at the next save.
  void set_global_index(json::Value index);

  // ---- File contexts ----
  // Refuses chunks (a list) nested too deep to sit in a record of
  // file_contexts.json, two levels down (stored_nesting.h): ValueError.
  static void check_chunks_nesting(const json::Value& chunks);
  // With `saved`, also hands back the contexts list as written (the kept
  // parse: read it only while holding lock(), and drop it before returning).
  json::Value store_file_chunks(std::string_view agent_id, std::string_view file_path,
                                const json::Value& chunks, std::string_view language = "auto",
                                std::string_view session_id = "",
                                std::shared_ptr<const json::Value>* saved = nullptr);
  json::Value retrieve_file_context(std::string_view agent_id, std::string_view file_path);
  json::Value list_code_mems(std::string_view agent_id, int64_t limit = 50, int64_t offset = 0);
  // The same with ints of any size (contexts[offset:offset + limit]).
  json::Value list_code_mems(std::string_view agent_id, const json::Value& limit, const json::Value& offset);
  bool delete_code_mem(std::string_view agent_id, std::string_view file_path);
  // Stores `content` itself as a context of the agent (no chunks, no
  // skeleton): replaces the first context with the same normalised path,
  // keeping its "id" and "created_at" and counting one more access, or
  // appends a new one; the path leaves the symbol index. `tokens_per_char`
  // is the host's token ratio. Answers {"context_id", "file_path"}.
  // Throws ValueError for an empty agent id, OSError, TypeError for a
  // stored list or counter of the wrong kind.
  json::Value store_file_context(std::string_view agent_id, std::string_view file_path,
                                 std::string_view content, std::string_view language,
                                 std::string_view session_id, const std::vector<std::string>& keywords,
                                 std::string_view content_summary, double tokens_per_char);
  // Drops every context of the agent whose "id" is exactly `context_id`
  // and takes their paths out of the symbol index; writes nothing when none
  // matched. Answers {"deleted_count": n}. Throws as delete_code_mem().
  json::Value delete_context(std::string_view agent_id, std::string_view context_id);

  // ---- Invalidation, clean-up, agents ----
  // The answers' hash ids leave out any id still carried by a context the
  // agent keeps, so deleting their vectors never loses an indexed file's.
  json::Value invalidate_with_vectors(std::string_view agent_id, std::string_view file_path);
  json::Value invalidate_stale(std::string_view agent_id);
  // nullopt or 0 takes the configured threshold. Throws ValueError for a
  // negative threshold, TypeError when the configuration is not a map or its
  // threshold is not a number.
  json::Value cleanup_stale_contexts(std::string_view agent_id,
                                     std::optional<int64_t> days_threshold = std::nullopt);
  std::vector<std::string> list_agents() const;
  // Removes the agent's folder, renamed aside into the root first so that a
  // kill leaves all of it or none (files::remove_folder_aside()), and then
  // what every object of the process keeps for the agent (agent_release.h).
  // False when there was none. Throws OSError as that does.
  bool delete_agent_data(std::string_view agent_id);

  // ---- Code-structure queries ----
  json::Value find_symbol_references(std::string_view agent_id, std::string_view symbol);
  json::Value get_file_imports(std::string_view agent_id, std::string_view file_path);
  // Served from a lower-cased view of the chunks that hold "import ", kept
  // beside the parse of the agent's contexts (importer_view.h).
  json::Value find_importers(std::string_view agent_id, std::string_view module_name);

  // ---- Sessions and reports ----
  void record_session_activity(std::string_view agent_id, std::string_view session_id,
                               std::string_view action, std::string_view file_path,
                               int64_t tokens = 0);
  // The same with `tokens` an int of any size, added exactly.
  void record_session_activity(std::string_view agent_id, std::string_view session_id,
                               std::string_view action, std::string_view file_path, const json::Value& tokens);
  json::Value get_token_savings_report(std::string_view agent_id);
  json::Value get_detailed_cache_stats(std::string_view agent_id);
  json::Value get_usage_report(std::string_view agent_id);

 private:
  static void check_data_type(std::string_view data_type);
  // Forgets the parses and views kept for files of the agent folder
  // `folder` (a folder name under agents/).
  void forget_agent_folder(std::string_view folder);
  std::string agent_file(std::string_view agent_id, std::string_view data_type) const;
  // The agent list for a load-modify-save: moved out of the cache when no
  // reader shares it. Call with lock_ held (the lock is re-entrant, which
  // the analysis cannot express).
  json::Value load_agent_data_for_update(std::string_view agent_id, std::string_view data_type);
  // The agent list that load_agent_data_shared() gave earlier in the same
  // critical section, made mutable without reading the file again.
  // Call with lock_ held since that load.
  // save_agent_data() that reuses the stored text of unchanged items:
  // origin[i] is the position item i had in the list as loaded, or -1.
  // Answers the kept list, as JsonFileCache::write_list() does.
  std::shared_ptr<const json::Value> save_agent_list(std::string_view agent_id, std::string_view data_type,
                                                     json::Value data, const std::vector<long>& origin);
  json::Value claim_agent_data(std::string_view agent_id, std::string_view data_type,
                               std::shared_ptr<const json::Value> loaded);
  // Loads chunks.json or global_index.json with the registry rules.
  json::Value load_map_file(const std::string& path);
  void save_map_file(const std::string& path, const json::Value& map);
  // The registry, shared and read-only; an empty map when missing.
  // Throws TypeError when it holds null or another kind.
  std::shared_ptr<const json::Value> read_registry();
  // Call with lock_ held. Reads the symbol index (or the configuration)
  // again when its file is no longer the version it was read from or last
  // written as, unless it holds changes not saved yet.
  void refresh_global_index() QUARRIN_REQUIRES(lock_);
  // Call with lock_ held. TypeError unless the symbol index is a map.
  void require_index_map() const QUARRIN_REQUIRES(lock_);
  // Call with lock_ held, the index a map. Takes `path` (normalised) out
  // of every symbol's list and adds it to the lists of `symbols`, all or
  // nothing (TypeError for a symbol's entry that is not a list,
  // std::bad_alloc). Answers whether the index changed.
  bool reindex_path(const std::string& path, const std::vector<std::string>& symbols) QUARRIN_REQUIRES(lock_);
  void refresh_config() QUARRIN_REQUIRES(lock_);
  // Call with lock_ held: the symbol index (or configuration) now stands for
  // the file at its path as it is, or as `written` (a file just written).
  void synced_global_index(const std::optional<files::FileIdentity>& written) QUARRIN_REQUIRES(lock_);
  void synced_config(const std::optional<files::FileIdentity>& written) QUARRIN_REQUIRES(lock_);

  std::string root_path_;
  std::string agents_path_;
  std::string index_path_;
  std::string chunks_path_;
  std::string config_path_;
  std::string global_index_path_;
  mutable StoreLock lock_;
  json::Value config_ QUARRIN_GUARDED_BY(lock_);
  json::Value global_index_ QUARRIN_GUARDED_BY(lock_);
  // The text of each symbol of global_index_ as last saved, told of every
  // change made through the members above.
  json::IndentedMapText global_index_text_ QUARRIN_GUARDED_BY(lock_);
  // The file version that held state stands for.
  struct FileVersion {
    // The version read or written, held so that no other file can pass for
    // it; empty when the file was missing or is not known: any file found
    // then is read.
    files::FileHold hold;
    bool unsaved = false;  // changed in memory since: never read again over that
  };
  FileVersion global_index_version_ QUARRIN_GUARDED_BY(lock_);
  FileVersion config_version_ QUARRIN_GUARDED_BY(lock_);
  JsonFileCache cache_ QUARRIN_GUARDED_BY(lock_);
  // Importer views by contexts file, each valid while its parse lives.
  static constexpr size_t kImporterViews = 32;
  std::unordered_map<std::string, std::shared_ptr<const ImporterView>> importer_views_ QUARRIN_GUARDED_BY(lock_);
  // Drops what is kept for an agent whose folder another store of the
  // process removed (agent_release.h); declared last, so it is gone before
  // the members its drop touches.
  agent_release::Listener release_;
};

// The ImportRecords of one stored file context, in the order and with the
// first-record-per-module rule of get_file_imports, which answers this for
// the context it finds. Throws TypeError for a stored value of the wrong kind.
json::Value context_imports(const json::Value& context);

// Refuses the null an agent file may hold where a list is needed: TypeError
// "<data_type>.json holds None, not a list".
void require_agent_list(const json::Value& loaded, std::string_view data_type);

}  // namespace quarrin::code
