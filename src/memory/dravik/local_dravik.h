// LocalDravik: everything an agent remembers, as JSON record files under one
// memory storage root. Per agent: memories, documents, checkpoints, the
// activity log and settings; beside them the root's config.json and the
// history store of the memory DAG, in which every new memory is staged.
//
// Record files are kept parsed between calls, validated by the file's
// identity at every call, and rewritten atomically (a crash leaves the old
// file or the new one). Stores of one process on one root share one store
// lock and one parse cache, so their load-modify-save of a file cannot
// interleave.
//
// Thread safety: every member may be called from any thread. The store lock
// is re-entrant; no line is printed while it is held. Callers from Python
// release the GIL before calling in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/store_lock.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/thread_annotations.h"

namespace quarrin::history {
class MemoryDAG;
}
namespace quarrin::vesker {
class LocalVesker;
struct MemoryViews;
}
namespace quarrin::hurlen {
class Hurlen;
}

namespace quarrin::dravik {

struct RootState;  // the lock and parse cache shared by the stores of one root

// The arguments of add_memory, as the caller passed them. Optional lists and
// maps are null when not given.
struct NewMemory {
  std::string agent_id;
  std::string content;
  std::string memory_type = "episodic";
  std::optional<std::string> lossless_restatement;
  json::Value keywords;  // array or null; elements text
  json::Value persons;   // array or null; elements text
  json::Value entities;  // array or null
  std::optional<std::string> topic;
  double importance = 0.5;
  json::Value metadata;  // object or null
};

// One memory staged by stage_memory(), waiting for its vector and log entry.
struct StagedMemory {
  std::string id;
  std::string vector_text;  // the restatement when non-empty, else the content
};

class LocalDravik {
 public:
  static constexpr std::string_view kDefaultRoot = "./.nimbrel_data";
  static constexpr int64_t kMaxLogEntries = 1000;
  static constexpr std::string_view kExportVersion = "1.0.0";

  // Makes the root absolute, creates it and its folders "agents", "index",
  // and writes config.json when missing (else reads it: any JSON value).
  // Throws OSError, UnicodeError, JsonDecodeError.
  LocalDravik(std::string_view root_path, bool enable_vectors);
  ~LocalDravik();
  LocalDravik(const LocalDravik&) = delete;
  LocalDravik& operator=(const LocalDravik&) = delete;

  const std::string& root_path() const { return root_path_; }
  const std::string& agents_path() const { return agents_path_; }
  const std::string& index_path() const { return index_path_; }
  const std::string& config_path() const { return config_path_; }
  // The configuration as read or written (a copy, taken under the lock).
  json::Value config() const;
  // Replaces the in-memory configuration; the file changes at save_config().
  void set_config(json::Value config);

  // ---- Root layout and configuration (run by the constructor) ----
  // Creates the root (with its parents), agents/ and index/ where missing.
  // Throws OSError.
  void ensure_dirs();
  // Reads config.json into the configuration, unchanged whatever JSON it
  // holds; when the file is missing, the configuration becomes the default
  // record (with the current time) and save_config() writes it.
  // Throws OSError, JsonDecodeError/UnicodeError.
  void load_config();
  // Writes the configuration to config.json (two-space layout). Throws OSError.
  void save_config();
  // The history of the store's memories, on root_path joined with
  // ".nimbrel": owned by the caller, who keeps it alive for this store's
  // life and attaches it before any memory is added.
  history::MemoryDAG& dag() const { return *dag_; }
  void attach_dag(history::MemoryDAG& dag) { dag_ = &dag; }

  bool enable_vectors() const { return enable_vectors_.load(); }
  void set_enable_vectors(bool on) { enable_vectors_.store(on); }
  // The memory vector store once the accessor has obtained it, or null.
  std::shared_ptr<vesker::LocalVesker> vesker() const;
  void set_vesker(std::shared_ptr<vesker::LocalVesker> store);

  // ---- Agent files -------------------------------------------------------
  // The agent's folder. Throws ValueError for the empty id; touches nothing.
  std::string get_agent_path(std::string_view agent_id) const;
  // Creates the agent folder (not "agents") and each missing file: the four
  // record files as "[]", settings.json as {"created_at"}.
  void ensure_agent(std::string_view agent_id);
  // The record file's parsed content (array or null), shared with the cache:
  // never changed in place. Throws ValueError for a data_type that is not a
  // plain file name, TypeError for a top level that is neither array nor
  // null, and the read and decode errors of the file.
  std::shared_ptr<const json::Value> load_agent_data(std::string_view agent_id, std::string_view data_type);
  // Rewrites the record file with `data`. Throws TypeError when `data` is no
  // array, ValueError for a bad data_type (both before any effect), OSError.
  void save_agent_data(std::string_view agent_id, std::string_view data_type, json::Value data);

  // ---- Activity log --------------------------------------------------------
  void log_activity(std::string_view agent_id, std::string_view log_type, std::string_view action,
                    std::string_view resource_type, std::string_view resource_id, std::string_view actor_type,
                    std::string_view actor_id, json::Value details = json::Value());
  json::Value get_log_by_id(std::string_view agent_id, std::string_view log_id);  // map or null
  json::Value list_logs(std::string_view agent_id, std::optional<std::string_view> log_type, int64_t limit);
  bool delete_log(std::string_view agent_id, std::string_view log_id);
  int64_t count_logs(std::string_view agent_id, std::optional<std::string_view> log_type);

  // ---- Memories ------------------------------------------------------------
  // The checks add_memory makes before any effect, on their own so a caller
  // can check a whole batch before storing any of it. Throws ValueError for
  // the empty agent id, TypeError for keywords or persons that are not lists
  // of text, metadata that is not a map; ValueError for entities or metadata
  // nested too deep to be stored (check_memory_nesting).
  static void check_new_memory(const NewMemory& memory);
  // Refuses entities or metadata (null for none) nested too deep to sit in
  // a record of memories.json (stored_nesting.h). Throws ValueError.
  static void check_memory_nesting(const json::Value& entities, const json::Value& metadata);
  // check_new_memory(), then: appends the record to memories.json and stages
  // its blob in the DAG under the agent. The vector and the log entry follow
  // in finish_memory().
  StagedMemory stage_memory(const NewMemory& memory);
  // The vector step (when `store` is given and the text non-empty; errors
  // are printed, never raised) and the log entry.
  void finish_memory(std::string_view agent_id, const StagedMemory& staged, vesker::LocalVesker* store);
  // stage_memory() and finish_memory() with the store this object holds when
  // vectors are on. Returns the new id.
  std::string add_memory(const NewMemory& memory);

  json::Value get_memory_by_id(std::string_view agent_id, std::string_view memory_id);  // map or null

  // ---- Look-ups by id prefix over any record file ---------------------------
  // The records of the agent's `data_type` file whose id equals or begins
  // with `prefix`: `positions` in file order, the first of them the record
  // find_by_prefix() answers (and its TypeError thrown as that walk throws
  // it). Through an index of the file's ids kept while its parse is
  // unchanged. The caller drops `list` before returning.
  struct PrefixMatches {
    std::shared_ptr<const json::Value> list;
    std::vector<size_t> positions;
  };
  PrefixMatches find_all_by_prefix(std::string_view agent_id, std::string_view data_type, std::string_view prefix);
  bool update_memory(std::string_view agent_id, std::string_view memory_id, const json::Value& updates);
  bool delete_memory(std::string_view agent_id, std::string_view memory_id);
  json::Value list_memories(std::string_view agent_id, std::optional<std::string_view> memory_type, int64_t limit,
                            int64_t offset);
  // The same as memories[start:stop] of that order, for bounds the caller
  // computed exactly from ints of any size.
  json::Value list_memories_between(std::string_view agent_id, std::optional<std::string_view> memory_type,
                                    int64_t start, int64_t stop);
  int64_t count_memories(std::string_view agent_id, std::optional<std::string_view> memory_type);

  // ---- Keyword search ------------------------------------------------------
  json::Value search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                            std::optional<std::string_view> memory_type);

  // ---- The vector side ------------------------------------------------------
  // `store` is what the vesker accessor answers: null when vectors are off or
  // the vector store cannot be had.
  // The semantic ranker's hits ("semantic_score" added); the keyword search
  // when `store` is null or the ranker raises (each with its printed line).
  json::Value semantic_search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                                     std::optional<std::string_view> memory_type, vesker::LocalVesker* store);
  // Embeds every memory of the agent that has no vector yet; how many were
  // stored (0 without a store).
  int64_t ensure_memory_vectors(std::string_view agent_id, vesker::LocalVesker* store);
  // The agent's vector statistics, or {"error": "Vectors not enabled"}.
  json::Value get_vector_stats(std::string_view agent_id, vesker::LocalVesker* store);

  // The agent's memories whose "memory_type" equals `memory_type` (all for
  // null or empty), in file order: the cached parse itself when every
  // memory is kept (never changed in place), else a new array.
  std::shared_ptr<const json::Value> load_memories_of_type(std::string_view agent_id,
                                                           std::optional<std::string_view> memory_type);
  // The retriever's hits for `memories` (an array from
  // load_memories_of_type), or nullopt after printing the failure when it
  // raises.
  std::optional<json::Value> retrieve_memories(std::string_view agent_id, std::string_view query,
                                               const json::Value& memories, int64_t top_k,
                                               const hurlen::Hurlen& retriever);
  // The hybrid search for C++ callers: [] when no memory of the type is
  // left; the retriever's hits when vectors are on and `retriever` is given
  // and does not fail; else the keyword search.
  json::Value hybrid_search_memory(std::string_view agent_id, std::string_view query, int64_t top_k,
                                   std::optional<std::string_view> memory_type, const hurlen::Hurlen* retriever);

  // The store lock, for callers that must hold it across several calls.
  StoreLock& lock() const;
  // True in a forked child when another thread of the parent held the
  // store's lock, or its history's ref lock, at the fork: the store is
  // refused here (store_lock.h). Its vector store and retriever are not
  // counted: the binding takes this process's own in place of refused ones.
  bool refused_in_this_process() const;

  // ---- Checkpoints (checkpoints.cpp) -----------------------------------------
  // Counts the agent's memories by type, commits what the agent has staged
  // ("Checkpoint: " + name; no commit when nothing is staged or the agent id
  // cannot name a history ref), records and logs the checkpoint. Returns its
  // id. Errors of the commit other than "nothing to commit" propagate and
  // record nothing. `metadata`: object or null.
  std::string create_checkpoint(std::string_view agent_id, std::string_view name, std::string_view checkpoint_type,
                                std::string_view description, json::Value metadata);
  json::Value get_checkpoint_by_id(std::string_view agent_id, std::string_view cp_id);  // map or null
  json::Value list_checkpoints(std::string_view agent_id, std::optional<std::string_view> checkpoint_type,
                               int64_t limit);
  bool delete_checkpoint(std::string_view agent_id, std::string_view cp_id);  // exact ids; not logged
  int64_t count_checkpoints(std::string_view agent_id, std::optional<std::string_view> checkpoint_type);

  // ---- History (history.cpp) ---------------------------------------------------
  // Each selects the agent in the DAG and makes its call under the store lock;
  // no record file is touched.
  // The new commit id, or nullopt when the agent has nothing staged.
  std::optional<std::string> commit_state(std::string_view agent_id, std::string_view message);
  json::Value get_history(std::string_view agent_id, int64_t limit);
  // The DAG's checkout answer, or {"error": "Commit not found"} for an id that
  // names no commit of this agent.
  json::Value rollback(std::string_view agent_id, std::string_view commit_sha);

  // ---- Documents (documents.cpp) ---------------------------------------------------
  struct NewDocument {
    std::string agent_id;
    std::string filename;
    std::string content;
    std::string folder = "knowledge";
    std::string content_type = "markdown";
    std::string description;
    json::Value tags;      // array or null
    json::Value metadata;  // object or null
  };
  std::string add_document(const NewDocument& document);
  json::Value get_document_by_id(std::string_view agent_id, std::string_view doc_id);  // map or null
  json::Value list_documents(std::string_view agent_id, std::optional<std::string_view> folder, int64_t limit);
  bool delete_document(std::string_view agent_id, std::string_view doc_id);  // exact ids; logged when removed
  int64_t count_documents(std::string_view agent_id, std::optional<std::string_view> folder);

  // ---- Agents (agents.cpp) ---------------------------------------------------------
  // The folder names under "agents" in listing order, plain files skipped;
  // [] when "agents" is missing. Creates nothing.
  json::Value list_agents() const;
  json::Value get_agent_stats(std::string_view agent_id);
  // Removes the agent's folder (links inside are removed, never followed),
  // renamed aside into the root first so that a kill leaves all of it or
  // none (files::remove_folder_aside()). False when there was none. The
  // agent's history and staging stay.
  bool delete_agent(std::string_view agent_id);

  // ---- Export and import (export_import.cpp) -----------------------------------------
  // The agent's three record lists as loaded, shared with the parse cache
  // (never changed in place): an export hands them out without a copy.
  struct MemoryExport {
    std::string exported_at;
    std::shared_ptr<const json::Value> memories;
    std::shared_ptr<const json::Value> documents;
    std::shared_ptr<const json::Value> checkpoints;
  };
  MemoryExport export_records(std::string_view agent_id);
  // {"version": "1.0.0", "agent_id", "exported_at", "memories", "documents",
  // "checkpoints"}.
  json::Value export_memories(std::string_view agent_id);
  // Replace mode's first step: empty lists as the agent's memories, then its
  // documents.
  void clear_memories_and_documents(std::string_view agent_id);
  // Refuses an imported memory nested too deep to be a record of
  // memories.json (stored_nesting.h), so replace mode can check them all
  // before it clears anything. Throws ValueError.
  static void check_import_nesting(const json::Value& entry);
  // Sets a new "id" and "imported_at" on `entry` (an object; TypeError
  // otherwise; ValueError as check_import_nesting()), appends it to the agent's memories under the store lock and
  // returns the two values set.
  struct ImportStamp {
    std::string id;
    std::string imported_at;
  };
  ImportStamp import_memory(std::string_view agent_id, json::Value entry);

 private:
  // Appends `record` to the record file under the store lock.
  void append_record(std::string_view agent_id, std::string_view data_type, json::Value record);
  // Removes the first record whose id equals `id` exactly, under the store
  // lock; false (nothing written) when none does.
  bool remove_exact(std::string_view agent_id, std::string_view data_type, std::string_view id);
  // {"total" (with_total only), "episodic", "semantic", "procedural",
  // "working"}: the agent's memories of each type, from one read.
  json::Value memory_counts(std::string_view agent_id, bool with_total);
  // load_agent_data(), with the cache's version of the list answered (0
  // when the parse is not kept).
  std::shared_ptr<const json::Value> load_agent_data(std::string_view agent_id, std::string_view data_type,
                                                     uint64_t* version);
  // How many records pass a filter on `key` (all for null or empty).
  int64_t count_records(std::string_view agent_id, std::string_view data_type, std::string_view key,
                        std::optional<std::string_view> filter);

  std::string record_path(std::string_view agent_id, std::string_view data_type) const;
  // The record list for a load-modify-save (taken out of the cache). An
  // array, or null when the file holds null. REQUIRES: lock held.
  json::Value load_for_update(std::string_view agent_id, std::string_view data_type);
  // Writes `list`; `origin` maps each item to its position in the loaded list
  // (-1 for new or changed items) so unchanged items keep their written text.
  // Answers the list as kept by the parse cache (null when it is not kept).
  std::shared_ptr<const json::Value> save_list(std::string_view agent_id, std::string_view data_type,
                                               json::Value list, const std::vector<long>* origin);
  // The vector rankers' views of `memories` (ids, and the keyword fields
  // when asked), kept with the parse while `memories` is the agent's cached
  // memories parse. Throws what views_of() throws.
  std::shared_ptr<const vesker::MemoryViews> memory_views(std::string_view agent_id, const json::Value& memories,
                                                          bool keyword_fields);

  std::string root_path_;
  std::string agents_path_;
  std::string index_path_;
  std::string config_path_;
  std::atomic<bool> enable_vectors_;
  std::shared_ptr<RootState> state_;
  json::Value config_;  // guarded by state_->lock
  history::MemoryDAG* dag_ = nullptr;
  mutable quarrin::Mutex vesker_mu_;
  std::shared_ptr<vesker::LocalVesker> vesker_;
};

// The records whose "memory_type" equals `memory_type` (all when it is null
// or empty), in file order.
json::Value filtered_memories(const json::Array& items, std::optional<std::string_view> memory_type);

// A data_type that names a plain file in the agent folder: not empty, not
// "." or "..", no "/", "\" or NUL. Throws ValueError otherwise.
void check_data_type(std::string_view data_type);

}  // namespace quarrin::dravik
