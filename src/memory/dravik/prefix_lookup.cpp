// Look-ups by id prefix through the sorted ids of a record file.
#include <mutex>

#include "memory/dravik/id_index.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"

namespace quarrin::dravik {

LocalDravik::PrefixMatches LocalDravik::find_all_by_prefix(std::string_view agent_id, std::string_view data_type,
                                                           std::string_view prefix) {
  PrefixMatches out;
  std::shared_ptr<const IdIndex> index;
  {
    std::lock_guard<StoreLock> guard(state_->lock);
    out.list = load_agent_data(agent_id, data_type);
    RootState::Ids& kept = state_->ids[record_path(agent_id, data_type)];
    if (kept.source.lock() == out.list) index = kept.index;
  }
  const json::Array& items = items_of(*out.list, data_type);
  if (!index) {
    index = std::make_shared<const IdIndex>(items);
    std::lock_guard<StoreLock> guard(state_->lock);
    RootState::Ids& kept = state_->ids[record_path(agent_id, data_type)];
    kept.source = out.list;
    kept.index = index;
  }
  if (std::optional<std::vector<size_t>> found = index->find(prefix)) {
    out.positions = std::move(*found);
    return out;
  }
  // The walk answers the first match as the look-up by id does; the records
  // after it whose id, taken as text, has that prefix follow.
  const json::Value* first = find_by_prefix(items, prefix);
  if (first == nullptr) return out;
  size_t at = static_cast<size_t>(first - items.data());
  out.positions.push_back(at);
  for (size_t i = at + 1; i < items.size(); ++i) {
    if (id_begins_with(items[i], prefix)) out.positions.push_back(i);
  }
  return out;
}

}  // namespace quarrin::dravik
