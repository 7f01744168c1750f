// Tamsel: the code folder view and snapshots, forwarded to its Fennick.
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/tamsel/view_operations.h"

namespace quarrin::bind::tamsel {

void init_views(TamselClass& cls) {
  cls.def(
      "list_directory",
      [](TamselBox& t, py::object agent_id, py::object path) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string where = need_text(path, "path");
        return to_python(run_core([&] { return code::list_directory(t.core->plenth(), agent, where); }));
      },
      py::arg("agent_id"), py::arg("path") = "",
      "Browse agent `agent_id`'s indexed files as virtual folders: the entries of folder `path` (the root when "
      "empty) as {\"status\": \"ok\", \"path\", \"items\", \"count\"}.");

  cls.def(
      "create_snapshot",
      [](TamselBox& t, py::object agent_id, py::object message) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string text = need_text(message, "message");
        return to_python(run_core([&] { return code::create_snapshot(t.core->plenth(), agent, text); }));
      },
      py::arg("agent_id"), py::arg("message") = "Snapshot",
      "Commits agent `agent_id`'s cached files as a code snapshot with `message`: {\"status\": \"ok\", \"sha\", "
      "\"message\"}, or an error answer when the history store cannot commit.");

  cls.def(
      "compare_snapshots",
      [](TamselBox& t, py::object agent_id, py::object sha_a, py::object sha_b) {
        const std::string agent = need_text(agent_id, "agent_id");
        const std::string a = need_text(sha_a, "sha_a");
        const std::string b = need_text(sha_b, "sha_b");
        return to_python(run_core([&] { return code::compare_snapshots(t.core->plenth(), agent, a, b); }));
      },
      py::arg("agent_id"), py::arg("sha_a"), py::arg("sha_b"),
      "Compares agent `agent_id`'s snapshot commits `sha_a` and `sha_b`: {\"status\": \"ok\", \"sha_a\", "
      "\"sha_b\", \"diff\"}, or an error answer when the history store cannot compare them.");
}

}  // namespace quarrin::bind::tamsel
