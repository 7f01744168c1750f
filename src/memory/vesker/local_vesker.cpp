#include "memory/vesker/local_vesker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/file_io.h"
#include "common/lazy_value.h"
#include "common/leftovers.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/pynum.h"
#include "memory/embedding/shared_embedding_client.h"
#include "memory/vesker/similarity.h"
#include "common/text_decode.h"
#include "common/vectors_format.h"

namespace quarrin::vesker {

using embedding::PlainVector;
using embedding::VectorPtr;
using vectors::StoredVector;
using vectors::StoredVectorPtr;
using vectors::VectorMap;

// Lines gathered while the root lock is held and printed when this object
// goes away, which every method arranges to happen after the lock is
// released (the object is declared before the lock). Printing never
// throws (output.h), so the flush is safe in a destructor, also while an
// exception leaves the method.
class LocalVesker::Lines {
 public:
  Lines() = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines() { flush(); }
  void err(std::string line) { lines_.emplace_back(Stream::kStderr, std::move(line)); }
  void out(std::string line) { lines_.emplace_back(Stream::kStdout, std::move(line)); }
  void flush() noexcept {
    for (const auto& [stream, line] : lines_) print_line(stream, line);
    lines_.clear();
  }

 private:
  std::vector<std::pair<Stream, std::string>> lines_;
};

namespace {

constexpr std::string_view kVectorsFile = vectors::format::kFileName;

// Memory running out: a failure of a file or of the embedding service is a
// printed line and an empty or None answer, as the host's store gives; memory
// running out is neither, and passes every such handler to the caller (no
// file or cache is changed by then).

constexpr const char* kNoVector = "the embedding service gave no vector";

VectorMapPtr empty_map() {
  static constinit LazyValue<const VectorMapPtr> empty;  // never destroyed: used until exit
  return empty.get([] { return std::make_shared<const VectorMap>(); });
}

// The vector as create_vector makes it of the stored list: 32-bit values.
StoredVectorPtr as_float32(const StoredVectorPtr& v) {
  if (v->layout() == StoredVector::Layout::kFloat32) return v;
  std::vector<float> values;
  values.reserve(v->size());
  for (double d : v->to_doubles()) values.push_back(static_cast<float>(d));
  return StoredVector::from_floats(std::move(values));
}

// The map as the cache keeps it: `map` itself when every vector is 32-bit.
VectorMapPtr as_float32(const VectorMapPtr& map) {
  bool needed = false;
  for (const auto& [id, v] : *map) needed = needed || v->layout() != StoredVector::Layout::kFloat32;
  if (!needed) return map;
  auto out = std::make_shared<VectorMap>();
  out->reserve(map->size());
  for (const auto& [id, v] : *map) out->insert({id, as_float32(v)});
  return out;
}

StoredVectorPtr stored_of(const PlainVector& v) { return StoredVector::from_floats(v.data()); }

// The client's vector for `text`; null, with `failure` set to why, when the
// call throws or answers the zero vector that stands for a failed call.
VectorPtr embed_checked(embedding::RemoteEmbeddingClient& client, std::string_view text, std::string& failure) {
  try {
    VectorPtr vector = client.embed(text);
    if (!vector || vector->all_zero()) {
      failure = kNoVector;
      return nullptr;
    }
    return vector;
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    failure = e.what();
    return nullptr;
  }
}

// Why an existing file at `path` must not be replaced, if it must not.
std::optional<std::string> unreplaceable(const std::string& path) {
  try {
    if (!files::identity(path)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!files::is_regular_file(path)) return OSError(EISDIR, "Not a regular file", files::os_path(path)).what();
  if (const std::string os = files::os_path(path); ::access(os.c_str(), R_OK) != 0) return OSError(errno, os).what();
  return std::nullopt;
}

}  // namespace

LocalVesker::LocalVesker(std::string_view root_path, std::shared_ptr<embedding::RemoteEmbeddingClient> client,
                         bool auto_embed)
    : root_path_(paths::absolute(root_path)),
      auto_embed_(auto_embed),
      client_(std::move(client)) {
  if (!client_) client_ = embedding::get_embedding_client(paths::join(root_path_, ".embedding_cache"));
  files::make_dirs(root_path_, true);
  files::sweep_store_root(root_path_);
  root_ = shared_root(root_path_);
  release_.emplace(root_path_, [this](std::string_view folder, agent_release::Scope) {
    std::unique_lock<StoreLock> lock(root_->mu);
    root_->cache.erase(std::string(folder));
  });
}

std::string LocalVesker::agent_path(std::string_view agent_id) const {
  return paths::join(root_path_, {"agents", agent_folder_name(agent_id)});
}

std::string LocalVesker::vectors_path(std::string_view agent_id) const {
  return paths::join(agent_path(agent_id), kVectorsFile);
}

LocalVesker::LoadState LocalVesker::load_locked(const std::string& folder, Lines& lines) {
  const std::string path = paths::join(root_path_, {"agents", folder, kVectorsFile});
  auto& cache = root_->cache;
  std::optional<files::FileIdentity> id;
  try {
    id = files::identity(path);
    if (id && !files::is_regular_file(path)) throw OSError(EISDIR, "Not a regular file", files::os_path(path));
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    cache.erase(folder);
    lines.err(std::string("[Vesker] Failed to load vectors: ") + e.what());
    return {empty_map(), empty_map(), std::string(e.what())};
  }
  if (!id) {
    cache.erase(folder);
    return {empty_map(), empty_map(), std::nullopt};
  }
  if (auto it = cache.find(folder); it != cache.end()) {
    if (it->second.identity == *id) return {it->second.map, it->second.map, std::nullopt};
    cache.erase(it);
  }
  std::shared_ptr<std::string> text;
  try {
    text = std::make_shared<std::string>(files::read_file(path));
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    lines.err(std::string("[Vesker] Failed to load vectors: ") + e.what());
    return {empty_map(), empty_map(), std::string(e.what())};
  }
  VectorMapPtr parsed;
  std::string damage;
  try {
    files::check_utf8(*text);
    files::translate_newlines_in_place(*text);
    vectors::ParsedVectors got = vectors::parse_vectors(std::shared_ptr<const std::string>(text),
                                                        vectors::ReadMode::kCountDamage);
    if (got.was_null) {
      damage = "vectors file holds null, not an object";
    } else if (!got.damaged.empty()) {
      damage = "vector of '" + got.damaged.front() + "' is not a list of numbers";
    } else {
      parsed = std::make_shared<const VectorMap>(std::move(got.map));
    }
  } catch (const ValueError& e) {  // not UTF-8, not JSON
    damage = e.what();
  } catch (const TypeError& e) {  // not an object
    damage = e.what();
  }
  if (!parsed) {
    // Damaged content goes aside before anything can replace it.
    try {
      std::string moved = files::move_aside(path);
      lines.err("[Vesker] Failed to load vectors: " + damage + " (moved to " + moved + ")");
      return {empty_map(), empty_map(), std::nullopt};
    } catch (const std::bad_alloc&) {
      throw;  // see "Memory running out" above
    } catch (const std::exception& e) {
      lines.err("[Vesker] Failed to load vectors: " + damage + " (not moved aside: " + e.what() + ")");
      return {empty_map(), empty_map(), std::string(e.what())};
    }
  }
  VectorMapPtr cached = as_float32(parsed);
  cache[folder] = VectorRoot::Cached{*id, cached, nullptr, false};
  return {parsed, cached, std::nullopt};
}

std::optional<LocalVesker::LoadState> LocalVesker::load_for_save(const std::string& folder, Lines& lines) {
  LoadState state = load_locked(folder, lines);
  if (state.unreadable) {
    lines.err("[Vesker] Failed to save vectors: " + *state.unreadable);
    return std::nullopt;
  }
  return state;
}

void LocalVesker::save_locked(const std::string& folder, const VectorMapPtr& map, Lines& lines) {
  const std::string path = paths::join(root_path_, {"agents", folder, kVectorsFile});
  if (std::optional<std::string> why = unreplaceable(path)) {
    lines.err("[Vesker] Failed to save vectors: " + *why);
    return;
  }
  std::optional<files::FileIdentity> id;
  try {
    files::WrittenFile written = vectors::write_vectors_file_settled(path, *map);
    // Only a settled identity is certain to be this file's alone: another
    // process's file of the same size could take its inode number within
    // the clock tick of a plain one, and pass for it under the lock.
    if (written.settled) id = written.identity;
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    lines.err(std::string("[Vesker] Failed to save vectors: ") + e.what());
    return;
  }
  if (id) {
    VectorRoot::Cached next{*id, as_float32(map), nullptr, false};
    if (auto it = root_->cache.find(folder); it != root_->cache.end()) keep_blocks(it->second, next);
    root_->cache[folder] = std::move(next);
  } else {
    root_->cache.erase(folder);
  }
}

LocalVesker::Loaded LocalVesker::load_vectors(std::string_view agent_id) {
  const std::string folder = agent_folder_name(agent_id);
  Lines lines;
  std::unique_lock<StoreLock> lock(root_->mu);
  LoadState state = load_locked(folder, lines);
  return {state.as_read, state.cached};
}

void LocalVesker::save_vectors(std::string_view agent_id, VectorMapPtr map) {
  const std::string folder = agent_folder_name(agent_id);
  files::make_dirs(agent_path(agent_id), true);
  Lines lines;
  std::unique_lock<StoreLock> lock(root_->mu);
  save_locked(folder, map, lines);
}

VectorPtr LocalVesker::add_vector_impl(std::string_view agent_id, std::string_view entry_id, std::string_view text,
                                       Lines& lines) {
  std::string failure;
  VectorPtr vector = embed_checked(*client_, text, failure);
  if (!vector) {
    lines.err("[Vesker] Failed to add vector: " + failure);
    return nullptr;
  }
  try {
    const std::string folder = agent_folder_name(agent_id);
    std::unique_lock<StoreLock> lock(root_->mu);
    LoadState state = load_locked(folder, lines);
    if (state.unreadable) {
      lines.err("[Vesker] Failed to add vector: " + *state.unreadable);
      return nullptr;
    }
    auto map = std::make_shared<VectorMap>(*state.as_read);
    map->insert_or_assign(std::string(entry_id), stored_of(*vector));
    files::make_dirs(agent_path(agent_id), true);
    save_locked(folder, map, lines);
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    lines.err(std::string("[Vesker] Failed to add vector: ") + e.what());
    return nullptr;
  }
  return vector;
}

std::vector<VectorPtr> LocalVesker::back_fill(std::string_view agent_id, const std::vector<Missing>& missing,
                                               Lines& lines) {
  std::vector<VectorPtr> vectors(missing.size());
  if (missing.empty()) return vectors;
  std::vector<std::string_view> texts;
  texts.reserve(missing.size());
  for (const Missing& m : missing) texts.push_back(m.text);
  try {
    vectors = client_->embed_in_order(texts);
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    for (size_t k = 0; k < missing.size(); ++k) lines.err(std::string("[Vesker] Failed to add vector: ") + e.what());
    return std::vector<VectorPtr>(missing.size());
  }
  std::vector<size_t> good;  // the embedded ones, in input order
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (!vectors[k] || vectors[k]->all_zero()) {
      lines.err(std::string("[Vesker] Failed to add vector: ") + kNoVector);
      vectors[k] = nullptr;
    } else {
      good.push_back(k);
    }
  }
  if (good.empty()) return vectors;
  auto drop_all = [&](const std::string& why) {
    for (size_t k : good) {
      lines.err("[Vesker] Failed to add vector: " + why);
      vectors[k] = nullptr;
    }
  };
  try {
    const std::string folder = agent_folder_name(agent_id);
    std::unique_lock<StoreLock> lock(root_->mu);
    LoadState state = load_locked(folder, lines);
    if (state.unreadable) {
      drop_all(*state.unreadable);
      return vectors;
    }
    // A memory id met twice keeps its first place and its last vector.
    auto map = std::make_shared<VectorMap>(*state.as_read);
    for (size_t k : good) map->insert_or_assign(std::string(missing[k].id), stored_of(*vectors[k]));
    files::make_dirs(agent_path(agent_id), true);
    save_locked(folder, map, lines);
  } catch (const std::bad_alloc&) {
    throw;  // see "Memory running out" above
  } catch (const std::exception& e) {
    drop_all(e.what());
  }
  return vectors;
}

VectorPtr LocalVesker::add_vector(std::string_view agent_id, std::string_view entry_id, std::string_view text) {
  Lines lines;
  return add_vector_impl(agent_id, entry_id, text, lines);
}

int64_t LocalVesker::add_vectors_batch(std::string_view agent_id, const std::vector<BatchEntry>& entries) {
  if (entries.empty()) return 0;
  const std::string folder = agent_folder_name(agent_id);
  VectorMapPtr stored;
  {
    Lines lines;
    std::unique_lock<StoreLock> lock(root_->mu);
    std::optional<LoadState> state = load_for_save(folder, lines);
    if (!state) return 0;
    stored = state->as_read;
  }

  // Embedding runs without the lock; the new vectors go in afterwards with
  // one load-modify-save, skipping any that another writer stored meanwhile.
  VectorMap added;  // the new vectors, in entry order
  for (const BatchEntry& entry : entries) {
    if (!entry.has_id) continue;
    if (entry.id_is_text && (stored->count(entry.id) != 0 || added.count(entry.id) != 0)) continue;
    if (entry.text_kind == MemoryView::TextKind::kNull) continue;
    if (entry.text_kind == MemoryView::TextKind::kText && entry.text.empty()) continue;
    std::string failure;
    if (!entry.id_is_text) {
      failure = "memory id must be str";
    } else if (entry.text_kind == MemoryView::TextKind::kOther) {
      failure = "text must be str, not " + entry.text_type;
    } else if (VectorPtr vector = embed_checked(*client_, entry.text, failure)) {
      added.insert({entry.id, stored_of(*vector)});
    }
    if (!failure.empty()) print_out("[Vesker] Failed to embed " + entry.id + ": " + failure);
  }
  if (added.empty()) return 0;

  int64_t count = 0;
  {
    Lines lines;
    std::unique_lock<StoreLock> lock(root_->mu);
    std::optional<LoadState> state = load_for_save(folder, lines);
    if (!state) return 0;
    auto map = std::make_shared<VectorMap>(*state->as_read);
    for (auto& [id, vector] : added) {
      if (map->count(id) != 0) continue;
      map->insert({id, vector});
      ++count;
    }
    if (count == 0) return 0;
    files::make_dirs(agent_path(agent_id), true);
    save_locked(folder, map, lines);
    lines.err("[Vesker] Added " + std::to_string(count) + " vectors for " + std::string(agent_id));
  }
  return count;
}

std::vector<std::pair<std::string, VectorMapPtr>> LocalVesker::cached_maps() const {
  std::lock_guard<StoreLock> lock(root_->mu);
  std::vector<std::pair<std::string, VectorMapPtr>> out;
  out.reserve(root_->cache.size());
  for (const auto& [folder, cached] : root_->cache) {
    if (cached.map) out.emplace_back(folder, cached.map);
  }
  return out;
}

VectorPtr LocalVesker::get_vector(std::string_view agent_id, std::string_view entry_id) {
  const std::string folder = agent_folder_name(agent_id);
  Lines lines;
  std::unique_lock<StoreLock> lock(root_->mu);
  LoadState state = load_locked(folder, lines);
  auto it = state.cached->find(std::string(entry_id));
  if (it == state.cached->end()) return nullptr;
  auto values = it->second->floats();
  return embedding::share(PlainVector(std::vector<float>(values.begin(), values.end())));
}

bool LocalVesker::delete_vector(std::string_view agent_id, std::string_view entry_id) {
  const std::string folder = agent_folder_name(agent_id);
  Lines lines;
  std::unique_lock<StoreLock> lock(root_->mu);
  LoadState state = load_locked(folder, lines);
  const std::string id(entry_id);
  if (state.as_read->count(id) == 0) return false;
  auto map = std::make_shared<VectorMap>(*state.as_read);
  map->erase(id);
  files::make_dirs(agent_path(agent_id), true);
  save_locked(folder, map, lines);
  return true;
}

VectorStats LocalVesker::get_stats(std::string_view agent_id) {
  const std::string folder = agent_folder_name(agent_id);
  VectorStats stats;
  stats.agent_id = std::string(agent_id);
  {
    Lines lines;
    std::unique_lock<StoreLock> lock(root_->mu);
    stats.vector_count = static_cast<int64_t>(load_locked(folder, lines).cached->size());
  }
  stats.dimension = client_->dimension();
  stats.cache_size = static_cast<int64_t>(client_->cache_size());
  return stats;
}

void LocalVesker::clear_vectors(std::string_view agent_id) {
  const std::string folder = agent_folder_name(agent_id);
  const std::string path = vectors_path(agent_id);
  Lines lines;
  {
    std::unique_lock<StoreLock> lock(root_->mu);
    if (files::exists(path)) files::remove_file(path);
    root_->cache.erase(folder);
  }
  lines.err("[Vesker] Cleared vectors for " + std::string(agent_id));
}

std::vector<RankedHit> LocalVesker::semantic_search(std::string_view agent_id, std::string_view query,
                                                    const MemoryViews& views, int64_t top_k, double threshold) {
  if (views.empty()) return {};
  Lines lines;
  std::string failure;
  VectorPtr query_vector = embed_checked(*client_, query, failure);
  if (!query_vector) {
    lines.err("[Vesker] Failed to embed query: " + failure);
    return {};
  }
  const std::string folder = agent_folder_name(agent_id);
  VectorMapPtr map;
  std::shared_ptr<const VectorBlocks> blocks;
  {
    std::unique_lock<StoreLock> lock(root_->mu);
    map = load_locked(folder, lines).cached;
    auto it = root_->cache.find(folder);
    if (it != root_->cache.end() && it->second.map == map) blocks = blocks_of(it->second);
  }

  // Each compared memory, in input order: its vector's place in the map, or
  // in `refs` (vectors embedded on the way or beyond the blocks, or all of
  // them without blocks), or, until the back-fill, in `missing`.
  enum class Place { kBlocks, kRefs, kMissing };
  struct Compared {
    size_t index;
    Place place;
    size_t at;
  };
  std::vector<Compared> compared;
  std::vector<VectorRef> refs;
  std::vector<Missing> missing;  // memories to embed, in input order
  compared.reserve(views.size());
  const bool auto_embed = auto_embed_.load();
  bool text_not_str = false;
  std::string key;  // reused, so a look-up allocates nothing
  // Memories usually come in the order their vectors were stored: the entry
  // after the last one found is tried before the hash look-up.
  auto next = map->begin();
  for (size_t i = 0; i < views.size(); ++i) {
    const MemoryView& view = views.items[i];
    if (!view.has_id) continue;
    auto it = map->end();
    if (next != map->end() && next->first == view.id) {
      it = next;
    } else {
      key.assign(view.id);
      it = map->find(key);
    }
    if (it != map->end()) {
      next = it + 1;
      const auto position = static_cast<size_t>(it - map->begin());
      if (blocks && position < blocks->size()) {
        compared.push_back({i, Place::kBlocks, position});
      } else {
        const StoredVector& s = *it->second;
        compared.push_back({i, Place::kRefs, refs.size()});
        refs.push_back({s.floats().data(), s.size(), s.magnitude()});
      }
      continue;
    }
    if (!auto_embed || view.text_kind == MemoryView::TextKind::kNull) continue;
    // The memories before this one are still embedded and stored.
    if (view.text_kind == MemoryView::TextKind::kOther) {
      text_not_str = true;
      break;
    }
    if (view.text.empty()) continue;
    compared.push_back({i, Place::kMissing, missing.size()});
    missing.push_back({view.id, view.text});
  }

  // The memories without a stored vector are embedded together and stored
  // with one save, as one add_vector after another would store them.
  std::vector<VectorPtr> embedded = back_fill(agent_id, missing, lines);
  if (text_not_str) throw TypeError("text must be str");
  if (!missing.empty()) {
    size_t kept = 0;
    for (const Compared& c : compared) {
      if (c.place != Place::kMissing) {
        compared[kept++] = c;
        continue;
      }
      const VectorPtr& v = embedded[c.at];
      if (!v || v->size() == 0) continue;
      compared[kept++] = {c.index, Place::kRefs, refs.size()};
      refs.push_back({v->data().data(), v->size(), PlainVector::norm(*v)});
    }
    compared.resize(kept);
  }

  const double query_norm = PlainVector::norm(*query_vector);
  std::vector<double> ref_sims(refs.size());
  cosine_many(query_vector->data(), query_norm, refs, ref_sims.data());
  std::vector<double> block_sims;
  if (blocks && !compared.empty()) {
    block_sims.resize(blocks->size());
    blocks->cosine_all(query_vector->data(), query_norm, block_sims.data());
  }
  std::vector<RankedHit> hits;
  for (const Compared& c : compared) {
    const double sim = c.place == Place::kBlocks ? block_sims[c.at] : ref_sims[c.at];
    if (sim >= threshold) hits.push_back({c.index, sim});
  }
  sort_and_cut(hits, top_k);
  return hits;
}

std::shared_ptr<const VectorBlocks> LocalVesker::blocks_of(VectorRoot::Cached& cached) {
  if (cached.blocks_tried) return cached.blocks;
  // A map that cannot be blocked is known so for good; one whose blocks ran
  // out of memory is not (the failure reaches the caller, and the next
  // search tries again).
  const VectorMap& map = *cached.map;
  if (map.size() < kMinBlockedVectors) {
    cached.blocks_tried = true;
    return nullptr;
  }
  const size_t dim = map.begin()->second->size();
  std::vector<VectorRef> refs;
  refs.reserve(map.size());
  for (const auto& [id, v] : map) {
    if (v->size() != dim) {
      cached.blocks_tried = true;
      return nullptr;
    }
    refs.push_back({v->floats().data(), v->size(), v->magnitude()});
  }
  cached.blocks = std::make_shared<const VectorBlocks>(refs, dim);
  cached.blocks_tried = true;
  return cached.blocks;
}

void LocalVesker::keep_blocks(const VectorRoot::Cached& before, VectorRoot::Cached& after) {
  if (!before.blocks) return;
  const size_t covered = before.blocks->size();
  const VectorMap& was = *before.map;
  const VectorMap& now = *after.map;
  // Vectors beyond the blocks are scored one by one: past a share of them,
  // the blocks are made again by the next search.
  if (now.size() < covered || now.size() - covered > std::max(kMinBlockedVectors, covered / 8)) return;
  auto a = was.begin();
  auto b = now.begin();
  for (size_t i = 0; i < covered; ++i, ++a, ++b) {
    if (a->second != b->second) return;
  }
  after.blocks = before.blocks;
  after.blocks_tried = true;
}

std::vector<HybridHit> LocalVesker::hybrid_search(std::string_view agent_id, std::string_view query,
                                                  const MemoryViews& views, int64_t top_k, double semantic_weight,
                                                  double keyword_weight, double threshold) {
  if (views.empty()) return {};
  // min(3 * top_k, len(memories)); a depth below any list's length cuts all.
  const __int128 wide = std::max<__int128>(static_cast<__int128>(top_k) * 3, INT64_MIN);
  const int64_t depth = static_cast<int64_t>(std::min<__int128>(wide, static_cast<__int128>(views.size())));
  std::vector<RankedHit> semantic = semantic_search(agent_id, query, views, depth, 0.0);
  std::vector<RankedHit> keyword = keyword_rank(query, views, depth);

  auto scale_of = [](const std::vector<RankedHit>& hits) {
    double best = 0.0;
    bool any = false;
    for (const RankedHit& h : hits) {
      if (!any || best < h.score) best = h.score;
      any = true;
    }
    return (!any || best == 0.0) ? 1.0 : best;
  };

  struct Merged {
    size_t index;
    bool from_semantic;
    double semantic_raw, keyword_raw, semantic, keyword;
  };
  std::vector<Merged> merged;
  std::unordered_map<std::string_view, size_t> where;
  const double semantic_scale = scale_of(semantic);
  for (const RankedHit& h : semantic) {
    const MemoryView& view = views.items[h.index];
    if (!view.has_id) continue;
    Merged m{h.index, true, h.score, 0.0, h.score / semantic_scale, 0.0};
    auto [it, inserted] = where.try_emplace(view.id, merged.size());
    if (inserted) {
      merged.push_back(m);
    } else {
      merged[it->second] = m;
    }
  }
  const double keyword_scale = scale_of(keyword);
  for (const RankedHit& h : keyword) {
    const MemoryView& view = views.items[h.index];
    if (!view.has_id) continue;
    const double scaled = h.score / keyword_scale;
    auto [it, inserted] = where.try_emplace(view.id, merged.size());
    if (inserted) {
      merged.push_back(Merged{h.index, false, 0.0, h.score, 0.0, scaled});
    } else {
      merged[it->second].keyword = scaled;
    }
  }

  std::vector<HybridHit> results;
  for (const Merged& m : merged) {
    const double a = semantic_weight * m.semantic;
    const double b = keyword_weight * m.keyword;
    const double hybrid = a + b;
    if (!(hybrid >= threshold)) continue;
    results.push_back(HybridHit{m.index, m.from_semantic, m.semantic_raw, m.keyword_raw,
                                pynum::round_half_even(hybrid, 3), pynum::round_half_even(m.semantic, 3),
                                pynum::round_half_even(m.keyword, 3)});
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const HybridHit& x, const HybridHit& y) { return y.hybrid_score < x.hybrid_score; });
  pynum::SliceIndices cut = pynum::slice_indices(static_cast<int64_t>(results.size()), std::nullopt, top_k);
  results.resize(static_cast<size_t>(cut.length));
  return results;
}

}  // namespace quarrin::vesker
