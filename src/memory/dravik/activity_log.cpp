// The activity log: a journal of each agent's changes and sessions, capped
// at its newest kMaxLogEntries entries.
#include <utility>

#include "common/ids.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"
#include "memory/dravik/root_state.h"

namespace quarrin::dravik {


namespace {
constexpr std::string_view kLogs = "logs";
}

// Builds the entry before taking the lock, then loads, appends, trims and saves under it, so that
// two callers cannot both extend the same old list and lose an entry.
void LocalDravik::log_activity(std::string_view agent_id, std::string_view log_type, std::string_view action,
                               std::string_view resource_type, std::string_view resource_id,
                               std::string_view actor_type, std::string_view actor_id, json::Value details) {
  // Comes before the load, so details refused here leave the stored log as it was.
  stored_nesting::check_storable(details, 2, "details");
  json::Value entry = record::new_map();
  record::set(entry, "id", json::Value(ids::uuid4()));
  record::set(entry, "agent_id", json::Value(agent_id));
  record::set(entry, "log_type", json::Value(log_type));
  record::set(entry, "action", json::Value(action));
  record::set(entry, "resource_type", json::Value(resource_type));
  record::set(entry, "resource_id", json::Value(resource_id));
  record::set(entry, "actor_type", json::Value(actor_type));
  record::set(entry, "actor_id", json::Value(actor_id));
  // Decided before details is moved from. Null, a non-object or an empty object is stored as an
  // empty map, so the field is present in every entry.
  bool keep_details = details.is_object() && !details.as_object().empty();
  record::set(entry, "details", keep_details ? std::move(details) : record::new_map());
  record::set(entry, "created_at", json::Value(timeutil::now_iso()));

  std::lock_guard<StoreLock> guard(state_->lock);
  json::Value list = load_for_update(agent_id, kLogs);
  json::Array& items = items_of(list, kLogs);
  items.push_back(std::move(entry));
  // For each entry kept, origin holds its index in the list as loaded, and -1 marks the new one.
  // With a cap of 3 and 3 entries loaded, the append makes 4, drop is 1 and origin becomes 1, 2,
  // -1.
  std::vector<long> origin;
  size_t drop = items.size() > static_cast<size_t>(kMaxLogEntries) ? items.size() - kMaxLogEntries : 0;
  if (drop > 0) items.erase(items.begin(), items.begin() + static_cast<long>(drop));
  origin.reserve(items.size());
  for (size_t i = 0; i + 1 < items.size(); ++i) origin.push_back(static_cast<long>(i + drop));
  origin.push_back(-1);
  save_list(agent_id, kLogs, std::move(list), &origin);
}

json::Value LocalDravik::get_log_by_id(std::string_view agent_id, std::string_view log_id) {
  // Holds the list alive while found points into it; the caller gets a copy of the entry, or a
  // null value when nothing matches.
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kLogs);
  const json::Value* found = find_by_prefix(items_of(*list, kLogs), log_id);
  return found ? *found : json::Value();
}

json::Value LocalDravik::list_logs(std::string_view agent_id, std::optional<std::string_view> log_type,
                                   int64_t limit) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kLogs);
  return newest_first(items_of(*list, kLogs), "log_type", log_type, 0, limit);
}

bool LocalDravik::delete_log(std::string_view agent_id, std::string_view log_id) {
  return remove_exact(agent_id, kLogs, log_id);
}

// Appending trims the list to kMaxLogEntries, so this is the number of entries still kept, not of
// all ever logged.
int64_t LocalDravik::count_logs(std::string_view agent_id, std::optional<std::string_view> log_type) {
  return count_records(agent_id, kLogs, "log_type", log_type);
}

}  // namespace quarrin::dravik
