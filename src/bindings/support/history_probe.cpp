#include "bindings/support/history_probe.h"

#include <pybind11/pybind11.h>

#include <typeinfo>

#include "bindings/support/gil.h"
#include "memory/ostrel/memory_dag.h"

namespace quarrin::bind {

namespace py = pybind11;

bool history_module_loads() {
  return with_gil([] {
    for (const char* name : {"quarrin_mcp.nimbrel.ostrel", "nimbrel.ostrel"}) {
      try {
        py::object mod = host_import(name);
        // The view opens the engine's own history store, so its Python type
        // must be known to hand it back.
        if (py::hasattr(mod, "MemoryDAG") && py::detail::get_type_info(typeid(history::MemoryDAG)) != nullptr) {
          return true;
        }
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
      }
    }
    return false;
  });
}

}  // namespace quarrin::bind
