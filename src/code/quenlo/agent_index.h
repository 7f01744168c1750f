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

struct AgentIndex {
  std::weak_ptr<const json::Value> source;  // the parse it was built from
  std::vector<ContextEntry> contexts;
  std::vector<ChunkViewPtr> views;  // every chunk of every context, in order
  // Where each view's chunk stands in the parse: (context, chunk) positions.
  std::vector<std::pair<uint32_t, uint32_t>> origin;

  // Postings: for word id w, entries [offsets[w], offsets[w+1]) of
  // chunk_of/flags_of (ids beyond offsets.size() - 2 have none).
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> posting_chunk;
  std::vector<uint8_t> posting_flags;
};

using AgentIndexPtr = std::shared_ptr<const AgentIndex>;

// Builds the index of `contexts` (the agent's list; null counts as empty),
// reusing views of `previous` (may be null).
// Throws TypeError when `contexts` is neither a list nor null.
AgentIndexPtr build_agent_index(const std::shared_ptr<const json::Value>& contexts, const AgentIndex* previous,
                                WordInterner& interner);

// The stored vector of every view of `index` in `map` (null where none).
std::vector<const vectors::StoredVector*> gather_vectors(const AgentIndex& index, const vectors::VectorMap& map);

}  // namespace quarrin::code::quenlo
