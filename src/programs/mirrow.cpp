// quarrin_mcp.nimbrel.mirrow: lists every module of the host's MCP package and,
// under each, the names that contain "Message", which shows where the message
// types are defined. Loading the module runs the listing.
#include <pybind11/pybind11.h>

#include "programs/program_module.h"

namespace py = pybind11;
using quarrin::programs::write_line;

namespace {

// Prints one module's names that contain "Message" (case-sensitive), in the
// order of the host's dir listing.
void print_message_names(const py::object& name, const py::object& module) {
  py::str needle("Message");
  py::object names = py::module_::import("builtins").attr("dir")(module);
  for (py::handle attribute : names) {
    int found = PySequence_Contains(attribute.ptr(), needle.ptr());
    if (found < 0) throw py::error_already_set();
    if (found) write_line(py::str("  Found {} in {}").format(attribute, name));
  }
}

void list_submodules(const py::object& module) {
  py::object walk_packages = py::module_::import("pkgutil").attr("walk_packages");
  py::object prefix = py::object(module.attr("__name__")) + py::str(".");
  py::object walk = walk_packages(module.attr("__path__"), prefix);
  // An error of the walk itself, between two modules, is not caught: it ends the run.
  for (py::handle item : walk) {
    py::object name = item[py::int_(1)];
    write_line(py::str(name));
    try {
      // The from-list makes __import__ answer the module itself, not its top package.
      py::list fromlist;
      fromlist.append("*");
      py::object loaded = py::module_::import("builtins").attr("__import__")(name, py::arg("fromlist") = fromlist);
      print_message_names(name, loaded);
    } catch (py::error_already_set& e) {
      // Ordinary errors end this module's listing only; an interruption or an
      // exit request ends the run.
      if (!e.matches(PyExc_Exception)) throw;
      write_line(py::str("  Error importing {}: {}").format(name, e.value()));
    }
  }
}

}  // namespace

QUARRIN_PROGRAM_MODULE(mirrow,
                       "Lists every module of the host's MCP package with the names in it that contain "
                       "\"Message\".") {
  // Any failure here ends the run before anything is printed.
  py::module_::import("pkgutil");
  py::object mcp = py::module_::import("mcp");
  py::module_::import("mcp.types");

  m.def("list_submodules", &list_submodules, py::arg("module"),
        "Prints the full name of every module below the package `module`, each followed by the "
        "names in it that contain \"Message\", or by the error that stopped its loading.");
  m.attr("list_submodules")(mcp);
}
