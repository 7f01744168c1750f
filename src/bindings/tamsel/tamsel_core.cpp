// Tamsel: construction, the members as the host sees them, and the timing
// counters.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>

#include "bindings/support/args.h"
#include "bindings/support/history_probe.h"
#include "bindings/support/py_json.h"
#include "bindings/tamsel/tamsel_parts.h"

namespace quarrin::bind::tamsel {

namespace {

// The owner's Python object of a member built in the core: the wrapper owns
// it from now on.
template <class T>
py::object adopt(std::unique_ptr<T>& member) {
  return py::cast(std::move(member));
}

std::unique_ptr<TamselBox> build(py::object root_path) {
  const std::string root = arg_path(root_path, "root_path");
  // The box before the members: should adopting one fail, the members not
  // yet adopted (dependents of those adopted) go first while unwinding.
  auto box = std::make_unique<TamselBox>();
  std::unique_ptr<code::TamselMembers> members =
      without_gil([&] { return std::make_unique<code::TamselMembers>(root, &history_module_loads); });
  code::Tamsel::Parts parts = members->parts();
  box->store = adopt(members->store);
  box->vesker = adopt(members->vesker);
  box->builder = adopt(members->builder);
  box->retriever = adopt(members->retriever);
  box->plenth = adopt(members->plenth);
  // Each dependent keeps what it holds by reference alive, so a member the
  // host kept outlives the Tamsel safely.
  keep_alive(box->builder, box->store);
  keep_alive(box->builder, box->vesker);
  keep_alive(box->retriever, box->store);
  keep_alive(box->retriever, box->vesker);
  keep_alive(box->plenth, box->store);
  box->core = std::make_unique<code::Tamsel>(parts, box->chunker);
  return box;
}

}  // namespace

void init_core(TamselClass& cls) {
  cls.def(py::init(&build), py::arg("root_path") = "./.nimbrel_coding",
          "The code context API over the code storage root `root_path`: builds its store, vector store, "
          "builder, retriever and folder view, in this order.");

  cls.def_property_readonly("store", [](const TamselBox& t) { return t.store; },
                            "The code context store (CodingContextStore) shared by every member.");
  cls.def_property_readonly("vesker", [](const TamselBox& t) { return t.vesker; },
                            "The code chunk vector store (Vontar) shared by the builder and the retriever.");
  cls.def_property_readonly("builder", [](const TamselBox& t) { return t.builder; },
                            "The code memory builder (Brovak) that indexing calls.");
  cls.def_property_readonly("retriever", [](const TamselBox& t) { return t.retriever; },
                            "The code retrieval (Quenlo) that searching calls.");
  cls.def_property_readonly("plenth", [](const TamselBox& t) { return t.plenth; },
                            "The code folder view (Fennick) over the store.");
  cls.def_property_readonly(
      "_perf_tracker", [](const TamselBox& t) { return to_python(t.core->perf().counters()); },
      "A copy of the timing counters: {name: {\"total_ms\", \"count\", \"last_ms\"}}.");

  cls.def(
      "_record_perf",
      [](TamselBox& t, py::object op, py::object elapsed_ms) {
        const std::string name = need_text(op, "op");
        const double ms = arg_float(elapsed_ms, "elapsed_ms");
        t.core->perf().record(name, ms);
      },
      py::arg("op"), py::arg("elapsed_ms"),
      "Adds one timing record of `elapsed_ms` milliseconds to the counter named `op`; an unknown name is ignored.");

  cls.def(
      "performance_profile",
      [](TamselBox& t, py::object agent_id) {
        need_text(agent_id, "agent_id");
        return to_python(t.core->perf().profile());
      },
      py::arg("agent_id"),
      "The timing counters of this object (every agent's calls): {\"status\": \"ok\", \"profile\": "
      "{name: {\"avg_ms\", \"count\"}}}. `agent_id` must be text and is otherwise unused.");
}

}  // namespace quarrin::bind::tamsel
