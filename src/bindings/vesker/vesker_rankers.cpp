// LocalVesker's rankers: the fields they read are taken from the caller's
// maps as views, the core ranks those, and only the hits are copied.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/memory_views.h"
#include "bindings/vesker/vesker_parts.h"
#include "common/pyint.h"

namespace quarrin::bind {

using vesker::HybridHit;
using vesker::LocalVesker;
using vesker::RankedHit;

namespace {

py::list scored_list(const PyMemoryViews& views, const std::vector<RankedHit>& hits, const char* key) {
  py::list out(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    py::dict copy = scored_copy(views, hits[i].index, key, hits[i].score);
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), copy.release().ptr());
  }
  return out;
}

// top_k: any number, truncated toward zero; an int of any size cuts as the
// nearest 64-bit one does, since no list is that long.
int64_t top_k_of(py::handle top_k) { return pyint::clamp_to_int64(arg_int_value(top_k, "top_k")); }

}  // namespace

void init_vesker_rankers(VeskerClass& cls) {
  cls.def("semantic_search", [](LocalVesker& v, py::object agent_id, py::object query, py::object memories,
                                py::object top_k, py::object threshold) {
    std::string agent = arg_str(agent_id, "agent_id");
    std::string q = arg_str(query, "query");
    PyMemoryViews views = memory_views(memories, true, false);
    int64_t k = top_k_of(top_k);
    double t = arg_float(threshold, "threshold");
    std::vector<RankedHit> hits = without_gil([&] { return v.semantic_search(agent, q, views.views, k, t); });
    return scored_list(views, hits, "semantic_score");
  }, "Rank memories (a list of memory dicts) by the cosine similarity of their stored vectors (by \"id\") "
     "to the embedding of query, for agent_id; with auto_embed, a memory without a vector is embedded and "
     "stored on the way. Answers copies of the memories scoring at least threshold, each with its "
     "\"semantic_score\", best first, cut to top_k; none when the query cannot be embedded (printed). "
     "Raises TypeError for an argument or memory field of the wrong type, ValueError for an empty agent_id.",
     py::arg("agent_id"), py::arg("query"), py::arg("memories"), py::arg("top_k") = 5, py::arg("threshold") = 0.0);

  cls.def("keyword_search", [](LocalVesker&, py::object query, py::object memories, py::object top_k) {
    std::string q = arg_str(query, "query");
    PyMemoryViews views = memory_views(memories, false, true);
    int64_t k = top_k_of(top_k);
    std::vector<RankedHit> hits = without_gil([&] { return LocalVesker::keyword_search(q, views.views, k); });
    return scored_list(views, hits, "keyword_score");
  }, "Rank memories (a list of memory dicts) by the words of query found in their text, keywords, topic and "
     "persons, with a phrase bonus and their importance. Answers copies of the memories scoring above 0.3 "
     "with a query word in their text, each with its \"keyword_score\", best first, cut to top_k. Raises "
     "TypeError for an argument or memory field of the wrong type.",
     py::arg("query"), py::arg("memories"), py::arg("top_k") = 5);

  cls.def("hybrid_search", [](LocalVesker& v, py::object agent_id, py::object query, py::object memories,
                              py::object top_k, py::object semantic_weight, py::object keyword_weight,
                              py::object threshold) {
    std::string agent = arg_str(agent_id, "agent_id");
    std::string q = arg_str(query, "query");
    PyMemoryViews views = memory_views(memories, true, true);
    int64_t k = top_k_of(top_k);
    double sw = arg_float(semantic_weight, "semantic_weight");
    double kw = arg_float(keyword_weight, "keyword_weight");
    double t = arg_float(threshold, "threshold");
    std::vector<HybridHit> hits =
        without_gil([&] { return v.hybrid_search(agent, q, views.views, k, sw, kw, t); });
    py::list out(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
      py::dict copy = hybrid_copy(views, hits[i], hits[i].hybrid_score);
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), copy.release().ptr());
    }
    return out;
  }, "Blend the semantic and keyword rankings of memories (a list of memory dicts) for agent_id: each ranker's "
     "best 3 * top_k, scaled by its top score, weighed by semantic_weight and keyword_weight and merged by "
     "\"id\". Answers copies of the memories whose blend is at least threshold, with \"hybrid_score\", "
     "\"semantic_score\" and \"keyword_score\" (3 places), best first, cut to top_k. Raises as "
     "semantic_search and keyword_search.",
     py::arg("agent_id"), py::arg("query"), py::arg("memories"), py::arg("top_k") = 5,
     py::arg("semantic_weight") = 0.6, py::arg("keyword_weight") = 0.4, py::arg("threshold") = 0.0);
}

}  // namespace quarrin::bind
