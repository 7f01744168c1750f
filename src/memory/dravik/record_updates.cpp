// The load-modify-save steps the record kinds share: append one record,
// remove one by its exact id, count by one field. Each change holds the
// store lock across its load and save, and unchanged records keep their
// written text.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "common/record.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"

namespace quarrin::dravik {

void LocalDravik::append_record(std::string_view agent_id, std::string_view data_type, json::Value record) {
  std::lock_guard<StoreLock> guard(state_->lock);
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
  std::lock_guard<StoreLock> guard(state_->lock);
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

namespace {

constexpr std::string_view kCountedTypes[] = {"episodic", "semantic", "procedural", "working"};
constexpr uint8_t kOtherType = std::size(kCountedTypes);

// The position of the record's "memory_type" among kCountedTypes, or
// kOtherType (missing, not text, or another type).
uint8_t type_code(const json::Value& item) {
  const json::Value* type = record::get(item, "memory_type");
  if (!type || !type->is_string()) return kOtherType;
  for (uint8_t k = 0; k < kOtherType; ++k) {
    if (type->as_string() == kCountedTypes[k]) return k;
  }
  return kOtherType;
}

}  // namespace

json::Value LocalDravik::memory_counts(std::string_view agent_id, bool with_total) {
  std::lock_guard<StoreLock> guard(state_->lock);
  uint64_t version = 0;
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, "memories", &version);
  const json::Array& items = items_of(*list, "memories");

  // The codes of the version counted last, carried over to this one when
  // every write between them said which records it kept; else made anew.
  const std::string path = record_path(agent_id, "memories");
  RootState::TypeCodes& kept = state_->type_codes[path];
  if (version == 0 || kept.version != version) {
    std::optional<std::vector<long>> origin;
    if (version != 0 && kept.version != 0) origin = state_->cache.origin_between(path, kept.version, version);
    if (origin && origin->size() != items.size()) origin.reset();
    std::vector<uint8_t> codes(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const long from = origin ? (*origin)[i] : -1;
      codes[i] = from >= 0 && static_cast<size_t>(from) < kept.codes.size() ? kept.codes[static_cast<size_t>(from)]
                                                                            : type_code(items[i]);
    }
    kept.codes = std::move(codes);
    kept.version = version;
  }

  int64_t counts[kOtherType + 1] = {};
  for (uint8_t code : kept.codes) ++counts[code];
  json::Value out = record::new_map();
  if (with_total) record::set(out, "total", json::Value(static_cast<int64_t>(items.size())));
  for (size_t k = 0; k < kOtherType; ++k) record::set(out, kCountedTypes[k], json::Value(counts[k]));
  return out;
}

}  // namespace quarrin::dravik
