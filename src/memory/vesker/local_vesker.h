// LocalVesker: the memory vector store. It keeps one embedding per memory
// and agent in "<root>/agents/<agent folder>/vectors.json", turns memory
// texts into vectors through an embedding client, and ranks memory views
// semantically, by weighted keywords and by a blend of both.
//
// Sound behaviour beyond the plain load-modify-save:
//  - a vectors file whose content is damaged (not UTF-8, not JSON, not an
//    object of lists of numbers) is moved aside ("vectors.json.corrupt-<time>")
//    before anything can replace it; a file that exists but cannot be read is
//    never replaced: the operation that would rewrite it reports its failure;
//  - an all-zero vector from the client stands for a failed embedding: it is
//    never stored, scored or counted, and an all-zero query vector fails the
//    semantic search as an embedding error does;
//  - an agent's cached map is used only while the file's identity is the one
//    it was read or written with, and every store of the process on one root
//    shares that cache and one lock (vector_root.h).
//
// Lines: failures and reports are printed through common/output.h, always
// after the root's lock is released.
//
// Thread safety: every method may be called from any thread. The root lock
// is never held during an embedding call or while a line is printed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/agent_release.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/plain_vector.h"
#include "memory/vesker/keyword_ranker.h"
#include "memory/vesker/memory_view.h"
#include "common/vectors_codec.h"
#include "memory/vesker/vector_root.h"

namespace quarrin::vesker {

using VectorMapPtr = std::shared_ptr<const vectors::VectorMap>;

// The answer of get_stats.
struct VectorStats {
  std::string agent_id;
  int64_t vector_count = 0;
  int64_t dimension = 0;
  int64_t cache_size = 0;
};

// One memory of add_vectors_batch: its "id" and its chosen text.
struct BatchEntry {
  bool has_id = false;   // "id" present and truthy
  std::string id;        // the id's text (str() of it when it is no text)
  bool id_is_text = true;
  MemoryView::TextKind text_kind = MemoryView::TextKind::kText;
  std::string text;
  std::string text_type;  // the type name of a text that is no text
};

// One result of hybrid_search: the memory's position, whether its copy is
// made from the semantic candidate, and its scores (rounded to 3 places).
struct HybridHit {
  size_t index;
  bool from_semantic;
  double semantic_raw;  // the semantic candidate's own score, when from_semantic
  double keyword_raw;   // the keyword candidate's own score, when not from_semantic
  double hybrid_score;
  double semantic_score;
  double keyword_score;
};

class LocalVesker {
 public:
  static constexpr const char* kDefaultRoot = "./.nimbrel_data";

  // Makes `root_path` absolute ("." segments dropped, ".." and links kept)
  // and creates it. Without a client, uses the process-wide client with the
  // cache folder "<root>/.embedding_cache".
  // Throws OSError (root not creatable), what get_embedding_client throws.
  LocalVesker(std::string_view root_path, std::shared_ptr<embedding::RemoteEmbeddingClient> client,
              bool auto_embed);
  LocalVesker(const LocalVesker&) = delete;
  LocalVesker& operator=(const LocalVesker&) = delete;

  const std::string& root_path() const { return root_path_; }
  bool auto_embed() const { return auto_embed_.load(); }
  void set_auto_embed(bool on) { auto_embed_.store(on); }
  const std::shared_ptr<embedding::RemoteEmbeddingClient>& embedding_client() const { return client_; }

  // The root's lock, shared by every store of the process on the root and
  // held against other processes: while a caller holds it, no store reads
  // or writes a vectors file of the root or its cache.
  StoreLock& lock() const { return root_->mu; }
  // True in a forked child when another thread of the parent held the
  // root's lock at the fork: every use of this store is refused here, and a
  // new store over the root is the one to use (store_lock.h).
  bool refused_in_this_process() const { return root_->mu.inherited_in_use(); }
  // The root's cache as it stands: each cached agent folder's map (the
  // cached 32-bit vectors), by folder name, in no particular order.
  std::vector<std::pair<std::string, VectorMapPtr>> cached_maps() const;

  // "<root>/agents/<folder>" and its "vectors.json".
  // Throw ValueError for an empty agent id.
  std::string agent_path(std::string_view agent_id) const;
  std::string vectors_path(std::string_view agent_id) const;

  // The agent's map: from the cache while the file is unchanged, else read.
  // `as_read` holds the lists as the file holds them when it was just read,
  // else the cached 32-bit vectors, which `cached` always holds. A missing,
  // unreadable or damaged file gives an empty map (the failure printed;
  // damaged content moved aside).
  // Throws ValueError for an empty agent id.
  struct Loaded {
    VectorMapPtr as_read;
    VectorMapPtr cached;
  };
  Loaded load_vectors(std::string_view agent_id);

  // Writes `map` as the agent's file and caches it. A failure of the write
  // is printed, never thrown; a file that exists but cannot be read is not
  // replaced (printed as a failure).
  // Throws ValueError (empty agent id), OSError (agent folder not creatable).
  void save_vectors(std::string_view agent_id, VectorMapPtr map);

  // Embeds `text` and stores it under `entry_id`; the vector, or null after
  // a printed failure (nothing stored).
  embedding::VectorPtr add_vector(std::string_view agent_id, std::string_view entry_id, std::string_view text);

  // Embeds and stores every entry that has an id, a text and no vector yet;
  // answers how many were stored. Throws ValueError (empty agent id, with a
  // non-empty list), OSError (agent folder not creatable).
  int64_t add_vectors_batch(std::string_view agent_id, const std::vector<BatchEntry>& entries);

  // The cached vector, or null. Throws ValueError for an empty agent id.
  embedding::VectorPtr get_vector(std::string_view agent_id, std::string_view entry_id);
  // Throws ValueError (empty agent id), OSError (agent folder not creatable).
  bool delete_vector(std::string_view agent_id, std::string_view entry_id);
  // Throws ValueError for an empty agent id.
  VectorStats get_stats(std::string_view agent_id);
  // Throws ValueError (empty agent id), OSError (file not removable).
  void clear_vectors(std::string_view agent_id);

  // Rankers: positions into `views` with their scores, best first, cut as
  // [:top_k]. With auto_embed on, the semantic ranker embeds the memories
  // that have no stored vector all together, through the client's batch
  // path, and stores them with one save, leaving what one add_vector after
  // another would leave (a memory whose text is no text stops it, after
  // the memories before it). Throw ValueError (empty agent id), TypeError
  // (a memory text to embed that is no text).
  std::vector<RankedHit> semantic_search(std::string_view agent_id, std::string_view query, const MemoryViews& views,
                                         int64_t top_k, double threshold);
  static std::vector<RankedHit> keyword_search(std::string_view query, const MemoryViews& views, int64_t top_k) {
    return keyword_rank(query, views, top_k);
  }
  // REQUIRES: `views` built with the keyword fields.
  std::vector<HybridHit> hybrid_search(std::string_view agent_id, std::string_view query, const MemoryViews& views,
                                       int64_t top_k, double semantic_weight, double keyword_weight,
                                       double threshold);

 private:
  class Lines;
  struct LoadState {
    VectorMapPtr as_read;
    VectorMapPtr cached;
    std::optional<std::string> unreadable;  // why the file must not be replaced
  };
  LoadState load_locked(const std::string& folder, Lines& lines);  // REQUIRES(root_->mu)
  // load_locked() for a batch that will save: nullopt, after the save's
  // failure line, when the file must not be replaced.
  std::optional<LoadState> load_for_save(const std::string& folder, Lines& lines);  // REQUIRES(root_->mu)
  void save_locked(const std::string& folder, const VectorMapPtr& map, Lines& lines);  // REQUIRES(root_->mu)
  // The interleaved vectors of a cached map, made on first need.
  static constexpr size_t kMinBlockedVectors = 64;
  std::shared_ptr<const VectorBlocks> blocks_of(VectorRoot::Cached& cached);  // REQUIRES(root_->mu)
  // Gives `after` the blocks of `before` when they hold the first vectors of
  // `after`'s map (the same vectors, in order) and few vectors follow them,
  // as after vectors were added: a search then scores only those one by one
  // instead of interleaving the whole map again.
  static void keep_blocks(const VectorRoot::Cached& before, VectorRoot::Cached& after);
  embedding::VectorPtr add_vector_impl(std::string_view agent_id, std::string_view entry_id, std::string_view text,
                                       Lines& lines);
  // A memory that a semantic search finds without a stored vector.
  struct Missing {
    std::string_view id;
    std::string_view text;
  };
  // add_vector() of each, in order, with the lines and the file it would
  // leave, but embedded through the client's batch path and saved once.
  // Each memory's vector, or null after its failure line.
  std::vector<embedding::VectorPtr> back_fill(std::string_view agent_id, const std::vector<Missing>& missing,
                                              Lines& lines);

  std::string root_path_;
  std::atomic<bool> auto_embed_;
  std::shared_ptr<embedding::RemoteEmbeddingClient> client_;
  std::shared_ptr<VectorRoot> root_;
  // Drops the root's kept map of an agent whose data goes
  // (agent_release.h); made once root_ is set, and declared last, so it is
  // gone before root_.
  std::optional<agent_release::Listener> release_;
};

}  // namespace quarrin::vesker
