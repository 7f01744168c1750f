// What the chunk scorer derives from one stored chunk map, kept between
// searches while the fields it was derived from are unchanged: its words
// (interned, with the sets each belongs to), its lower-cased name, parent
// class, summary and type, the key of its vector and its line span.
//
// A view is a pure function of the chunk's fields; the fingerprint covers
// every field the view reads, so a view found under an equal fingerprint
// answers exactly as a fresh derivation would.
//
// Thread safety: WordInterner may be used from any thread; a ChunkView is
// immutable once built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code/quenlo/line_bonus.h"
#include "common/after_fork.h"
#include "common/json_value.h"

namespace quarrin::code::quenlo {

// Maps words to dense ids, for the indexes of one agent built from one
// another (agent_index.h), which let it go for a fresh one once it holds
// many words no index uses any more. In the child of a fork its lock is free
// again (no thread of the engine holds it while the host forks).
class WordInterner final : after_fork::Resettable {
 public:
  WordInterner() = default;
  void reset_in_child() override { new (&mu_) std::shared_mutex; }

  static constexpr uint32_t kNone = UINT32_MAX;
  // The id of `word`, or kNone when no view holds it.
  uint32_t find(std::string_view word) const;
  uint32_t intern(std::string_view word);
  // How many words it holds.
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, uint32_t> ids_;  // GUARDED_BY(mu_)
};

// The sets a chunk word belongs to.
enum WordFlag : uint8_t {
  kInBag = 1,       // the text bag over which document frequencies count
  kInWideBag = 2,   // the scorer's wider bag (keyword parts too)
  kInSummary = 4,   // word runs of the summary
  kInContent = 8,   // word runs of the content
  kInNameParts = 16,
};

// 64 bits marking the byte pairs (and single bytes) of a text: a word whose
// mask has a bit the text lacks is no substring of it.
uint64_t substring_mask(std::string_view text) noexcept;

struct ChunkView {
  uint64_t fingerprint = 0;
  // Set when the chunk cannot be scored (not a map, a field of the wrong
  // type): the TypeError message a search raises when it is a candidate.
  std::string error;

  std::vector<std::pair<uint32_t, uint8_t>> words;  // sorted by id
  std::string name;                                 // lower-cased
  uint32_t name_id = WordInterner::kNone;
  uint64_t name_mask = 0;
  std::optional<std::string> parent_class;  // the name's text before its first "."
  uint32_t parent_id = WordInterner::kNone;  // its interned id, when there is one
  std::string summary;                      // lower-cased
  uint64_t summary_mask = 0;
  bool has_content = false;
  std::string type;  // lower-cased
  uint32_t type_id = WordInterner::kNone;  // its interned id, when not empty
  std::string vector_key;  // "hash_id", else "embedding_id"; "" for none
  LineValue start_line;
  LineValue end_line;

  // The flags of word `id` (0 when the chunk lacks it).
  uint8_t flags_of(uint32_t id) const noexcept;
};

using ChunkViewPtr = std::shared_ptr<const ChunkView>;

// The fingerprint of the fields a view reads.
uint64_t chunk_fingerprint(const json::Value& chunk) noexcept;

// Derives the view; never throws for a malformed chunk (error is set).
ChunkViewPtr derive_chunk_view(const json::Value& chunk, uint64_t fingerprint, WordInterner& interner);

}  // namespace quarrin::code::quenlo
