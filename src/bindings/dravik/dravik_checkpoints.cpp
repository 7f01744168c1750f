// LocalDravik's checkpoints and an agent's history.
#include <string>

#include "bindings/dravik/dravik_parts.h"

namespace quarrin::bind::dravik {

// Exposes the recording, lookup, counting and deletion of checkpoints, and the committing, listing
// and rolling back of an agent's history. A call runs in three steps: arguments become C++ values
// while the GIL is held, the core works on those values inside without_gil, and the result becomes
// a Python object afterwards. That order must stay, because conversion touches Python objects and
// cannot move into the inner lambdas. No state is kept here; everything goes through h.core. The
// two groups meet in create_checkpoint, which also commits whatever the agent has staged.
void init_checkpoints(DravikClass& cls) {
  cls.def(
      "create_checkpoint",
      [](DravikHandle& h, py::object agent_id, py::object name, py::object checkpoint_type, py::object description,
         py::object metadata) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(name, "name");
        std::string type = arg_str(checkpoint_type, "checkpoint_type");
        std::string about = arg_str(description, "description");
        // None becomes a null JSON value, so leaving metadata out and passing None reach the core
        // alike, while {} arrives as an empty map.
        json::Value map = opt_dict(metadata, "metadata");
        // The map is moved because this is its last use; the texts are captured by reference and
        // live until the call returns.
        return to_py_str(
            without_gil([&] { return h.core->create_checkpoint(agent, text, type, about, std::move(map)); }));
      },
      "Record a checkpoint of agent_id named name: the agent's memory counts by type and, when the agent has "
      "memories staged, the commit made of them (message \"Checkpoint: \" + name). checkpoint_type, description "
      "and metadata (dict or None) are stored as given. Returns the new checkpoint id.",
      py::arg("agent_id"), py::arg("name"), py::arg("checkpoint_type") = "snapshot", py::arg("description") = "",
      py::arg("metadata") = py::none());
  cls.def(
      "get_checkpoint_by_id",
      [](DravikHandle& h, py::object agent_id, py::object cp_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string id = arg_str(cp_id, "cp_id");
        // The core's answer is converted only after without_gil has returned, since creating
        // Python objects needs the GIL.
        return to_python(without_gil([&] { return h.core->get_checkpoint_by_id(agent, id); }));
      },
      "The first checkpoint of agent_id whose id equals cp_id or begins with it, or None.", py::arg("agent_id"),
      py::arg("cp_id"));
  cls.def(
      "list_checkpoints",
      [](DravikHandle& h, py::object agent_id, py::object checkpoint_type, py::object limit) {
        std::string agent = arg_str(agent_id, "agent_id");
        // The optional owns the text and view_of only points into it, so type must outlive the
        // core call. view_of also keeps an absent type, meaning no filter, apart from an empty
        // text.
        std::optional<std::string> type = arg_opt_str(checkpoint_type, "checkpoint_type");
        int64_t n = arg_int(limit, "limit");
        return to_python(without_gil([&] { return h.core->list_checkpoints(agent, view_of(type), n); }));
      },
      "The checkpoints of agent_id, newest first, of checkpoint_type only when given, cut to the first limit.",
      py::arg("agent_id"), py::arg("checkpoint_type") = py::none(), py::arg("limit") = 20);
  cls.def(
      "delete_checkpoint",
      [](DravikHandle& h, py::object agent_id, py::object cp_id) {
        std::string agent = arg_str(agent_id, "agent_id");
        // Lookup accepts the beginning of an id but deletion does not: for a checkpoint "ab12",
        // the text "ab" finds it in get_checkpoint_by_id and removes nothing here.
        std::string id = arg_str(cp_id, "cp_id");
        return without_gil([&] { return h.core->delete_checkpoint(agent, id); });
      },
      "Remove the checkpoint of agent_id whose id is exactly cp_id; its commit stays. True when one was removed.",
      py::arg("agent_id"), py::arg("cp_id"));
  cls.def(
      "count_checkpoints",
      [](DravikHandle& h, py::object agent_id, py::object checkpoint_type) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::optional<std::string> type = arg_opt_str(checkpoint_type, "checkpoint_type");
        return without_gil([&] { return h.core->count_checkpoints(agent, view_of(type)); });
      },
      "The number of checkpoints of agent_id, of checkpoint_type only when given.", py::arg("agent_id"),
      py::arg("checkpoint_type") = py::none());

  // The inner lambda spells out py::object as its return type because py::none and a Python string
  // are different C++ types, which return type deduction would refuse.
  cls.def(
      "commit_state",
      [](DravikHandle& h, py::object agent_id, py::object message) -> py::object {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string text = arg_str(message, "message");
        std::optional<std::string> id = without_gil([&] { return h.core->commit_state(agent, text); });
        // Only an empty optional becomes None. An exception from the core passes through, so None
        // can be read as "nothing was staged" and not as a failed commit.
        if (!id) return py::none();
        return to_py_str(*id);
      },
      "Commit the memories agent_id has staged with message. Returns the commit id, or None when the agent has "
      "nothing staged; every other failure of the history raises.",
      py::arg("agent_id"), py::arg("message"));
  cls.def(
      "get_history",
      [](DravikHandle& h, py::object agent_id, py::object limit) {
        std::string agent = arg_str(agent_id, "agent_id");
        int64_t n = arg_int(limit, "limit");
        return to_python(without_gil([&] { return h.core->get_history(agent, n); }));
      },
      "Up to limit commits of agent_id's history, newest first, along first parents.", py::arg("agent_id"),
      py::arg("limit") = 10);
  cls.def(
      "rollback",
      [](DravikHandle& h, py::object agent_id, py::object commit_sha) {
        std::string agent = arg_str(agent_id, "agent_id");
        std::string sha = arg_str(commit_sha, "commit_sha");
        // An unknown commit comes back as an ordinary dict, so a caller has to look for the
        // "error" key and cannot rely on an exception.
        return to_python(without_gil([&] { return h.core->rollback(agent, sha); }));
      },
      "Move agent_id's history back to its commit commit_sha (record files stay as they are). Returns "
      "{\"checked_out\", \"message\", \"entries\", \"timestamp\"}, or {\"error\": \"Commit not found\"} for an id "
      "that names no commit of this agent.",
      py::arg("agent_id"), py::arg("commit_sha"));
}

}  // namespace quarrin::bind::dravik
