/*
 * Answers id-prefix look-ups by binary search: sorting puts ids that share a prefix side by side,
 * so find() reads one run and then sorts its positions back into file order.
 */
#include "memory/dravik/id_index.h"

#include <algorithm>

namespace quarrin::dravik {

IdIndex::IdIndex(const json::Array& items) {
  ids_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    const json::Value* id = item.is_object() ? item.as_object().find("id") : nullptr;
    if (id != nullptr && id->is_string()) {
      ids_.emplace_back(id->as_string(), i);
    } else if (!first_irregular_) {
      first_irregular_ = i;
    }
  }
  std::sort(ids_.begin(), ids_.end());
}

std::optional<std::vector<size_t>> IdIndex::find(std::string_view prefix) const {
  if (prefix.empty()) return std::nullopt;
  std::vector<size_t> positions;
  auto it = std::lower_bound(ids_.begin(), ids_.end(), prefix,
                             [](const std::pair<std::string, size_t>& entry, std::string_view key) {
                               return std::string_view(entry.first) < key;
                             });
  for (; it != ids_.end() && it->first.starts_with(prefix); ++it) positions.push_back(it->second);
  std::sort(positions.begin(), positions.end());
  // With the ids "ab", none, "ac", prefix "a" gives 0 and 2, as 0 lies before the irregular record
  // at 1; "ac" matches only at 2, so the caller must walk.
  if (first_irregular_ && (positions.empty() || *first_irregular_ < positions.front())) return std::nullopt;
  return positions;
}

}  // namespace quarrin::dravik
