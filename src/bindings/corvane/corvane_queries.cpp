// CodingContextStore: code-structure queries.
#include <pybind11/pybind11.h>

#include "bindings/corvane/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"

namespace quarrin::bind {

using code::CodingContextStore;

// Binds three read-style queries over an agent's stored code: where a symbol is used, what a file
// imports, and which files import a module. Each converts its two arguments to C++ strings, asks
// the store with the GIL released and converts the JSON answer to Python objects. The answers come
// from what was indexed earlier, so a file that was not stored cannot appear in them.
void init_corvane_queries(StoreClass& cls) {
  cls.def("find_symbol_references",
          [](CodingContextStore& s, py::object agent_id, py::object symbol) {
            std::string id = arg_str(agent_id, "agent_id");
            std::string sym = arg_str(symbol, "symbol");
            // The store may scan many chunks for one symbol, so other Python threads are allowed
            // to run in the meantime.
            json::Value answer = without_gil([&] { return s.find_symbol_references(id, sym); });
            return to_python(answer);
          },
          py::arg("agent_id"), py::arg("symbol"),
          "Find all references to a symbol across indexed files.\n"
          "Uses global_index for file-level lookup, then scans chunks for details.")
      .def("get_file_imports",
           [](CodingContextStore& s, py::object agent_id, py::object file_path) {
             std::string id = arg_str(agent_id, "agent_id");
             // The file is named by a path and goes through arg_path, as it does when its chunks
             // are stored.
             std::string path = arg_path(file_path, "file_path");
             json::Value answer = without_gil([&] { return s.get_file_imports(id, path); });
             return to_python(answer);
           },
           py::arg("agent_id"), py::arg("file_path"),
           "Extract import information from a file's stored chunks.\n"
           "Returns list of import details with module names.")
      .def("find_importers",
           [](CodingContextStore& s, py::object agent_id, py::object module_name) {
             std::string id = arg_str(agent_id, "agent_id");
             // A module name is text to match and not a path, so it is passed on without path
             // conversion.
             std::string name = arg_str(module_name, "module_name");
             json::Value answer = without_gil([&] { return s.find_importers(id, name); });
             return to_python(answer);
           },
           py::arg("agent_id"), py::arg("module_name"),
           "Find all files that import a given module name.\n"
           "Reverse lookup: \"who imports X?\"");
}

}  // namespace quarrin::bind
