// Hurlen: construction, its two attributes, retrieve and the two searches
// handed straight to one ranker.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "bindings/hurlen/hurlen_parts.h"
#include "bindings/support/args.h"
#include "memory/hurlen/hurlen_slot.h"

namespace quarrin::bind {

using hurlen::Hurlen;
using hurlen::RetrievalConfig;
using vesker::LocalVesker;

namespace {

// None becomes nullopt, which leaves the choice to the core; another value goes through arg_int,
// with name for its error. A 0 stays 0 here, so reading it as the config's final_top_k is left to
// the core.
std::optional<int64_t> opt_int(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return arg_int(value, name);
}

// Stricter than Python truthiness: 0, 1 or an empty list raise TypeError, since PyBool_Check
// accepts just the two bool objects. That is also why comparing the pointer with Py_True is enough
// to read the value.
std::optional<bool> opt_bool(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyBool_Check(value.ptr())) throw_type_error(name, "bool or None", value);
  return value.ptr() == Py_True;
}

}  // namespace

// Null stands for None, and the callers settle what it means: the constructor below swaps in the
// process-wide store, while get_retriever passes the null on.
std::shared_ptr<LocalVesker> vesker_arg(py::handle value) {
  return arg_opt_instance<LocalVesker>(value, "vesker", "LocalVesker");
}

std::shared_ptr<RetrievalConfig> config_arg(py::handle value) {
  return arg_opt_instance<RetrievalConfig>(value, "config", "RetrievalConfig");
}

// retrieve turns its arguments into C++ values and runs the core without the GIL; the two searches
// check theirs and then call a Python method of the store.
void init_hurlen_retriever(HurlenClass& cls) {
  cls.def(py::init([](py::object vesker, py::object config) {
            // Both arguments are checked before the default store is asked for, so a bad config
            // raises without a store being made for it.
            std::shared_ptr<LocalVesker> store = vesker_arg(vesker);
            std::shared_ptr<RetrievalConfig> settings = config_arg(config);
            if (!store) store = without_gil([] { return hurlen::default_vesker(); });
            // A fresh object for each retriever: changing the config of one built with None does
            // not reach another built the same way.
            if (!settings) settings = std::make_shared<RetrievalConfig>();
            return std::make_shared<Hurlen>(std::move(store), std::move(settings));
          }),
          "A retriever ranking through vesker (a LocalVesker, or the process-wide one when None, made under "
          "the default root if needed) with the settings config (a RetrievalConfig, or the defaults when "
          "None). Raises TypeError for an argument of the wrong type, and what get_vesker raises.",
          py::arg("vesker") = py::none(), py::arg("config") = py::none(), kit_keep_alive<1, 2>(),
          kit_keep_alive<1, 3>());
  cls.def_property_readonly("vesker", [](const Hurlen& h) { return h.vesker(); },
                            "The LocalVesker whose hybrid ranker the retriever asks.");
  cls.def_property_readonly("config", [](const Hurlen& h) { return h.config(); },
                            "The RetrievalConfig read at every call; changing its fields changes the next call.");

  cls.def("retrieve", [](const Hurlen& h, py::object agent_id, py::object query, py::object memories,
                         py::object top_k, py::object enable_reflection) {
    // Own copies of the texts, since the ranking below runs without the GIL and must not read
    // Python strings.
    const std::string agent = arg_str(agent_id, "agent_id");
    const std::string q = arg_str(query, "query");
    arg_list(memories, "memories");
    const std::optional<int64_t> k = opt_int(top_k, "top_k");
    const std::optional<bool> reflect = opt_bool(enable_reflection, "enable_reflection");
    // Built while the GIL is held. The views have to outlive the ranking too, because they turn
    // the hits back into maps at the end.
    PyMemoryViews views = memory_views(memories, true, true);
    hurlen::StampReader stamps = python_stamps(views);
    std::vector<hurlen::ScoredEntry> got =
        without_gil([&] { return h.retrieve(agent, q, views.views, stamps, k, reflect); });
    // There is no outside list: the entries come from ranking memories, so the views alone resolve
    // them.
    return entries_to_python(got, nullptr, &views);
  }, "The memories (a list of memory dicts) of agent_id that best answer query: the vector store's hybrid "
     "ranker asked deeper the more complex the query, memories naming the persons asked about raised, only "
     "memories dated inside an asked time window (or undated) kept, and, with enable_reflection (None: the "
     "config's), reflection rounds while results are short. Answers at most top_k (None or 0: the config's "
     "final_top_k) copies of the memories with their scores, best first. Raises TypeError for an argument, "
     "memory field or setting of the wrong type, ValueError for an empty agent_id or a setting out of range.",
     py::arg("agent_id"), py::arg("query"), py::arg("memories"), py::arg("top_k") = py::none(),
     py::arg("enable_reflection") = py::none());

  // Handed to the store's own ranker methods, by name, after the checks.
  cls.def("search_semantic_only", [](const Hurlen& h, py::object agent_id, py::object query, py::object memories,
                                     py::object top_k) {
    // Called for the checks alone: the results are dropped and the caller's own objects go to the
    // store.
    arg_str(agent_id, "agent_id");
    arg_str(query, "query");
    arg_list(memories, "memories");
    const int64_t k = arg_int(top_k, "top_k");
    py::object store = py::cast(h.vesker());
    // Looking the method up on the Python object means that a semantic_search replaced in Python
    // is the one that runs.
    return store.attr("semantic_search")(py::arg("agent_id") = agent_id, py::arg("query") = query,
                                         py::arg("memories") = memories, py::arg("top_k") = k);
  }, "The vector store's semantic_search of memories (a list of memory dicts) for agent_id and query, cut "
     "to top_k. Raises TypeError for an argument of the wrong type, and what semantic_search raises.",
     py::arg("agent_id"), py::arg("query"), py::arg("memories"), py::arg("top_k") = 5);

  // Same course as search_semantic_only, but with no agent to check or pass on.
  cls.def("search_keyword_only", [](const Hurlen& h, py::object query, py::object memories, py::object top_k) {
    arg_str(query, "query");
    arg_list(memories, "memories");
    const int64_t k = arg_int(top_k, "top_k");
    py::object store = py::cast(h.vesker());
    return store.attr("keyword_search")(py::arg("query") = query, py::arg("memories") = memories,
                                        py::arg("top_k") = k);
  }, "The vector store's keyword_search of memories (a list of memory dicts) for query, cut to top_k. "
     "Raises TypeError for an argument of the wrong type, and what keyword_search raises.",
     py::arg("query"), py::arg("memories"), py::arg("top_k") = 5);
}

}  // namespace quarrin::bind
