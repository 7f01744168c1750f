// Quenlo: construction, members and the two searches.
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/quenlo/quenlo_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"
#include "code/corvane/coding_context_store.h"
#include "code/vontar/vontar.h"
#include "memory/embedding/embedding_client.h"

namespace quarrin::bind {

using code::CodingContextStore;
using code::Quenlo;
using code::Vontar;
using embedding::RemoteEmbeddingClient;

namespace {

// A list of str, or None.
std::optional<std::vector<std::string>> arg_str_list_or_none(py::handle value, const char* name) {
  // None and an empty list stay distinct: None gives no value, while [] gives a present, empty
  // vector. Callers that want them treated alike have to merge them.
  if (value.is_none()) return std::nullopt;
  return arg_str_list(value, name);
}

// Keeps the order of the hits, so the Python list is ranked exactly as the core returned it.
py::list hits_to_python(const std::vector<code::ScoredChunk>& hits) {
  py::list out;
  for (const code::ScoredChunk& hit : hits) out.append(to_python(hit.to_value()));
  return out;
}

}  // namespace

void init_quenlo_search(QuenloClass& cls) {
  cls.def(py::init([](py::object store, py::object vesker, py::object embedding_client) {
            // Checked before the casts below so that the error names the offending parameter. None
            // is rejected for both stores; only the embedding client may be left out.
            if (!py::isinstance<CodingContextStore>(store)) throw_type_error("store", "CodingContextStore", store);
            if (!py::isinstance<Vontar>(vesker)) throw_type_error("vesker", "Vontar", vesker);
            std::shared_ptr<RemoteEmbeddingClient> client =
                arg_opt_instance<RemoteEmbeddingClient>(embedding_client, "embedding_client", "RemoteEmbeddingClient");
            // pybind11 takes ownership of the new object. The two stores are passed by reference
            // and need the keep-alive entries below, whereas the client is held through a
            // shared_ptr and needs none.
            return new Quenlo(store.cast<CodingContextStore&>(), vesker.cast<Vontar&>(), std::move(client));
          }),
          "A retriever over store (a CodingContextStore) and vesker (a Vontar), embedding questions with "
          "embedding_client, or with the vector store's client when it is None. Both stores stay alive as long "
          "as the retriever; no file is touched. Raises TypeError for an argument of the wrong type.",
          py::arg("store"), py::arg("vesker"), py::arg("embedding_client") = py::none(),
          // The retriever holds the store and the vector store by reference:
          // their Python objects live as long as it does.
          kit_keep_alive<1, 2>(), kit_keep_alive<1, 3>());

  cls.def_property_readonly("store", [](const Quenlo& q) {
    // The reference policy leaves ownership where it is. pybind11 looks the address up among its
    // live instances, and since the constructor keeps the store alive, the caller gets back the
    // same Python object it passed in.
    return py::cast(&q.store(), py::return_value_policy::reference);
  }, "The CodingContextStore whose indexed files are searched.");
  cls.def_property_readonly("vesker", [](const Quenlo& q) {
    return py::cast(&q.vesker(), py::return_value_policy::reference);
  }, "The Vontar whose chunk vectors are scored.");
  cls.def_property_readonly("embedding_client", [](const Quenlo& q) { return py::cast(q.embedding_client()); },
                            "The RemoteEmbeddingClient questions are embedded with.");

  cls.def("search", [](const Quenlo& q, py::object agent_id, py::object query, py::object top_k,
                       py::object hybrid_alpha, py::object file_paths_filter) {
    // Every argument becomes a C++ value before the search starts, because the lambda below runs
    // without the GIL and must not touch Python objects.
    const std::string id = arg_str(agent_id, "agent_id");
    const std::string text = arg_str(query, "query");
    const int64_t count = arg_int(top_k, "top_k");
    const double alpha = arg_float(hybrid_alpha, "hybrid_alpha");
    const auto paths = arg_str_list_or_none(file_paths_filter, "file_paths_filter");
    // Captures by reference are fine here since the call finishes before the locals go away. With
    // the GIL released, another Python thread may search through the same retriever at the same
    // time. The result is turned into Python objects only afterwards.
    code::CodeSearchResult result = without_gil([&] { return q.search(id, text, count, alpha, paths); });
    return to_python(result.to_value());
  }, "The best-ranked chunks of agent_id's indexed files for the code question query. "
     "A file name in the question becomes the filter and words holding a '/' steer the ranking; a broad "
     "question gets at least 8 results when top_k is 5 or more; "
     "hybrid_alpha weighs vector similarity against the word signals; file_paths_filter (a list of str or "
     "None) keeps only those files. A failed embedding of the question is logged and the search goes on by "
     "words alone. Answers a dict of status, query, filter, results (file_path, chunk and score each) and "
     "count. Raises TypeError for an argument of the wrong type, ValueError for an empty agent_id, and what "
     "reading the store raises.",
     py::arg("agent_id"), py::arg("query"), py::arg("top_k") = 5, py::arg("hybrid_alpha") = 0.55,
     py::arg("file_paths_filter") = py::none());

  // The ranking step with its steering inputs given outright: the caller supplies the file filter
  // and route tokens as arguments, and top_k and alpha have no defaults. It answers a bare list of
  // hits instead of the dict that search returns.
  cls.def("_hybrid_search_chunks", [](const Quenlo& q, py::object agent_id, py::object query, py::object top_k,
                                      py::object alpha, py::object file_filter, py::object route_tokens,
                                      py::object file_paths_filter) {
    const std::string id = arg_str(agent_id, "agent_id");
    const std::string text = arg_str(query, "query");
    const int64_t count = arg_int(top_k, "top_k");
    const double weight = arg_float(alpha, "alpha");
    std::optional<std::string> filter;
    // Only None means no filter; an empty string is passed on as a filter that is present.
    if (!file_filter.is_none()) filter = arg_str(file_filter, "file_filter");
    // Here None and [] end up the same, an empty vector, as the core takes the routes as a plain
    // list. file_paths_filter below keeps the difference: None arrives as no value, [] as an empty
    // list.
    const std::vector<std::string> routes = arg_str_list_or_none(route_tokens, "route_tokens").value_or(
        std::vector<std::string>{});
    const auto paths = arg_str_list_or_none(file_paths_filter, "file_paths_filter");
    // The hits are plain C++ values, so they can be collected without the GIL and converted after
    // it is held again.
    std::vector<code::ScoredChunk> hits =
        without_gil([&] { return q.hybrid_search_chunks(id, text, count, weight, filter, routes, paths); });
    return hits_to_python(hits);
  }, py::arg("agent_id"), py::arg("query"), py::arg("top_k"), py::arg("alpha"), py::arg("file_filter") = py::none(),
     py::arg("route_tokens") = py::none(), py::arg("file_paths_filter") = py::none());
}

}  // namespace quarrin::bind
