// Fennick: argument checks, conversions and GIL guards around the core view.
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/fennick/fennick_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/history_probe.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"
#include "bindings/support/token_ratio.h"
#include "code/corvane/coding_context_store.h"
#include "code/fennick/fennick.h"
#include "code/fennick/fennick_paths.h"
#include "memory/ostrel/memory_dag.h"

namespace quarrin::bind::fennick {

using code::Fennick;

namespace {

// An int (bool included, as the host's isinstance(x, int)); values past 64
// bits are clamped, which no count or limit can tell apart.
int64_t strict_int(py::handle value, const char* name) {
  // A float such as 3.0 is refused, and so is an object that merely offers __index__.
  if (!PyLong_Check(value.ptr())) throw_type_error(name, "int", value);
  int overflow = 0;
  long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // Overflow has to be tested before the result, because the call also returns -1 then, without
  // setting an error. 2**70 sets overflow to 1 and becomes INT64_MAX; -2**70 sets it to -1 and
  // becomes INT64_MIN.
  if (overflow > 0) return INT64_MAX;
  if (overflow < 0) return INT64_MIN;
  // -1 is also an ordinary value, so it counts as a failure only when a Python error is pending.
  if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
  return result;
}

// Checks the type and converts nothing; it serves arguments that must be of the right type even
// where their value goes unused.
void need_text(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str", value);
}

void need_text_or_none(py::handle value, const char* name) {
  if (!value.is_none() && !PyUnicode_Check(value.ptr())) throw_type_error(name, "str or None", value);
}

// The history store as the view's Python object: the same wrapper for as
// long as anyone holds it, and it keeps the view alive.
py::object dag_object(py::handle self, history::MemoryDAG* dag) {
  if (dag == nullptr) return py::none();
  // The reference policy gives the wrapper no ownership, so collecting it does not destroy the
  // history store.
  py::object out = py::cast(dag, py::return_value_policy::reference);
  // Since the wrapper owns nothing, a caller who keeps the history but drops the view would
  // otherwise be left with a dangling pointer.
  keep_alive(out, self);
  return out;
}

// A write's metadata key as the core takes it: text, None and lists of text
// travel; anything else is named by its type for the store's refusal.
code::WriteField write_field(const py::dict& metadata, const char* key) {
  code::WriteField field;
  py::str name = to_py_str(key);
  // A missing key returns before present is set, while a key holding None returns with present
  // true and no value assigned. The core can thus tell "not given" from "given as None".
  if (!metadata.contains(name)) return field;
  field.present = true;
  py::handle value = metadata[name];
  if (value.is_none()) return field;
  if (PyUnicode_Check(value.ptr())) {
    field.value = json::Value(arg_str(value, key));
  } else if (PyList_Check(value.ptr())) {
    // An empty list travels as an empty array, which differs from None. A tuple is not taken as a
    // list and ends in the last branch.
    json::Value items = json::Value::array();
    for (py::handle item : py::reinterpret_borrow<py::list>(value)) {
      if (!PyUnicode_Check(item.ptr())) {
        // The first item that is not text ends the conversion, and the items gathered so far are
        // dropped because value is assigned only after the loop. For ["a", 3] the kind names a
        // list holding the type of 3.
        field.bad_kind = "list holding " + type_name(item);
        return field;
      }
      items.push_back(json::Value(arg_str(item, key)));
    }
    field.value = std::move(items);
  } else {
    // Nothing is thrown here: the type name travels with the field, so the refusal comes from the
    // core and not from this conversion.
    field.bad_kind = type_name(value);
  }
  return field;
}

}  // namespace

// Calls that may wait for a lock or work on files follow one path: arguments are checked and
// copied into native values under the GIL, the core call runs inside without_gil, and the result
// is converted once the GIL is held again. The lambda given to without_gil must therefore touch no
// Python object. _node, _list_stats and _contexts_to_nodes call the core with the GIL held.
void init_view(py::module_& m) {
  bound_class<Fennick>(m, "Fennick", "One agent's cached code as virtual folders and files, with code snapshots.")
      .def(py::init([](py::object store) {
             // The store's type is registered by another module that may not be loaded yet. With
             // false the lookup returns a null handle instead of throwing, and the argument is
             // then refused with the same TypeError as any other wrong type.
             py::handle store_type = py::detail::get_type_handle(typeid(code::CodingContextStore), false);
             if (!store_type || !py::isinstance(store, store_type)) {
               throw_type_error("store", "CodingContextStore", store);
             }
             // The view works on the caller's own store through this reference. The keep-alive on
             // the constructor ties the store's lifetime to the view's, so Python may drop its
             // name for the store.
             code::CodingContextStore& native = store.cast<code::CodingContextStore&>();
             // The probe is handed over as a function and not called here, so the view can ask for
             // the history module when the history is wanted.
             return std::make_unique<Fennick>(native, &history_module_loads);
           }),
           "A folder view of the agent's cached code over a code context store, with snapshots in its memory history.",
           py::arg("store"), kit_keep_alive<1, 2>())
      .def_property_readonly(
          "store",
          [](const Fennick& f) { return py::cast(&f.store(), py::return_value_policy::reference); }, "The code context store the view reads and writes.")
      .def_property_readonly("_dag", [](py::object self) {
        // Asks for opened_dag() with the GIL held, whereas the public dag property calls dag()
        // with the GIL released. A null pointer becomes None in both.
        return dag_object(self, self.cast<Fennick&>().opened_dag());
      })
      .def_property_readonly("dag", [](py::object self) {
        // The property takes self as a Python object because dag_object needs that handle for the
        // keep-alive. The native reference is taken before the GIL is released, and the wrapper is
        // made after it is held again.
        Fennick& f = self.cast<Fennick&>();
        history::MemoryDAG* dag = without_gil([&] { return f.dag(); });
        return dag_object(self, dag);
      }, "The memory history of the snapshots, or None while the history module cannot be loaded.")
      .def(
          "_node",
          [](Fennick&, py::object name, py::object is_dir, py::object path, py::object size, py::object date,
             py::object content_type, py::object id, py::object language, py::object line_count,
             py::object token_estimate) {
            // Every argument has its type checked, though only name, is_dir and path reach
            // node_entry. The order of the checks decides which argument is named when several are
            // wrong.
            need_text(name, "name");
            need_text(path, "path");
            need_text(content_type, "content_type");
            need_text_or_none(date, "date");
            need_text_or_none(id, "id");
            need_text_or_none(language, "language");
            // Called for the type check alone and the result is dropped, so an int past 64 bits
            // passes too.
            strict_int(size, "size");
            strict_int(line_count, "line_count");
            strict_int(token_estimate, "token_estimate");
            // is_dir is read by its truth, so 1 counts as a folder and None as a file.
            const bool dir = arg_truth(is_dir);
            return to_python(code::node_entry(arg_str(name, "name"), dir, arg_str(path, "path")));
          },
          py::arg("name"), py::arg("is_dir"), py::arg("path"), py::arg("size") = 0, py::arg("date") = py::none(),
          py::arg("content_type") = "file", py::arg("id") = py::none(), py::arg("language") = py::none(),
          py::arg("line_count") = 0, py::arg("token_estimate") = 0)
      .def(
          "list_dir",
          [](Fennick& f, py::object agent_id, py::object path) {
            // The arguments become std::string copies before the GIL is released, so the core does
            // not depend on Python text that another thread could free meanwhile.
            std::string agent = arg_str(agent_id, "agent_id");
            std::string where = arg_str(path, "path");
            // to_python stays outside the lambda because building Python objects needs the GIL,
            // which is held again once without_gil returns.
            return to_python(without_gil([&] { return f.list_dir(agent, where); }));
          },
          "The entries of a virtual folder of the agent's view.",
          py::arg("agent_id"), py::arg("path") = "")
      .def(
          "_list_files",
          [](Fennick& f, py::object agent_id, py::object parts) {
            std::string agent = arg_str(agent_id, "agent_id");
            // parts is a path already split into segments. It is copied into a native vector, so a
            // change to the Python list during the call has no effect.
            std::vector<std::string> segments = arg_str_list(parts, "parts");
            return to_python(without_gil([&] { return f.list_files(agent, segments); }));
          },
          py::arg("agent_id"), py::arg("parts"))
      .def(
          "_list_sessions",
          [](Fennick& f, py::object agent_id, py::object parts) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::vector<std::string> segments = arg_str_list(parts, "parts");
            return to_python(without_gil([&] { return f.list_sessions(agent, segments); }));
          },
          py::arg("agent_id"), py::arg("parts"))
      .def(
          "_list_snapshots",
          [](Fennick& f, py::object agent_id, py::object parts) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::vector<std::string> segments = arg_str_list(parts, "parts");
            return to_python(without_gil([&] { return f.list_snapshots(agent, segments); }));
          },
          py::arg("agent_id"), py::arg("parts"))
      .def(
          "_list_stats",
          [](Fennick& f, py::object agent_id, py::object parts) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::vector<std::string> segments = arg_str_list(parts, "parts");
            // Runs with the GIL held. If list_stats came to wait for a lock, it would need
            // without_gil like its neighbours: a thread holding that lock and waiting for the GIL
            // would otherwise block both.
            return to_python(f.list_stats(agent, segments));
          },
          py::arg("agent_id"), py::arg("parts"))
      .def(
          "_contexts_to_nodes",
          [](Fennick& f, py::object contexts, py::object base_path) {
            py::list items = arg_list(contexts, "contexts");
            std::string base = arg_str(base_path, "base_path");
            // The records become native JSON with the text fallback turned off, and
            // contexts_to_nodes works on that copy, not on the caller's dicts.
            json::Value records = from_python(items, /*text_fallback=*/false);
            return to_python(f.contexts_to_nodes(records, base));
          },
          py::arg("contexts"), py::arg("base_path"))
      .def(
          "read_file",
          [](Fennick& f, py::object agent_id, py::object virtual_path) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string path = arg_str(virtual_path, "virtual_path");
            return to_python(without_gil([&] { return f.read_file(agent, path); }));
          },
          "A virtual file's content, metadata and type, or None.",
          py::arg("agent_id"), py::arg("virtual_path"))
      .def(
          "write_file",
          [](Fennick& f, py::object agent_id, py::object virtual_path, py::object content,
             py::object metadata) -> py::object {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string path = arg_str(virtual_path, "virtual_path");
            std::string text = arg_str(content, "content");
            std::optional<py::dict> map = arg_opt_dict(metadata, "metadata");
            code::WriteMetadata fields;
            // Without metadata the four fields keep their initial state, the same as when a dict
            // lacks the keys.
            if (map) {
              // These four keys are the ones read; any other key in metadata is ignored without an
              // error. The conversion has to finish here, as write_field reads Python objects.
              fields.file_path = write_field(*map, "file_path");
              fields.keywords = write_field(*map, "keywords");
              fields.session_id = write_field(*map, "session_id");
              fields.content_summary = write_field(*map, "content_summary");
            }
            // Fetched while the GIL is still held and passed in as a plain number, so the core
            // call needs nothing from Python for it.
            double ratio = host_tokens_per_char();
            std::optional<std::string> id =
                without_gil([&] { return f.write_file(agent, path, text, fields, ratio); });
            // Only an absent id becomes None; an id that is present is returned as text, whatever
            // it holds.
            if (!id) return py::none();
            return to_py_str(*id);
          },
          "Store content at a virtual path as a context of the agent; its context id, or None when the path is not writable.",
          py::arg("agent_id"), py::arg("virtual_path"), py::arg("content"), py::arg("metadata") = py::none())
      .def(
          "delete_file",
          [](Fennick& f, py::object agent_id, py::object virtual_path) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string path = arg_str(virtual_path, "virtual_path");
            // The lambda yields a native value, which pybind11 converts after the GIL is held
            // again.
            return without_gil([&] { return f.delete_file(agent, path); });
          },
          "Delete the context at a virtual path; True when there was one.",
          py::arg("agent_id"), py::arg("virtual_path"))
      .def(
          "commit_snapshot",
          [](Fennick& f, py::object agent_id, py::object message) -> py::object {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string text = arg_str(message, "message");
            // The history store may be needed here, and waiting for it or for a lock with the GIL
            // held would stall other Python threads.
            std::optional<std::string> sha = without_gil([&] { return f.commit_snapshot(agent, text); });
            if (!sha) return py::none();
            return to_py_str(*sha);
          },
          "Commit the agent's code contexts as a snapshot in the memory history; its commit id, or None.",
          py::arg("agent_id"), py::arg("message") = std::string(code::view_paths::kSnapshotMessage))
      .def(
          "get_history",
          [](Fennick& f, py::object agent_id, py::object limit) {
            std::string agent = arg_str(agent_id, "agent_id");
            // A limit of 10**30 arrives as INT64_MAX instead of failing. Zero and negative limits
            // are passed on unchanged for get_history to interpret.
            int64_t count = strict_int(limit, "limit");
            return to_python(without_gil([&] { return f.get_history(agent, count); }));
          },
          "The agent's newest snapshots, up to limit.",
          py::arg("agent_id"), py::arg("limit") = 10)
      .def(
          "get_snapshot",
          [](Fennick& f, py::object agent_id, py::object commit_sha) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string sha = arg_str(commit_sha, "commit_sha");
            return to_python(without_gil([&] { return f.get_snapshot(agent, sha); }));
          },
          "The snapshot with a commit id, or None.",
          py::arg("agent_id"), py::arg("commit_sha"))
      .def(
          "get_diff",
          [](Fennick& f, py::object agent_id, py::object sha_a, py::object sha_b) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string a = arg_str(sha_a, "sha_a");
            std::string b = arg_str(sha_b, "sha_b");
            // The two ids are passed on in the order given, and nothing here checks which snapshot
            // is older. Swapping them at this call would swap what counts as added and removed.
            return to_python(without_gil([&] { return f.get_diff(agent, a, b); }));
          },
          "The memories added and removed between two of the agent's snapshots.",
          py::arg("agent_id"), py::arg("sha_a"), py::arg("sha_b"))
      .def(
          "get_stats",
          [](Fennick& f, py::object agent_id) {
            std::string agent = arg_str(agent_id, "agent_id");
            return to_python(without_gil([&] { return f.get_stats(agent); }));
          },
          "Counts of the agent's cached code: files, sessions, and bytes and tokens per language.",
          py::arg("agent_id"));
}

}  // namespace quarrin::bind::fennick
