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
  }, py::arg("agent_id"), py::arg("query"), py::arg("memories"), py::arg("top_k") = 5, py::arg("threshold") = 0.0);

  cls.def("keyword_search", [](LocalVesker&, py::object query, py::object memories, py::object top_k) {
    std::string q = arg_str(query, "query");
    PyMemoryViews views = memory_views(memories, false, true);
    int64_t k = top_k_of(top_k);
    std::vector<RankedHit> hits = without_gil([&] { return LocalVesker::keyword_search(q, views.views, k); });
    return scored_list(views, hits, "keyword_score");
  }, py::arg("query"), py::arg("memories"), py::arg("top_k") = 5);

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
  }, py::arg("agent_id"), py::arg("query"), py::arg("memories"), py::arg("top_k") = 5,
     py::arg("semantic_weight") = 0.6, py::arg("keyword_weight") = 0.4, py::arg("threshold") = 0.0);
}

}  // namespace quarrin::bind
