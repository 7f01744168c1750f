// The module state: the process-wide store (get_vesker, reset_vesker and the
// `_vesker` attribute, which always shows the slot), its lock `_vesker_lock`,
// and the keyword ranker's STOPWORDS.
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/support/args.h"
#include "bindings/support/slot_attribute.h"
#include "bindings/vesker/vesker_parts.h"
#include "memory/vesker/keyword_ranker.h"
#include "memory/vesker/vesker_slot.h"

namespace quarrin::bind {

void init_vesker_slot(py::module_& m) {
  // The lock's Python type is the embedding module's, which loads first.
  m.attr("_vesker_lock") = py::cast(&vesker::vesker_lock(), py::return_value_policy::reference);

  py::list words;
  for (std::string_view w : vesker::kStopwords) words.append(to_py_str(w));
  m.attr("STOPWORDS") = py::reinterpret_steal<py::object>(PyFrozenSet_New(words.ptr()));

  m.def("get_vesker", [](py::object root_path) {
    std::string root = arg_path(root_path, "root_path");
    return without_gil([&] { return vesker::get_vesker(root); });
  }, "The process-wide LocalVesker, made on first use under root_path (a later root_path is ignored); in a forked "
     "child that refuses it, a new one over its root with its settings takes its place. "
     "Raises TypeError when root_path is not a str, and what LocalVesker raises (the slot then stays as it was).",
     py::arg("root_path") = vesker::LocalVesker::kDefaultRoot);
  m.def("reset_vesker", [] { without_gil([] { vesker::reset_vesker(); }); },
        "Drop the process-wide LocalVesker; the next get_vesker makes a new one. Holders keep theirs.");

  def_slot_attribute(m, "_vesker", &vesker::current_vesker);
}

}  // namespace quarrin::bind
