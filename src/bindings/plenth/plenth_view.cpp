// LocalPlenth: argument checks, conversions and GIL guards around the core
// view, which works on the C++ storage inside the LocalDravik it is given.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "bindings/dravik/dravik_parts.h"
#include "bindings/plenth/plenth_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"
#include "common/errors.h"
#include "memory/plenth/file_nodes.h"
#include "memory/plenth/folder_permissions.h"
#include "memory/plenth/local_plenth.h"
#include "memory/plenth/virtual_path.h"

namespace quarrin::bind::plenth {

namespace {

using quarrin::plenth::LocalPlenth;
using quarrin::plenth::RecordKind;

// The view with the storage object it was given: the storage lives at least
// as long as the view, which goes first.
struct [[gnu::visibility("hidden")]] PlenthHandle {
  // Must stay declared before core: members are destroyed in reverse order, so swapping the two
  // would drop this reference to the storage while the view still points into it.
  py::object store;
  std::unique_ptr<LocalPlenth> core;
};

// Separates two failures: an object that is no LocalDravik at all, and a LocalDravik whose core
// was never set up. The returned reference borrows from the Python object, so the caller has to
// hold `store` for as long as it uses the result.
quarrin::dravik::LocalDravik& storage_of(py::handle store) {
  dravik::DravikHandle* handle = dravik::handle_of(store);
  if (handle == nullptr) throw_type_error("store", "LocalDravik", store);
  if (!handle->core) throw py::type_error("store must be a constructed LocalDravik");
  return *handle->core;
}

// One record as the builders take it; a value that cannot be held as JSON
// makes the record one that cannot be shown. Memory running out is not
// such a value: it reaches the caller.
json::Value record_value(py::handle item) {
  try {
    return from_python(item, /*text_fallback=*/false);
  } catch (py::error_already_set& e) {
    // The first test lets exceptions outside Exception through, such as KeyboardInterrupt and
    // SystemExit. MemoryError needs its own test because it derives from Exception and would
    // otherwise be swallowed with the conversion errors.
    if (!e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError)) throw;
  } catch (const quarrin::Error&) {
  }
  // Reached only after a swallowed failure; the default Value takes the record's place.
  return json::Value();
}

// Shared by the four _*_to_nodes methods, which differ only in the record kind and the argument
// name used for checking. It uses nothing of the view or its storage: the result depends on the
// arguments alone. The GIL stays held throughout, since reading the items and building the result
// both touch Python objects.
py::object to_nodes(RecordKind kind, py::object records, const char* records_name, py::object base_path) {
  py::list items = arg_list(records, records_name);
  std::string base = arg_str(base_path, "base_path");
  json::Value values = json::Value::array();
  // One bad record does not end the call, and positions are kept: of three records with an
  // unconvertible second one, the array still has three elements, the middle one a default Value.
  for (py::handle item : items) values.push_back(record_value(item));
  return to_python(quarrin::plenth::records_to_nodes(kind, values, base));
}

}  // namespace

void init_view(py::module_& m) {
  // Read once here and captured by check_permission. If the vocabulary were not registered yet,
  // this lookup would raise and the module would fail to load; rebinding the module's FolderType
  // later does not change which members are compared.
  py::object folder_type = m.attr("FolderType");
  bound_class<PlenthHandle>(m, "LocalPlenth",
                           "An agent's memories, documents, checkpoints and activity log, and the storage's agents, "
                           "as virtual folders and files.")
      .def(py::init([](py::object store) {
             // Runs before anything is allocated, so a wrong argument leaves nothing behind. The
             // view built below keeps using this borrowed storage, which is why the handle takes
             // its own reference to the Python object first.
             quarrin::dravik::LocalDravik& native = storage_of(store);
             auto handle = std::make_unique<PlenthHandle>();
             handle->store = store;
             handle->core = std::make_unique<LocalPlenth>(native);
             return handle;
           }),
           "A folder view over a LocalDravik storage, which the caller keeps using as well.", py::arg("store"))
      .def_property_readonly(
          "store", [](const PlenthHandle& h) { return h.store; }, "The LocalDravik whose records the view shows.")
      .def(
          "_create_node",
          [](PlenthHandle&, py::object name, py::object is_dir, py::object path, py::object size, py::object date,
             py::object content_type, py::object id) {
            // Arguments are converted in this order, not in that of the signature, so of two wrong
            // ones the earlier conversion is reported: a bad path before a bad size, and is_dir
            // last of all.
            std::string entry_name = arg_str(name, "name");
            std::string entry_path = arg_str(path, "path");
            json::Value entry_size = arg_int_value(size, "size");
            std::optional<std::string> when = arg_opt_str(date, "date");
            std::string type = arg_str(content_type, "content_type");
            std::optional<std::string> entry_id = arg_opt_str(id, "id");
            bool dir = arg_truth(is_dir);
            // The optional string views point into `when` and `entry_id`, so those locals have to
            // outlive the call.
            return to_python(quarrin::plenth::file_node(
                entry_name, dir, entry_path, std::move(entry_size),
                when ? std::optional<std::string_view>(*when) : std::nullopt, type,
                entry_id ? std::optional<std::string_view>(*entry_id) : std::nullopt));
          },
          "One entry's map: its path without leading or trailing \"/\", the current time when `date` is empty.",
          py::arg("name"), py::arg("is_dir"), py::arg("path"), py::arg("size") = 0, py::arg("date") = py::none(),
          py::arg("content_type") = "file", py::arg("id") = py::none())
      .def(
          "list_dir",
          [](PlenthHandle& h, py::object agent_id, py::object path) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string where = arg_str(path, "path");
            // The pattern of the storage-backed methods: arguments are already plain C++ strings,
            // the core runs without the GIL, and its result becomes Python objects only once the
            // GIL is held again. Touching a py::object inside the lambda would break this. Other
            // Python threads can run meanwhile, and may call the same view.
            return to_python(without_gil([&] { return h.core->list_dir(agent, where); }));
          },
          "The entries of the virtual folder at `path` for the agent, as FileNode maps.", py::arg("agent_id"),
          py::arg("path") = "")
      .def(
          "_memories_to_nodes",
          [](PlenthHandle&, py::object memories, py::object base_path) {
            return to_nodes(RecordKind::kMemory, memories, "memories", base_path);
          },
          "File entries of memory records under `base_path`.", py::arg("memories"), py::arg("base_path"))
      .def(
          "_documents_to_nodes",
          [](PlenthHandle&, py::object documents, py::object base_path) {
            return to_nodes(RecordKind::kDocument, documents, "documents", base_path);
          },
          "File entries of document records under `base_path`.", py::arg("documents"), py::arg("base_path"))
      .def(
          "_checkpoints_to_nodes",
          [](PlenthHandle&, py::object checkpoints, py::object base_path) {
            return to_nodes(RecordKind::kCheckpoint, checkpoints, "checkpoints", base_path);
          },
          "File entries of checkpoint records under `base_path`.", py::arg("checkpoints"), py::arg("base_path"))
      .def(
          "_logs_to_nodes",
          [](PlenthHandle&, py::object logs, py::object base_path) {
            return to_nodes(RecordKind::kLog, logs, "logs", base_path);
          },
          "File entries of activity-log records under `base_path`.", py::arg("logs"), py::arg("base_path"))
      .def(
          "read_file",
          [](PlenthHandle& h, py::object agent_id, py::object virtual_path) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string path = arg_str(virtual_path, "virtual_path");
            // A file that is not found has no branch of its own here; the core's answer goes
            // through the same conversion either way.
            return to_python(without_gil([&] { return h.core->read_file(agent, path); }));
          },
          "The file at `virtual_path` as {\"content\", \"metadata\", \"type\"}, or None.", py::arg("agent_id"),
          py::arg("virtual_path"))
      .def(
          "write_file",
          [](PlenthHandle& h, py::object agent_id, py::object virtual_path, py::object content,
             py::object metadata) -> py::object {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string path = arg_str(virtual_path, "virtual_path");
            std::string text = arg_str(content, "content");
            // Omitted metadata becomes a default Value. Unlike in record_value, the fallback is on
            // and nothing is caught, so a conversion that still fails ends the call before
            // anything is written.
            json::Value map =
                arg_opt_dict(metadata, "metadata") ? from_python(metadata, /*text_fallback=*/true) : json::Value();
            // A new memory is embedded by the storage, whose vector store is
            // loaded on first need through its own accessor.
            if (!agent.empty() && quarrin::plenth::writes_memory(path)) py::object(h.store.attr("vesker"));
            std::optional<std::string> id =
                without_gil([&] { return h.core->write_file(agent, path, text, std::move(map)); });
            if (!id) return py::none();
            return to_py_str(*id);
          },
          "Adds a memory (context/<type>) or a document (documents/<folder>[/<name>]); the new id, or None.",
          py::arg("agent_id"), py::arg("virtual_path"), py::arg("content"), py::arg("metadata") = py::none())
      .def(
          "delete_file",
          [](PlenthHandle& h, py::object agent_id, py::object virtual_path) {
            std::string agent = arg_str(agent_id, "agent_id");
            std::string path = arg_str(virtual_path, "virtual_path");
            // The lambda's result needs no to_python: pybind11 converts it after the GIL has been
            // taken back.
            return without_gil([&] { return h.core->delete_file(agent, path); });
          },
          "Removes the record behind the file at `virtual_path`; whether one was removed.", py::arg("agent_id"),
          py::arg("virtual_path"))
      .def(
          "get_stats",
          [](PlenthHandle& h, py::object agent_id) {
            std::string agent = arg_str(agent_id, "agent_id");
            return to_python(without_gil([&] { return h.core->get_stats(agent); }));
          },
          "The agent's record counts per leaf folder, with the memory and document totals.", py::arg("agent_id"))
      .def(
          "check_permission",
          [folder_type](PlenthHandle&, py::object folder, py::object actor, py::object action) {
            std::string who = arg_str(actor, "actor");
            std::string what = arg_str(action, "action");
            std::optional<size_t> index;
            // Matches by identity, not equality: passing a folder's path string instead of the
            // enum member leaves `index` empty. For the third member `index` becomes 2, the same
            // position that init_vocabulary uses to look up that folder's permissions.
            for (size_t i = 0; i < quarrin::plenth::kFolderTypes.size(); ++i) {
              if (folder.is(folder_type.attr(to_py_str(quarrin::plenth::kFolderTypes[i].name)))) index = i;
            }
            // An empty index is passed on as it is, so the answer for an unknown folder is the
            // core's to give, not an error raised here.
            return quarrin::plenth::check_permission(index, who, what);
          },
          "Whether `actor` (\"user\" or \"agent\") may `action` (\"read\", \"write\", \"delete\") files of the "
          "folder `folder_type`; advisory, never enforced by the view.",
          py::arg("folder_type"), py::arg("actor"), py::arg("action"));
}

}  // namespace quarrin::bind::plenth
