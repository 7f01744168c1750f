// The open sessions of one memory interface: at most one per agent id, in
// memory only. A session records the agent's working memory at its start
// and the queries searched while it is open.
//
// Thread safety: a SessionContext guards its fields with its own mutex and a
// SessionMap guards its map; each lock is held only for the field or map
// operation itself, never across a storage call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/thread_annotations.h"

namespace quarrin::zindle {

class SessionContext {
 public:
  // started_at and last_activity default to the current local time, each
  // read on its own.
  SessionContext(std::string agent_id, std::string session_id);

  const std::string& agent_id() const { return agent_id_; }
  const std::string& session_id() const { return session_id_; }

  std::string started_at() const;
  std::string last_activity() const;
  json::Value working_memory() const;
  std::vector<std::string> recent_queries() const;
  std::string conversation_summary() const;
  std::vector<std::string> key_points() const;

  void set_started_at(std::string value);
  void set_last_activity(std::string value);
  void set_working_memory(json::Value entries);
  void set_recent_queries(std::vector<std::string> queries);
  void set_conversation_summary(std::string value);
  void set_key_points(std::vector<std::string> points);

  // Appends query, keeps the last ten and stamps last_activity now.
  void note_query(const std::string& query);

  // The record as a map; "working_memory_count" in place of the entries and
  // only the last five recent queries.
  json::Value to_dict() const;

 private:
  const std::string agent_id_;
  const std::string session_id_;
  mutable quarrin::Mutex mutex_;
  std::string started_at_;
  std::string last_activity_;
  json::Value working_memory_ = json::Value::array();
  std::vector<std::string> recent_queries_;
  std::string conversation_summary_;
  std::vector<std::string> key_points_;
};

class SessionMap {
 public:
  // Registers session under its agent id, replacing any open one.
  void put(std::shared_ptr<SessionContext> session);
  // The agent's open session, or null.
  std::shared_ptr<SessionContext> find(const std::string& agent_id) const;
  // Removes the agent's open session, if any.
  void erase(const std::string& agent_id);
  // Every open session, by agent id.
  std::map<std::string, std::shared_ptr<SessionContext>> snapshot() const;

 private:
  mutable quarrin::Mutex mutex_;
  std::map<std::string, std::shared_ptr<SessionContext>> sessions_;
};

// Checkpoint names from the current local time: "Session_YYYYMMDD_HHMMSS"
// and "Checkpoint_HHMMSS".
std::string session_checkpoint_name();
std::string conversation_checkpoint_name();

}  // namespace quarrin::zindle
