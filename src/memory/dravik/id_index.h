// The ids of one parsed record file, sorted, so a look-up by id or id prefix
// need not walk the whole file. Kept beside the parse it was made from and
// made again whenever that parse changes.
//
// Thread safety: immutable once built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_value.h"

namespace quarrin::dravik {

class IdIndex {
 public:
  explicit IdIndex(const json::Array& items);

  // The positions, in file order, of the records whose text id begins with
  // `prefix`; nullopt when only a walk of the file can answer as
  // find_by_prefix() does: an empty prefix, or a record without a text id
  // (or no map at all) before the first match.
  std::optional<std::vector<size_t>> find(std::string_view prefix) const;

 private:
  std::vector<std::pair<std::string, size_t>> ids_;  // sorted by id, then position
  std::optional<size_t> first_irregular_;            // first record without a text id
};

}  // namespace quarrin::dravik
