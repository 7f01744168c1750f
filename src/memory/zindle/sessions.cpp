/*
 * Holds the state of open sessions and builds checkpoint names from the clock. A SessionContext
 * locks its own mutex for each access to its changeable fields, and a SessionMap locks another
 * mutex for the agent-to-session table; no method here holds both. Sessions are shared pointers,
 * so one obtained from find or snapshot stays usable after it has been erased or replaced in the
 * map.
 */
#include "memory/zindle/sessions.h"

#include <utility>

#include "common/thread_annotations.h"
#include "common/timestamp.h"

namespace quarrin::zindle {

namespace {

constexpr size_t kKeptQueries = 10;
constexpr size_t kShownQueries = 5;

json::Value text_list(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const std::string& item : items) out.push_back(json::Value(item));
  return out;
}

// The digits of the current local time "YYYY-MM-DDTHH:MM:SS...": date
// "YYYYMMDD" and time "HHMMSS".
std::pair<std::string, std::string> now_digits() {
  // One clock reading supplies both parts, so date and time agree even at midnight. The offsets
  // skip the separators: a time part of 09:07:42 becomes "090742".
  const std::string iso = timeutil::now_iso();
  return {iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2),
          iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2)};
}

}  // namespace

SessionContext::SessionContext(std::string agent_id, std::string session_id)
    : agent_id_(std::move(agent_id)),
      session_id_(std::move(session_id)),
      started_at_(timeutil::now_iso()),
      last_activity_(timeutil::now_iso()) {}

// Like the getters below, this returns a copy made under the lock; a reference would let the
// caller read the field while another thread changes it. Values from separate getters may belong
// to different moments.
std::string SessionContext::started_at() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  return started_at_;
}
std::string SessionContext::last_activity() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  return last_activity_;
}
json::Value SessionContext::working_memory() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  return working_memory_;
}
std::vector<std::string> SessionContext::recent_queries() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  return recent_queries_;
}
std::string SessionContext::conversation_summary() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  return conversation_summary_;
}
std::vector<std::string> SessionContext::key_points() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  return key_points_;
}

// Each setter replaces its whole field, and none but set_last_activity changes last_activity_.
void SessionContext::set_started_at(std::string value) {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  started_at_ = std::move(value);
}
void SessionContext::set_last_activity(std::string value) {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  last_activity_ = std::move(value);
}
void SessionContext::set_working_memory(json::Value entries) {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  working_memory_ = std::move(entries);
}
// The list is stored as given, even beyond kKeptQueries; the next note_query trims it.
void SessionContext::set_recent_queries(std::vector<std::string> queries) {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  recent_queries_ = std::move(queries);
}
void SessionContext::set_conversation_summary(std::string value) {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  conversation_summary_ = std::move(value);
}
void SessionContext::set_key_points(std::vector<std::string> points) {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  key_points_ = std::move(points);
}

void SessionContext::note_query(const std::string& query) {
  std::string now = timeutil::now_iso();
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  recent_queries_.push_back(query);
  // The excess is computed rather than assumed to be one, because set_recent_queries may have
  // stored a longer list: 14 entries plus the new one make 15, so the 5 oldest go.
  if (recent_queries_.size() > kKeptQueries) {
    recent_queries_.erase(recent_queries_.begin(),
                          recent_queries_.begin() + static_cast<ptrdiff_t>(recent_queries_.size() - kKeptQueries));
  }
  last_activity_ = std::move(now);
}

json::Value SessionContext::to_dict() const {
  // One lock spans the whole build, so all the fields in the map belong to the same moment.
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  // With 8 queries first is 3 and positions 3 to 7 are shown. The size test comes first because
  // the subtraction is unsigned and would wrap around for fewer than 5.
  const size_t first = recent_queries_.size() > kShownQueries ? recent_queries_.size() - kShownQueries : 0;
  std::vector<std::string> shown(recent_queries_.begin() + static_cast<ptrdiff_t>(first), recent_queries_.end());
  // set_working_memory accepts any JSON value, so one that is not an array is counted as 0.
  const int64_t working = working_memory_.is_array() ? static_cast<int64_t>(working_memory_.size()) : 0;
  return json::Value::object({{"agent_id", json::Value(agent_id_)},
                              {"session_id", json::Value(session_id_)},
                              {"started_at", json::Value(started_at_)},
                              {"last_activity", json::Value(last_activity_)},
                              {"working_memory_count", json::Value(working)},
                              {"recent_queries", text_list(shown)},
                              {"conversation_summary", json::Value(conversation_summary_)},
                              {"key_points", text_list(key_points_)}});
}

void SessionMap::put(std::shared_ptr<SessionContext> session) {
  // session must not be null, as it is dereferenced here. The id is copied out before session is
  // moved into the map.
  std::string agent = session->agent_id();
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  sessions_[std::move(agent)] = std::move(session);
}

std::shared_ptr<SessionContext> SessionMap::find(const std::string& agent_id) const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  // A lookup with operator[] would insert a null session for an unknown agent.
  auto it = sessions_.find(agent_id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionMap::erase(const std::string& agent_id) {
  // This must stay declared above the lock: locals are destroyed in reverse order, so the mutex is
  // released first and a last reference is dropped after that.
  std::shared_ptr<SessionContext> dropped;  // freed after the lock is released
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  auto it = sessions_.find(agent_id);
  if (it == sessions_.end()) return;
  dropped = std::move(it->second);
  sessions_.erase(it);
}

std::map<std::string, std::shared_ptr<SessionContext>> SessionMap::snapshot() const {
  std::lock_guard<quarrin::Mutex> lock(mutex_);
  // The copy has its own entries but shares the sessions: later put or erase calls do not alter
  // it, while changes inside a session show through.
  return sessions_;
}

// The name resolves to whole seconds, so two calls within the same second return the same text.
std::string session_checkpoint_name() {
  auto [date, time] = now_digits();
  return "Session_" + date + "_" + time;
}

std::string conversation_checkpoint_name() { return "Checkpoint_" + now_digits().second; }

}  // namespace quarrin::zindle
