// CodingContextStore: construction, layout attributes, the store lock and
// the agent files.
#include <pybind11/pybind11.h>

#include "bindings/corvane/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/support/store_lock_binding.h"
#include "common/store_lock.h"

namespace quarrin::bind {

using code::CodingContextStore;
using quarrin::StoreLock;

// Binds the store's constructor, its path attributes, its lock and settings, and the calls that
// load, save, list and delete agent data. Path getters read values the store already has, while
// calls that may wait for the lock or the disk release the GIL around the core call. The lock is
// handed out by reference and keeps its store alive, so Python code can hold it without holding
// the store. Settings and agent data cross as converted copies.
void init_corvane_layout(py::module_& m, StoreClass& cls) {
  // The lock type is registered first, because the _lock property returns a StoreLock and pybind11
  // cannot convert a class it does not know.
  bind_store_lock(m);

  cls.def(py::init([](py::object root_path) {
            std::string root = arg_path(root_path, "root_path");
            // Opening the store may create folders on disk, so the GIL is released. The raw
            // pointer passes to pybind11, which owns the store from then on.
            return without_gil([&] { return new CodingContextStore(root); });
          }),
          "Open (creating when missing) a code context store under root_path.",
          py::arg("root_path") = std::string(code::format::kDefaultRoot))
      .def_property_readonly("root_path", [](const CodingContextStore& s) { return to_path(s.root_path()); }, "The store's root folder.")
      .def_property_readonly("agents_path", [](const CodingContextStore& s) { return to_path(s.agents_path()); }, "The folder holding one folder per agent.")
      .def_property_readonly("index_path", [](const CodingContextStore& s) { return to_path(s.index_path()); }, "The folder of the store's indexes.")
      .def_property_readonly("chunks_path", [](const CodingContextStore& s) { return to_path(s.chunks_path()); }, "The file of the global chunk registry.")
      .def_property_readonly("config_path", [](const CodingContextStore& s) { return to_path(s.config_path()); }, "The store's settings file.")
      .def_property_readonly("global_index_path",
                             [](const CodingContextStore& s) { return to_path(s.global_index_path()); }, "The file of the global symbol index (symbol to files).")
      .def_property_readonly(
          "_lock",
          py::cpp_function([](const CodingContextStore& s) -> StoreLock& { return s.lock(); },
                           py::return_value_policy::reference, kit_keep_alive<0, 1>()),
          py::return_value_policy::reference)
      .def_property(
          "_config",
          [](CodingContextStore& s) {
            // The settings are copied out and then converted, so editing the returned dict does
            // not change the store. To change a setting, edit the dict and assign it back to
            // _config.
            json::Value config = without_gil([&] { return s.config(); });
            return to_python(config);
          },
          [](CodingContextStore& s, py::object config) {
            // Only JSON values: config.json is written without the text fallback.
            json::Value value = from_python(config, /*text_fallback=*/false);
            // The value is moved into the store and must not be used after this call. Assigning
            // replaces the settings as a whole; it does not merge keys.
            without_gil([&] { s.set_config(std::move(value)); });
          })
      .def("_ensure_dirs", [](CodingContextStore& s) { without_gil([&] { s.ensure_dirs(); }); })
      .def("_load_config", [](CodingContextStore& s) { without_gil([&] { s.load_config(); }); })
      .def("_save_config", [](CodingContextStore& s) { without_gil([&] { s.save_config(); }); })
      .def("_get_agent_path",
           [](const CodingContextStore& s, py::object agent_id) {
             std::string id = arg_str(agent_id, "agent_id");
             // This call keeps the GIL, unlike its neighbours. If get_agent_path came to wait for
             // the store lock, it would stall every Python thread.
             return to_path(s.get_agent_path(id));
           },
           py::arg("agent_id"))
      .def("_ensure_agent",
           [](CodingContextStore& s, py::object agent_id) {
             std::string id = arg_str(agent_id, "agent_id");
             without_gil([&] { s.ensure_agent(id); });
           },
           py::arg("agent_id"))
      .def("_load_agent_data",
           [](CodingContextStore& s, py::object agent_id, py::object data_type) {
             std::string id = arg_str(agent_id, "agent_id");
             std::string type = arg_str(data_type, "data_type");
             // The result is a handle to the data, not the data itself. The local variable holds
             // it until to_python has finished reading through it.
             auto data = without_gil([&] { return s.load_agent_data_shared(id, type); });
             return to_python(*data);
           },
           py::arg("agent_id"), py::arg("data_type"))
      .def("_save_agent_data",
           [](CodingContextStore& s, py::object agent_id, py::object data_type, py::object data) {
             std::string id = arg_str(agent_id, "agent_id");
             std::string type = arg_str(data_type, "data_type");
             // Agent data has to be a list, and the text fallback is on, unlike for the settings
             // above: a value with no JSON form does not stop the save.
             json::Value value = from_python(arg_list(data, "data"), /*text_fallback=*/true);
             without_gil([&] { s.save_agent_data(id, type, std::move(value)); });
           },
           py::arg("agent_id"), py::arg("data_type"), py::arg("data"))
      .def("list_agents",
           [](const CodingContextStore& s) {
             // The names are gathered as C++ strings without the GIL; the Python list is built
             // afterwards, when it is held again.
             auto names = without_gil([&] { return s.list_agents(); });
             py::list out;
             for (const std::string& name : names) out.append(to_py_str(name));
             return out;
           }, "The ids of the agents that have data in the store.")
      .def("delete_agent_data",
           [](CodingContextStore& s, py::object agent_id) {
             std::string id = arg_str(agent_id, "agent_id");
             // Arguments were converted above, so this step works on the C++ string alone and
             // gives back a plain bool.
             return without_gil([&] { return s.delete_agent_data(id); });
           },
           "Delete everything the store holds for an agent; True when it had data.",
           py::arg("agent_id"));
}

}  // namespace quarrin::bind
