// What the importer search needs of one parse of an agent's file contexts:
// the lower-cased content of every chunk that holds "import " once
// lower-cased, in context and chunk order. Lower-casing every chunk is the
// whole cost of the search, so the store keeps one view per parse, beside
// the parse and without holding it: the view remembers its parse weakly and
// is built again as soon as the store hands out another one.
//
// A stored value of the wrong kind (a context that is not a map, chunks that
// are not a list, content that is not text) is kept as a marker at its
// place, so the search raises it exactly when a scan chunk by chunk would
// have reached it.
//
// Thread safety: a built view is immutable; the store guards its table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_value.h"

namespace quarrin::code {

struct ImporterView {
  struct Chunk {
    uint32_t context = 0;  // position in the contexts list
    uint32_t chunk = 0;    // position in that context's chunks
    std::string lowered;   // the lower-cased content
    std::string error;     // non-empty: the TypeError a scan raises here
  };

  // REQUIRES: contexts is a list.
  static std::shared_ptr<const ImporterView> build(const std::shared_ptr<const json::Value>& contexts);

  // True when this view was built from `contexts` (the same live parse).
  bool built_from(const std::shared_ptr<const json::Value>& contexts) const {
    return source.lock() == contexts;
  }

  // Positions in `chunks` of the entries whose text holds a needle, in
  // order; only for needles of at least three bytes.
  std::vector<uint32_t> holding(std::string_view needle) const;

  std::weak_ptr<const json::Value> source;
  std::vector<Chunk> chunks;
  // Each three-byte sequence of the lower-cased texts, to the positions of
  // the entries that hold it (ascending), so a search verifies only the
  // entries that hold its rarest sequence.
  std::unordered_map<uint32_t, std::vector<uint32_t>> trigrams;
  std::vector<uint32_t> errors;  // positions of the error markers
};

// find_importers over one parse and its view: for each context, the first
// chunk whose lower-cased content holds `module_lower` or `basename_lower`
// (and "import ") gives one ImporterRecord. Throws the markers' TypeErrors
// where such a scan would reach them.
json::Value importers_in(const json::Array& contexts, const ImporterView& view, std::string_view module_lower,
                         std::string_view basename_lower);

}  // namespace quarrin::code
