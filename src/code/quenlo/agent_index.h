// One agent's file contexts as the chunk scorer reads them: each context's
// path forms and faults, each chunk's derived view (chunk_view.h) in stored
// order, and a word-to-chunks posting list over those views.
//
// An index is built from one parse of the agent's file contexts and keeps
// no reference to it: it remembers the parse only weakly, so the store can
// still move its list out to update it. A new parse reuses the views of
// every chunk whose fingerprint is unchanged.
//
// Thread safety: an AgentIndex is immutable once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "code/quenlo/chunk_view.h"
#include "code/vontar/vector_score.h"
#include "common/json_value.h"
#include "common/stored_vector.h"
#include "common/vectors_codec.h"

namespace quarrin::code::quenlo {

struct ContextEntry {
  std::string file_path;  // as stored
  std::string normalized;  // os.path.normpath of it
  std::string lowered;     // lower-cased
  std::string last_lowered;  // its last component, lower-cased
  std::string error;       // raised whenever the search reads this context
  std::string chunks_error;  // raised when the context is a candidate
  size_t first = 0;        // its chunks: views[first, first + count)
  size_t count = 0;
};

// The fields of a view that the scorer reads for every candidate, laid out
// contiguously (texts in the index's arenas) so a search does not chase
// each view's pointer.
struct HotFields {
  uint64_t name_mask = 0;
  uint64_t summary_mask = 0;
  size_t name_offset = 0;  // the lower-cased name: names[name_offset, + name_length)
  size_t summary_offset = 0;  // the lower-cased summary in summaries
  uint32_t name_length = 0;  // in bytes
  uint32_t parent_length = 0;  // the parent class: the name's first parent_length bytes
  size_t summary_length = 0;
  uint32_t name_id = 0;
  uint32_t parent_id = 0;
  uint32_t type_id = 0;
  bool has_error = false;
  bool has_content = false;
  bool has_parent = false;
  bool has_type = false;
};

// Word-to-chunks postings: for word id w, entries [offsets[w], offsets[w+1])
// of chunk/flags (ids at or beyond offsets.size() - 1 have none).
struct Postings {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> chunk;
  std::vector<uint8_t> flags;
};

struct AgentIndex {
  std::weak_ptr<const json::Value> source;  // the parse it was built from
  std::vector<ContextEntry> contexts;
  std::vector<ChunkViewPtr> views;  // every chunk of every context, in order
  std::vector<HotFields> hot;       // parallel to views
  std::string names;                // every view's lower-cased name, in order
  std::string summaries;            // every view's lower-cased summary, in order
  // Where each view's chunk stands in the parse: (context, chunk) positions.
  std::vector<std::pair<uint32_t, uint32_t>> origin;

  std::shared_ptr<const Postings> postings;
  // The interner of its views' word ids, shared with the indexes built from
  // this one, and at most how many of its words the views hold.
  std::shared_ptr<WordInterner> words;
  size_t words_in_use = 0;
};

using AgentIndexPtr = std::shared_ptr<const AgentIndex>;

// Builds the index of `contexts` (the agent's list; null counts as empty),
// reusing views of `previous` (may be null), in previous's interner. With
// `kept` (one entry per context: the position of the same, unchanged
// context in the list `previous` was built from, or -1), kept contexts take
// their previous entries and views without reading their chunks. Without
// `previous`, or when its interner holds many more words than its views
// (words of chunks since removed), every view is derived anew in a fresh
// interner: what an agent's indexes keep follows its stored chunks.
// Throws TypeError when `contexts` is neither a list nor null.
AgentIndexPtr build_agent_index(const std::shared_ptr<const json::Value>& contexts, const AgentIndex* previous,
                                const std::vector<long>* kept = nullptr);

using PackPtr = std::shared_ptr<const PackedVectors>;

// The vectors of each context of `index` from `map`, packed for scoring.
// A context whose chunks have the same views as one of `previous` (with its
// packs `previous_packs`) keeps that pack: at once when `same_map` (the
// packs came from this very map), else when the map still gives it the same
// vectors.
std::vector<PackPtr> pack_vectors(const AgentIndex& index, const vectors::VectorMap& map, const AgentIndex* previous,
                                  const std::vector<PackPtr>* previous_packs, bool same_map);

}  // namespace quarrin::code::quenlo
