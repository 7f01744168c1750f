// Vontar: each agent's code chunk vectors, kept by hash id in
// `<root>/agents/<folder>/vectors.json` (docs/formats/vectors.md), and the
// embedding client of the code half.
//
// Reads hand out immutable snapshots: load_vectors() gives a shared map that
// no later store changes, so a caller may read it (and the vectors in it)
// without any lock for as long as it keeps it. Stores build a new map
// (moving the old one when nobody else holds it) and write the file once.
//
// Every map kept in memory is checked against the file's identity (device,
// inode, size, modification time) at every call, so a file that another
// writer changed is read again before it is answered or changed. All the
// Vontar objects of a process share one map and one lock per file, found by
// the root folder's device and inode (so however the root is spelled), and
// that lock is shared with the other processes on the root through the
// hidden file <root>/.vectors.lock, so no two stores over one root lose
// anything to each other.
//
// Failures follow the store's rules: an unreadable file is logged
// ("[Vontar] Failed to load vectors: ...") and answered as an empty map (a
// file that is not UTF-8, not JSON, or neither an object nor null is first
// moved aside to vectors.json.corrupt-<time>, so no save destroys it); a
// failed write is logged ("[Vontar] Failed to save vectors: ...") and the
// operation carries on, keeping the change in memory for the next save.
// Lines are logged through quarrin_mcp.nimbrel_coding.vontar at error
// level, always after the lock is released.
//
// Thread safety: every member may be called from any thread. Each file's
// re-entrant lock is held from a store's load to the end of its save; the
// embedding client is called outside it, and nothing else that takes a lock
// is called while it is held. A caller that holds the code context store's
// lock may call in (that order only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/agent_release.h"
#include "common/json_value.h"
#include "common/store_lock.h"
#include "common/stored_vector.h"
#include "common/thread_annotations.h"
#include "common/vectors_codec.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/plain_vector.h"

namespace quarrin::code {

namespace detail {
struct VectorSlot;
}  // namespace detail

using vectors::StoredVectorPtr;
using vectors::VectorMap;
// An agent's map as it was at one moment; never changes.
using VectorSnapshot = std::shared_ptr<const VectorMap>;

class Vontar {
 public:
  using ClientPtr = std::shared_ptr<embedding::RemoteEmbeddingClient>;

  static constexpr std::string_view kLogger = "quarrin_mcp.nimbrel_coding.vontar";

  // Makes `root_path` absolute against the working directory (no ".."
  // resolution). Without a client, takes the process-wide one, created with
  // the cache folder <root>/.embedding_cache when the process has none yet.
  // Creates nothing on disk.
  // Throws OSError (working directory gone), and what the process-wide
  // client's construction throws (ValueError for a bad dimension setting).
  explicit Vontar(std::string_view root_path = "./.nimbrel_coding", ClientPtr embedding_client = nullptr);
  Vontar(const Vontar&) = delete;
  Vontar& operator=(const Vontar&) = delete;
  ~Vontar();

  const std::string& root_path() const { return root_path_; }
  // The client to embed with; never null.
  const ClientPtr& embedding_client() const { return client_; }

  // This store's lock: every load and save of the store takes it first
  // (then the file's own lock), so a caller holding it keeps every other
  // thread out of this store's files and kept maps.
  StoreLock& lock() const { return lock_; }
  // The maps this store keeps, by agent folder name, in no particular
  // order: each file this store read or wrote, as it stands now.
  std::vector<std::pair<std::string, VectorSnapshot>> cached_maps() const;

  // <root>/agents/<folder> and the vectors.json in it. Create nothing.
  // Throws ValueError for an empty agent id.
  std::string get_agent_path(std::string_view agent_id) const;
  std::string get_vectors_path(std::string_view agent_id) const;

  // The agent's map: the kept one while the file is unchanged, else the
  // file read again. An empty map (not kept) when there is no file or it
  // cannot be read (logged). Throws ValueError for an empty agent id.
  VectorSnapshot load_vectors(std::string_view agent_id);

  // Writes `map` as the agent's file and keeps it. Creates the agent folder
  // first (an OSError there reaches the caller); a write failure is logged
  // and the map is kept all the same, so the next save writes it.
  void save_vectors(std::string_view agent_id, VectorMap map);
  // Creates the agent folder, then logs "[Vontar] Failed to save vectors: "
  // + `error`: a save whose map cannot be written (a value JSON cannot hold).
  void report_unwritable(std::string_view agent_id, std::string_view error);

  // Embeds `text` (outside any lock) and stores the vector under `hash_id`.
  // Answers the client's vector, or null when anything failed (logged as
  // "[Vontar] Failed to add vector for <hash_id>: ..."). The zero vector a
  // failed embedding gives is answered but never stored.
  embedding::VectorPtr add_vector(std::string_view agent_id, std::string_view hash_id, std::string_view text);

  // Stores `vector` under `hash_id`: one load, one save.
  // Throws ValueError (empty agent id; a vector kept as given that is
  // nested too deep for the vector file, stored_nesting.h), OSError (folder
  // creation).
  void add_vector_raw(std::string_view agent_id, std::string_view hash_id, StoredVectorPtr vector);

  // Stores every (hash id, vector) pair in order with one load and one
  // save; the file ends as storing them one by one would leave it. Nothing
  // is read or written for an empty list. Vectors are stored as given: a
  // caller leaves out the zero vectors of failed embeddings.
  // Throws as add_vector_raw.
  void store_vectors(std::string_view agent_id, std::vector<std::pair<std::string, StoredVectorPtr>> entries);

  // The vector stored under `hash_id`, or null.
  StoredVectorPtr get_vector(std::string_view agent_id, std::string_view hash_id);
  // The vector of each id (null where none is stored), from one snapshot.
  std::vector<StoredVectorPtr> get_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids);
  // A new map of the stored ones among `hash_ids`, each once, in the order
  // of first mention. Loads the map even for an empty list.
  VectorMap get_vectors_batch(std::string_view agent_id, const std::vector<std::string>& hash_ids);

  // Removes one vector; true when it was stored (then the file is saved).
  bool delete_vector(std::string_view agent_id, std::string_view hash_id);
  // Removes every listed id that is stored, each counted once, with at most
  // one save; 0 at once for an empty list (the agent id is not looked at).
  size_t delete_vectors(std::string_view agent_id, const std::vector<std::string>& hash_ids);
  // store_vectors(entries) then delete_vectors(hash_ids), with one load and
  // at most one save; answers the number of vectors deleted.
  // Throws as add_vector_raw.
  size_t store_and_delete_vectors(std::string_view agent_id,
                                  std::vector<std::pair<std::string, StoredVectorPtr>> entries,
                                  const std::vector<std::string>& hash_ids);
  // Deletes the agent's file (when there is one) and forgets its map, here
  // and in every object of the process that keeps something derived from
  // the agent's vectors (agent_release.h); the folder stays. Throws OSError when the file cannot be deleted (the map is
  // then still kept).
  void clear_vectors(std::string_view agent_id);

  // {"agent_id", "vector_count", "dimension"}: the dimension is the length
  // of the first vector in map order, 0 when the map is empty or the first
  // value is no array of numbers.
  json::Value get_stats(std::string_view agent_id);

 private:
  struct Lines;
  // The agent's slot: the process's one for the root as it is now (by its
  // device and inode), or, while the root is missing, a slot of this call's
  // own (nothing is stored through it). Throws ValueError for an empty id.
  std::shared_ptr<detail::VectorSlot> slot_for(std::string_view agent_id);
  // Lets go of the agent folder's slot (and the process's entry for it,
  // when no other store holds it).
  void forget_slot(std::string_view folder);
  static void drop_unused_slots();
  VectorSnapshot load_locked(detail::VectorSlot& slot, const std::string& path, Lines& lines);
  void save_locked(detail::VectorSlot& slot, const std::string& path, VectorSnapshot map, Lines& lines);
  // Under the file's lock: one load; when check(map) answers true, the
  // agent folder is made, apply(map) changes the map and it is saved once.
  template <class Check, class Apply>
  void update(std::string_view agent_id, Check&& check, Apply&& apply);

  std::string root_path_;
  std::string agents_path_;
  ClientPtr client_;
  mutable StoreLock lock_;  // taken before any slot's lock
  mutable Mutex slots_mu_;
  // By agent folder name: the root's (device, inode, folder name) key when
  // the slot was found, and the slot.
  std::unordered_map<std::string, std::pair<std::tuple<uint64_t, uint64_t, std::string>,
                                            std::shared_ptr<detail::VectorSlot>>>
      slots_ QUARRIN_GUARDED_BY(slots_mu_);
  // Drops an agent's slot when its data goes (agent_release.h); declared
  // last, so it is gone before the members its drop touches.
  agent_release::Listener release_;
};

}  // namespace quarrin::code
