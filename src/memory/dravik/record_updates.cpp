// The load-modify-save steps the record kinds share: append one record,
// remove one by its exact id, count by one field. Each change holds the
// store lock across its load and save, and unchanged records keep their
// written text.
#include <iterator>
#include <utility>

#include "common/record.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"

namespace quarrin::dravik {

void LocalDravik::append_record(std::string_view agent_id, std::string_view data_type, json::Value record) {
  std::lock_guard<std::recursive_mutex> guard(state_->lock);
  json::Value list = load_for_update(agent_id, data_type);
  json::Array& items = items_of(list, data_type);
  std::vector<long> origin;
  origin.reserve(items.size() + 1);
  for (size_t i = 0; i < items.size(); ++i) origin.push_back(static_cast<long>(i));
  origin.push_back(-1);
  items.push_back(std::move(record));
  save_list(agent_id, data_type, std::move(list), &origin);
}

bool LocalDravik::remove_exact(std::string_view agent_id, std::string_view data_type, std::string_view id) {
  std::lock_guard<std::recursive_mutex> guard(state_->lock);
  std::shared_ptr<const json::Value> loaded = load_agent_data(agent_id, data_type);
  long at = find_exact(items_of(*loaded, data_type), id);
  if (at < 0) return false;
  loaded.reset();
  json::Value list = load_for_update(agent_id, data_type);
  json::Array& items = items_of(list, data_type);
  items.erase(items.begin() + at);
  std::vector<long> origin;
  origin.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) origin.push_back(static_cast<long>(i) + (static_cast<long>(i) >= at));
  save_list(agent_id, data_type, std::move(list), &origin);
  return true;
}

int64_t LocalDravik::count_records(std::string_view agent_id, std::string_view data_type, std::string_view key,
                                   std::optional<std::string_view> filter) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, data_type);
  const json::Array& items = items_of(*list, data_type);
  if (!filter || filter->empty()) return static_cast<int64_t>(items.size());
  int64_t count = 0;
  for (const json::Value& item : items) count += matches_kind(item, key, filter) ? 1 : 0;
  return count;
}

json::Value LocalDravik::memory_counts(std::string_view agent_id, bool with_total) {
  static constexpr std::string_view kTypes[] = {"episodic", "semantic", "procedural", "working"};
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, "memories");
  const json::Array& items = items_of(*list, "memories");
  int64_t counts[std::size(kTypes)] = {};
  for (const json::Value& item : items) {
    const json::Value* type = record::get(item, "memory_type");
    if (!type || !type->is_string()) continue;
    for (size_t k = 0; k < std::size(kTypes); ++k) {
      if (type->as_string() == kTypes[k]) {
        ++counts[k];
        break;
      }
    }
  }
  json::Value out = record::new_map();
  if (with_total) record::set(out, "total", json::Value(static_cast<int64_t>(items.size())));
  for (size_t k = 0; k < std::size(kTypes); ++k) record::set(out, kTypes[k], json::Value(counts[k]));
  return out;
}

}  // namespace quarrin::dravik
