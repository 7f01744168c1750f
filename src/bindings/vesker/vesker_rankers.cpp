// LocalVesker's rankers: the fields they read are taken from the caller's
// maps as views, the core ranks those, and only the hits are copied.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "bindings/vesker/vesker_parts.h"
#include "common/pyint.h"

namespace quarrin::bind {

using vesker::HybridHit;
using vesker::LocalVesker;
using vesker::MemoryView;
using vesker::RankedHit;

namespace {

// The keys the rankers read, made once.
struct Keys {
  PyObject* id = PyUnicode_InternFromString("id");
  PyObject* restatement = PyUnicode_InternFromString("lossless_restatement");
  PyObject* content = PyUnicode_InternFromString("content");
  PyObject* keywords = PyUnicode_InternFromString("keywords");
  PyObject* persons = PyUnicode_InternFromString("persons");
  PyObject* topic = PyUnicode_InternFromString("topic");
  PyObject* importance = PyUnicode_InternFromString("importance");
};

const Keys& keys() {
  static const Keys* k = new Keys();  // lives as long as the interpreter's strings
  return *k;
}

PyObject* get(PyObject* dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

bool truth(PyObject* value) {
  if (PyUnicode_Check(value)) return PyUnicode_GET_LENGTH(value) != 0;
  return arg_truth(value);
}

[[noreturn]] void bad_field(const char* field, const char* expected, PyObject* value) {
  throw py::type_error(std::string("memory field '") + field + "' must be " + expected + ", not " +
                       type_name(value));
}

std::string_view text_of(PyMemoryViews& out, PyObject* value, const char* field) {
  out.keep.push_back(py::reinterpret_borrow<py::object>(value));
  return str_view(value, field);
}

void read_texts(PyMemoryViews& out, PyObject* value, const char* field, uint32_t& begin, uint32_t& count) {
  begin = static_cast<uint32_t>(out.views.words.size());
  count = 0;
  if (value == nullptr) return;
  if (!PyList_Check(value) && !PyTuple_Check(value)) bad_field(field, "a list of str", value);
  py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  out.keep.push_back(items);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(value);
  PyObject** data = PySequence_Fast_ITEMS(value);
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PyUnicode_Check(data[i])) bad_field(field, "a list of str", data[i]);
    out.views.words.push_back(text_of(out, data[i], field));
    ++count;
  }
}

}  // namespace

PyMemoryViews memory_views(py::handle memories, bool ids, bool keyword_fields) {
  py::list list = arg_list(memories, "memories");
  PyMemoryViews out;
  out.memories = py::reinterpret_steal<py::tuple>(PySequence_Tuple(list.ptr()));
  if (!out.memories) throw py::error_already_set();
  const Keys& k = keys();
  const size_t n = out.memories.size();
  out.views.items.reserve(n);
  out.keep.reserve(n * (keyword_fields ? 8 : 3));
  for (size_t i = 0; i < n; ++i) {
    PyObject* m = PyTuple_GET_ITEM(out.memories.ptr(), static_cast<Py_ssize_t>(i));
    if (!PyDict_Check(m)) throw_type_error("memories", "a list of dicts", m);
    MemoryView view;
    if (ids) {
      if (PyObject* id = get(m, k.id); id != nullptr && truth(id)) {
        if (!PyUnicode_Check(id)) bad_field("id", "str", id);
        view.has_id = true;
        view.id = text_of(out, id, "id");
      }
    }
    PyObject* chosen = get(m, k.restatement);
    if (chosen == nullptr || !truth(chosen)) chosen = get(m, k.content);
    if (chosen != nullptr) {
      if (PyUnicode_Check(chosen)) {
        view.text = text_of(out, chosen, "content");
      } else {
        view.text_kind = chosen == Py_None ? MemoryView::TextKind::kNull : MemoryView::TextKind::kOther;
        if (keyword_fields) bad_field("content", "str", chosen);
      }
    }
    if (keyword_fields) {
      read_texts(out, get(m, k.keywords), "keywords", view.keywords_begin, view.keywords_count);
      read_texts(out, get(m, k.persons), "persons", view.persons_begin, view.persons_count);
      if (PyObject* topic = get(m, k.topic)) {
        if (!PyUnicode_Check(topic)) bad_field("topic", "str", topic);
        view.topic = text_of(out, topic, "topic");
      }
      if (PyObject* importance = get(m, k.importance)) {
        if (PyFloat_Check(importance)) {
          view.importance = PyFloat_AS_DOUBLE(importance);
        } else if (PyLong_Check(importance)) {
          view.importance = PyLong_AsDouble(importance);
          if (view.importance == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        } else {
          bad_field("importance", "a number", importance);
        }
      }
    }
    out.views.items.push_back(view);
  }
  return out;
}

py::dict scored_copy(const PyMemoryViews& views, size_t index, const char* key, double score) {
  PyObject* source = PyTuple_GET_ITEM(views.memories.ptr(), static_cast<Py_ssize_t>(index));
  py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(source));
  if (!copy) throw py::error_already_set();
  copy[key] = py::float_(score);
  return copy;
}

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
      const HybridHit& h = hits[i];
      // The copy is made from the candidate record, whose own score key
      // keeps its place; the three keys are then set in their order.
      py::dict copy = h.from_semantic ? scored_copy(views, h.index, "semantic_score", h.semantic_raw)
                                      : scored_copy(views, h.index, "keyword_score", h.keyword_raw);
      copy["hybrid_score"] = py::float_(h.hybrid_score);
      copy["semantic_score"] = py::float_(h.semantic_score);
      copy["keyword_score"] = py::float_(h.keyword_score);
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
