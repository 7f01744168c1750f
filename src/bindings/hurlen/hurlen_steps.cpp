// The steps of a retrieval, each callable on its own: query analysis, the
// depth, the symbolic layer and the reflection rounds.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings/hurlen/hurlen_parts.h"
#include "bindings/support/args.h"
#include "memory/hurlen/query_analysis.h"

namespace quarrin::bind {

using hurlen::Hurlen;

namespace {

// A bound of the window as text; the host's errors for a missing or
// non-text bound.
std::string bound(py::handle window, const char* key) {
  // A missing key and a None value part ways here: without "end" the caller gets KeyError("end"),
  // while "end": None is found and fails the text check below with a TypeError.
  PyObject* value = dict_get(window, key);
  if (value == nullptr) throw py::key_error(key);
  if (!PyUnicode_Check(value)) {
    throw py::type_error(std::string("fromisoformat: argument must be str, not ") + type_name(value));
  }
  return arg_str(value, key);
}

}  // namespace

// Except for _retrieve_with_reflection, these methods ignore the retriever they are called on and
// hand their arguments to free functions, so they do not see its config or its store.
void init_hurlen_steps(HurlenClass& cls) {
  cls.def("_analyze_query", [](const Hurlen&, py::object query) {
    const std::string q = arg_str(query, "query");
    return analysis_to_python(hurlen::analyze_query(q), query);
  }, py::arg("query"));

  // The set is built anew on each call, so a caller may change it without touching kStopwords.
  cls.def("_get_stopwords", [](const Hurlen&) {
    py::set out;
    for (std::string_view w : hurlen::kStopwords) out.add(to_py_str(w));
    return out;
  });

  cls.def("_extract_time_filter", [](const Hurlen&, py::object query) {
    const std::string q = arg_str(query, "query");
    return time_filter_to_python(hurlen::extract_time_filter(q));
  }, py::arg("query"));

  cls.def("_estimate_complexity", [](const Hurlen&, py::object query, py::object keywords, py::object persons,
                                     py::object time_filter) {
    const std::string q = arg_str(query, "query");
    // Just the lengths of the two lists count; their elements are not looked at.
    const size_t keyword_count = arg_list(keywords, "keywords").size();
    const size_t person_count = arg_list(persons, "persons").size();
    // None and an empty dict both mean that the query has no time part.
    bool has_time = false;
    if (!time_filter.is_none()) has_time = arg_dict(time_filter, "time_filter").size() != 0;
    return hurlen::estimate_complexity(q, keyword_count, person_count, has_time);
  }, py::arg("query"), py::arg("keywords"), py::arg("persons"), py::arg("time_filter"));

  // The depth grows with complexity and is held between base and three times base. With base 10
  // and complexity 0.5 the factor is 1.5, the product 15 and the cap 30, so the answer is 15.
  cls.def("_compute_dynamic_k", [](const Hurlen&, py::object query_analysis, py::object base_k) {
    py::dict analysis = arg_dict(query_analysis, "query_analysis");
    // Kept as a Python int, because the value may be too large for 64 bits.
    const py::object base = arg_whole(base_k, "base_k");
    std::optional<double> complexity;
    // A missing complexity leaves the optional empty, but a None stored under the key is not a
    // number and raises TypeError.
    if (PyObject* c = dict_get(analysis, "complexity")) {
      if (!PyLong_Check(c) && !PyFloat_Check(c)) throw_type_error("complexity", "a number", c);
      complexity = arg_float(c, "complexity");
    }
    // Within 2**52 the product and its bounds fit the core's 64 bits;
    // past that the answer is the host's int of any size, so it is worked
    // out on the host's own numbers: max(base, min(k_dyn, base * 3)).
    int overflow = 0;
    // An int that does not fit sets overflow instead of raising, and small is then -1, which is
    // also a valid value. Hence the flag is tested before small is trusted.
    const long long small = PyLong_AsLongLongAndOverflow(base.ptr(), &overflow);
    if (overflow == 0 && small > -(1LL << 52) && small < (1LL << 52)) {
      return py::int_(hurlen::dynamic_k(complexity, small));
    }
    // A missing complexity counts as 0.5, giving a factor of 1.5.
    const double factor = 1.0 + 1.0 * complexity.value_or(0.5);
    py::object product = base * py::float_(factor);
    py::object k_dyn = arg_whole(product, "depth");
    py::object cap = base * py::int_(3);
    // The cap takes effect for a positive base once complexity passes 2, and the lower bound when
    // it is negative. For base 2**60 and complexity 1.0 the product 2**61 lies under the cap 3 *
    // 2**60 and is the answer.
    py::object lower = k_dyn < cap ? k_dyn : cap;
    return py::int_(lower > base ? lower : base);
  }, py::arg("query_analysis"), py::arg("base_k"));

  cls.def("_apply_symbolic_filter", [](const Hurlen&, py::object results, py::object query_analysis) {
    arg_list(results, "results");
    py::dict analysis = arg_dict(query_analysis, "query_analysis");
    // Has to outlive facts and kept: the facts are views into its texts, and the kept entries
    // point back into its list by position.
    PyEntries entries = entries_of(results, "results");
    hurlen::SymbolicQuery query;
    query.persons = analysis_texts(analysis, "persons");
    // A missing key and None both leave the window unset, so no time limit is asked for.
    if (PyObject* window = dict_get(analysis, "time_filter"); window != nullptr && window != Py_None) {
      if (!PyDict_Check(window)) throw_type_error("time_filter", "a dict or None", window);
      py::handle w(window);
      query.window.emplace(bound(w, "start"), bound(w, "end"));
    }
    // Without persons in the query the entries' "persons" are not read, so a malformed value there
    // goes unreported.
    std::vector<hurlen::EntryFacts> facts = facts_of(entries, !query.persons.empty());
    std::vector<hurlen::ScoredEntry> kept = hurlen::apply_symbolic_filter(entries.entries, facts, query);
    return entries_to_python(kept, &entries, nullptr);
  }, py::arg("results"), py::arg("query_analysis"));

  cls.def("_retrieve_with_reflection", [](const Hurlen& h, py::object agent_id, py::object original_query,
                                          py::object memories, py::object initial_results,
                                          py::object query_analysis, py::object target_k) {
    const std::string agent = arg_str(agent_id, "agent_id");
    // Checked but not passed on: the core gets the keywords and persons of the analysis, not the
    // query text.
    arg_str(original_query, "original_query");
    arg_list(memories, "memories");
    arg_list(initial_results, "initial_results");
    py::dict analysis = arg_dict(query_analysis, "query_analysis");
    const int64_t target = arg_int(target_k, "target_k");
    PyMemoryViews views = memory_views(memories, true, true);
    PyEntries initial = entries_of(initial_results, "initial_results");
    const std::vector<std::string> keywords = analysis_texts(analysis, "keywords");
    const std::vector<std::string> persons = analysis_texts(analysis, "persons");
    std::vector<hurlen::ScoredEntry> got = without_gil([&] {
      // Moving the entries out leaves initial.list in place, which the conversion below still
      // needs to find the caller's maps by position.
      return h.retrieve_with_reflection(agent, views.views, std::move(initial.entries), keywords, persons, target);
    });
    // Both sources are passed because the answer can mix entries of initial_results with new hits
    // among memories.
    return entries_to_python(got, &initial, &views);
  }, py::arg("agent_id"), py::arg("original_query"), py::arg("memories"), py::arg("initial_results"),
     py::arg("query_analysis"), py::arg("target_k"));

  // The new queries come from the analysis's keywords and persons alone; original_query and
  // current_results are checked for their type and otherwise unused.
  cls.def("_generate_additional_queries", [](const Hurlen&, py::object original_query, py::object query_analysis,
                                             py::object current_results) {
    arg_str(original_query, "original_query");
    py::dict analysis = arg_dict(query_analysis, "query_analysis");
    arg_list(current_results, "current_results");
    py::list out;
    for (const std::string& q :
         hurlen::additional_queries(analysis_texts(analysis, "keywords"), analysis_texts(analysis, "persons"))) {
      out.append(to_py_str(q));
    }
    return out;
  }, py::arg("original_query"), py::arg("query_analysis"), py::arg("current_results"));
}

}  // namespace quarrin::bind
