// SessionContext, the Zindle constructor and members, the session operations
// and the process-wide interface of get_zindle.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/dravik/dravik_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"
#include "bindings/zindle/zindle_parts.h"
#include "common/ids.h"
#include "common/lazy_value.h"
#include "common/thread_annotations.h"

namespace quarrin::bind::zindle {

namespace {

using quarrin::zindle::SessionContext;

// A list argument as JSON; values JSON cannot hold are kept as their str().
json::Value list_value(py::handle value, const char* name) {
  return from_python(arg_list(value, name), /*text_fallback=*/true);
}

// A list of texts (or None for an empty one) for the key points.
py::list opt_key_points(py::handle value) {
  if (value.is_none()) return py::list();
  return arg_list(value, "key_points");
}

// get_zindle's lock over the slot. Never waited for holding the GIL, so a
// thread that holds it while it builds an interface can always take the
// GIL back; a thread parked at the host's end while it builds one lets it
// go (host_exit::UnlockIfParked).
quarrin::Mutex& slot_mutex() {
  static constinit LazyValue<quarrin::Mutex> mutex;  // never destroyed: used until exit
  return mutex.get([] { return quarrin::Mutex(); });
}

// Takes the slot's lock holding the GIL. The wait for another holder lets
// the GIL go and takes it back without the lock: a thread the finalizing
// host ends there is parked holding nothing, so a finalizer of the exiting
// thread that asks for the Zindle is never left waiting for it.
void lock_slot(std::unique_lock<quarrin::Mutex>& lock) {
  while (!lock.try_lock()) {
    wait_without_gil([] {
      slot_mutex().lock();
      slot_mutex().unlock();
    });
  }
}

// The root of a Zindle that this forked child refuses: one whose storage
// (its LocalDravik, or that store's history) another thread of the parent
// was using at the fork. Null for any other, and for a Zindle whose store
// was replaced by one of the host's own classes.
std::optional<std::string> refused_root(py::handle zindle) {
  if (!py::isinstance<ZindleHandle>(zindle)) return std::nullopt;
  const dravik::DravikHandle* store = dravik::handle_of(zindle.cast<ZindleHandle&>().store);
  if (store == nullptr || !store->core || !store->core->refused_in_this_process()) return std::nullopt;
  return store->core->root_path();
}

}  // namespace

std::optional<std::string> opt_text(py::handle value, const char* name) { return arg_opt_str(value, name); }

py::list text_list(const std::vector<std::string>& items) {
  py::list out;
  for (const std::string& item : items) out.append(to_py_str(item));
  return out;
}

py::dict ok_with(const json::Value& answer) {
  py::dict out;
  out["status"] = "OK";
  py::dict rest = to_python(answer);
  for (auto item : rest) out[item.first] = item.second;
  return out;
}

void init_session_context(py::module_& m) {
  bound_class<SessionContext, std::shared_ptr<SessionContext>>(
      m, "SessionContext", "The state of one open session of one agent, kept in memory only.")
      .def(py::init([](py::object agent_id, py::object session_id, py::object started_at, py::object last_activity,
                       py::object working_memory, py::object recent_queries, py::object conversation_summary,
                       py::object key_points) {
             std::string agent = arg_str(agent_id, "agent_id");
             std::string session = arg_str(session_id, "session_id");
             std::optional<std::string> started = arg_opt_str(started_at, "started_at");
             std::optional<std::string> last = arg_opt_str(last_activity, "last_activity");
             std::optional<json::Value> working;
             if (!working_memory.is_none()) working = list_value(working_memory, "working_memory");
             std::optional<std::vector<std::string>> queries;
             if (!recent_queries.is_none()) queries = arg_str_list(recent_queries, "recent_queries");
             std::string summary = arg_str(conversation_summary, "conversation_summary");
             std::optional<std::vector<std::string>> points;
             if (!key_points.is_none()) points = arg_str_list(key_points, "key_points");
             auto context = std::make_shared<SessionContext>(std::move(agent), std::move(session));
             if (started) context->set_started_at(std::move(*started));
             if (last) context->set_last_activity(std::move(*last));
             if (working) context->set_working_memory(std::move(*working));
             if (queries) context->set_recent_queries(std::move(*queries));
             context->set_conversation_summary(std::move(summary));
             if (points) context->set_key_points(std::move(*points));
             return context;
           }),
           "A session of agent_id with session_id; started_at and last_activity default to the current local time, "
           "working_memory, recent_queries and key_points to new empty lists, conversation_summary to \"\".",
           py::arg("agent_id"), py::arg("session_id"), py::arg("started_at") = py::none(),
           py::arg("last_activity") = py::none(), py::arg("working_memory") = py::none(),
           py::arg("recent_queries") = py::none(), py::arg("conversation_summary") = "",
           py::arg("key_points") = py::none())
      .def_property_readonly(
          "agent_id", [](const SessionContext& s) { return to_py_str(s.agent_id()); }, "The agent's id.")
      .def_property_readonly(
          "session_id", [](const SessionContext& s) { return to_py_str(s.session_id()); }, "The session's id.")
      .def_property(
          "started_at", [](const SessionContext& s) { return to_py_str(s.started_at()); },
          [](SessionContext& s, py::object value) { s.set_started_at(arg_str(value, "started_at")); },
          "When the session started (local time, ISO text).")
      .def_property(
          "last_activity", [](const SessionContext& s) { return to_py_str(s.last_activity()); },
          [](SessionContext& s, py::object value) { s.set_last_activity(arg_str(value, "last_activity")); },
          "The time of the session's latest search (local time, ISO text).")
      .def_property(
          "working_memory", [](const SessionContext& s) { return to_python(s.working_memory()); },
          [](SessionContext& s, py::object value) { s.set_working_memory(list_value(value, "working_memory")); },
          "The memories loaded when the session started (a copy).")
      .def_property(
          "recent_queries", [](const SessionContext& s) { return text_list(s.recent_queries()); },
          [](SessionContext& s, py::object value) {
            s.set_recent_queries(arg_str_list(value, "recent_queries"));
          },
          "The session's last ten queries, oldest first (a copy).")
      .def_property(
          "conversation_summary", [](const SessionContext& s) { return to_py_str(s.conversation_summary()); },
          [](SessionContext& s, py::object value) {
            s.set_conversation_summary(arg_str(value, "conversation_summary"));
          },
          "The session's conversation summary.")
      .def_property(
          "key_points", [](const SessionContext& s) { return text_list(s.key_points()); },
          [](SessionContext& s, py::object value) { s.set_key_points(arg_str_list(value, "key_points")); },
          "The session's key points (a copy).")
      .def(
          "to_dict", [](const SessionContext& s) { return to_python(s.to_dict()); },
          "The session as a dict: its fields, with working_memory_count in place of the working memory and only "
          "the last five recent queries.");
}

void init_sessions(py::module_& m, ZindleClass& cls) {
  cls.def(py::init([](py::object root_path) {
            std::string root = arg_path(root_path, "root_path");
            py::module_ self = py::module_::import("quarrin_mcp.nimbrel.zindle");
            auto handle = std::make_unique<ZindleHandle>();
            handle->store = self.attr("LocalDravik")(to_py_str(root));
            handle->fs = self.attr("LocalPlenth")(handle->store);
            return handle;
          }),
          "The memory interface over the storage root root_path (relative to the working directory).",
          py::arg("root_path") = "./.nimbrel_data");
  cls.def_property_readonly(
      "store", [](ZindleHandle& z) { return z.store; }, "The LocalDravik storage every memory operation goes through.");
  cls.def_property_readonly(
      "fs", [](ZindleHandle& z) { return z.fs; }, "The LocalPlenth folder view over store.");
  cls.def_property_readonly(
      "_sessions",
      [](ZindleHandle& z) {
        py::dict out;
        for (auto& [agent, session] : z.sessions.snapshot()) out[to_py_str(agent)] = py::cast(session);
        return out;
      },
      "The open sessions by agent id (a new dict of the live session objects).");

  cls.def(
      "session_start",
      [](ZindleHandle& z, py::object agent_id, py::object auto_pull_context) {
        std::string agent = arg_str(agent_id, "agent_id");
        const bool pull = arg_truth(auto_pull_context);
        auto session = std::make_shared<SessionContext>(agent, ids::uuid4());
        const std::string session_id = session->session_id();
        z.sessions.put(session);
        py::str py_agent = to_py_str(agent);
        z.store.attr("_ensure_agent")(py_agent);
        int64_t loaded = 0;
        if (pull) {
          py::list newest = arg_list(z.store.attr("list_memories")(py_agent, py::arg("limit") = 10), "memories");
          py::list kept;
          for (size_t i = 0; i < newest.size() && i < 5; ++i) kept.append(newest[i]);
          session->set_working_memory(from_python(kept, /*text_fallback=*/true));
          loaded = static_cast<int64_t>(kept.size());
        }
        z.store.attr("_log_activity")(py_agent, "access", "session_start", "session", to_py_str(session_id),
                                      "system", "system");
        py::dict out;
        out["status"] = "OK";
        out["session_id"] = to_py_str(session_id);
        out["agent_id"] = py_agent;
        out["context_loaded"] = loaded;
        out["message"] = to_py_str("Session started for agent " + agent);
        return out;
      },
      "Open a new session for agent_id, replacing any open one; with auto_pull_context its working memory holds "
      "the agent's five newest memories.",
      py::arg("agent_id"), py::arg("auto_pull_context") = true);

  cls.def(
      "session_end",
      [](ZindleHandle& z, py::object agent_id, py::object conversation_summary, py::object key_points) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::optional<std::string> summary = arg_opt_str(conversation_summary, "conversation_summary");
        py::list points = opt_key_points(key_points);
        bool created = false;
        std::shared_ptr<SessionContext> session = z.sessions.find(agent);
        if (session && ((summary && !summary->empty()) || points.size() > 0)) {
          py::dict metadata;
          metadata["key_points"] = points;
          metadata["session_id"] = to_py_str(session->session_id());
          z.store.attr("create_checkpoint")(
              py::arg("agent_id") = to_py_str(agent),
              py::arg("name") = to_py_str(quarrin::zindle::session_checkpoint_name()),
              py::arg("checkpoint_type") = "session", py::arg("description") = to_py_str(summary.value_or("")),
              py::arg("metadata") = metadata);
          created = true;
        }
        z.sessions.erase(agent);
        py::dict out;
        out["status"] = "OK";
        out["message"] = to_py_str("Session ended for agent " + agent);
        out["checkpoint_created"] = created;
        return out;
      },
      "Close the session of agent_id, first recording a session checkpoint of conversation_summary and "
      "key_points when a session is open and either is non-empty.",
      py::arg("agent_id"), py::arg("conversation_summary") = py::none(), py::arg("key_points") = py::none());

  cls.def(
      "conversation_checkpoint",
      [](ZindleHandle& z, py::object agent_id, py::object conversation_summary, py::object key_points) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string summary = arg_str(conversation_summary, "conversation_summary");
        py::list points = opt_key_points(key_points);
        py::dict metadata;
        metadata["key_points"] = points;
        py::object id = z.store.attr("create_checkpoint")(
            py::arg("agent_id") = to_py_str(agent),
            py::arg("name") = to_py_str(quarrin::zindle::conversation_checkpoint_name()),
            py::arg("checkpoint_type") = "session", py::arg("description") = to_py_str(summary),
            py::arg("metadata") = metadata);
        py::dict out;
        out["status"] = "OK";
        out["checkpoint_id"] = id;
        return out;
      },
      "Record a session checkpoint of conversation_summary and key_points for agent_id, with or without an open "
      "session. Answers the checkpoint id.",
      py::arg("agent_id"), py::arg("conversation_summary"), py::arg("key_points") = py::none());

  m.attr("_zindle") = py::none();
  m.def(
      "get_zindle",
      [](py::object root_path) {
        std::optional<std::string> root = arg_opt_path(root_path, "root_path");
        py::module_ self = py::module_::import("quarrin_mcp.nimbrel.zindle");
        std::unique_lock<quarrin::Mutex> lock(slot_mutex(), std::defer_lock);
        lock_slot(lock);
        // Building a Zindle runs core calls, and a thread the finalizing
        // host parks at one's end must not keep the slot from the exiting
        // thread (whose finalizers may ask for it): the slot is whole there,
        // as it changes only once the Zindle is built.
        host_exit::UnlockIfParked unlock_if_parked(slot_mutex());
        py::object current = self.attr("_zindle");
        // A forked child never gets a Zindle it refuses: a new one over the
        // same (absolute) root takes its place.
        std::optional<std::string> refused = current.is_none() ? std::nullopt : refused_root(current);
        if (current.is_none() || refused || (root && !root->empty())) {
          const std::string where =
              root && !root->empty() ? *root : refused ? *refused : std::string("./.nimbrel_data");
          // A failed construction raises here and leaves the slot as it was.
          py::object zindle_class = self.attr("Zindle");
          py::str at = to_py_str(where);
          current = host_object([&] { return PyObject_CallOneArg(zindle_class.ptr(), at.ptr()); });
          self.attr("_zindle") = current;
        }
        return current;
      },
      "The process-wide Zindle: a new one over root_path whenever it is non-empty text (it replaces the current "
      "one), otherwise the current one, created over \"./.nimbrel_data\" the first time (and, in a forked child "
      "that refuses the current one, over its root again).",
      py::arg("root_path") = py::none());
}

}  // namespace quarrin::bind::zindle
