// The module state: the process-wide retriever (get_retriever,
// reset_retriever and the `_retriever_singleton` attribute, which always
// shows the slot) and its lock `_retriever_lock`.
#include <pybind11/pybind11.h>


#include "bindings/hurlen/hurlen_parts.h"
#include "bindings/support/slot_attribute.h"
#include "memory/hurlen/hurlen_slot.h"

namespace quarrin::bind {

void init_hurlen_slot(py::module_& m) {
  // The lock's Python type is the embedding module's, which loads first.
  m.attr("_retriever_lock") = py::cast(&hurlen::retriever_lock(), py::return_value_policy::reference);

  m.def("get_retriever", [](py::object vesker, py::object config) {
    auto store = vesker_arg(vesker);
    auto settings = config_arg(config);
    return without_gil([&] { return hurlen::get_retriever(store, settings); });
  }, "The process-wide Hurlen, built on first use from vesker (or the process-wide LocalVesker) and config "
     "(or the defaults); later arguments are ignored. In a forked child that refuses its vector store, a new one "
     "with its config over this process's store takes its place. Raises TypeError for an argument of the wrong "
     "type, and what get_vesker raises (the slot then stays as it was).",
     py::arg("vesker") = py::none(), py::arg("config") = py::none());
  m.def("reset_retriever", [] { without_gil([] { hurlen::reset_retriever(); }); },
        "Drop the process-wide Hurlen; the next get_retriever builds a new one. Holders keep theirs.");

  def_slot_attribute(m, "_retriever_singleton", &hurlen::current_retriever);
}

}  // namespace quarrin::bind
