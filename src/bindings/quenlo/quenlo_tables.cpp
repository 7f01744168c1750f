// The word tables as immutable views, and the query-analysis helpers.
#include <pybind11/pybind11.h>

#include "bindings/quenlo/quenlo_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "code/quenlo/query_analysis.h"
#include "code/quenlo/query_vocabulary.h"

namespace quarrin::bind {

namespace q = code::quenlo;

// Builds a new mutable set on each call, so a caller may change its result without touching the
// core's words.
py::set to_py_set(const q::WordSet& words) {
  py::set out;
  for (const std::string& w : words) out.add(str_from_utf8(w));
  return out;
}

namespace {

py::frozenset frozen(const std::vector<std::string>& words) {
  py::set items;
  for (const std::string& w : words) items.add(str_from_utf8(w));
  return py::frozenset(items);
}

// Puts a read-only proxy over a dict that nothing else refers to once this returns, and the values
// are frozensets, so the host can change neither the keys nor the words under them.
py::object frozen_map(const q::WordMap& map) {
  py::dict out;
  // The key comes from the map's own key list, so the result of find is used without a null test.
  for (const std::string& key : map.keys()) out[str_from_utf8(key)] = frozen(map.find(key)->words());
  return py::module_::import("types").attr("MappingProxyType")(out);
}

}  // namespace

void init_quenlo_tables(py::module_& m, QuenloClass& cls) {
  m.attr("_STOP_WORDS") = frozen(q::stop_words().words());
  m.attr("_BROAD_INTENT_SIGNALS") = frozen(q::broad_intent_signals().words());
  cls.attr("CONCEPT_MAP") = frozen_map(q::concept_map());
  cls.attr("SYNONYM_MAP") = frozen_map(q::synonym_map());

  cls.def_static("_decompose_compound", [](py::object token) {
    return to_py_set(q::decompose_compound(arg_str(token, "token")));
  }, py::arg("token"));
  cls.def_static("_extract_line_numbers", [](py::object query) {
    py::list out;
    for (int64_t n : q::extract_line_numbers(arg_str(query, "query"))) out.append(n);
    return out;
  }, py::arg("query"));
  cls.def_static("_detect_query_intent", [](py::object query) {
    return std::string(q::intent_name(q::detect_query_intent(arg_str(query, "query"))));
  }, py::arg("query"));
  cls.def_static("_get_chunk_text_bag", [](py::object chunk) {
    // Called only for its type check; the result is dropped and the same object goes on to
    // from_python.
    arg_dict(chunk, "chunk");
    return to_py_set(q::chunk_text_bag(from_python(chunk, /*text_fallback=*/false)));
  }, py::arg("chunk"));
  cls.def("_expand_concepts", [](const code::Quenlo&, py::object keywords) {
    // Subclasses of set and frozenset pass, but a list or tuple raises TypeError even if it holds
    // only str.
    if (!PySet_Check(keywords.ptr()) && !PyFrozenSet_Check(keywords.ptr())) {
      throw_type_error("keywords", "a set of str", keywords);
    }
    q::WordSet words;
    for (py::handle item : keywords) {
      // Tested before arg_str so that the error describes the whole argument: {1} gives "keywords
      // must be a set of str, not int".
      if (!PyUnicode_Check(item.ptr())) throw_type_error("keywords", "a set of str", item);
      words.insert(arg_str(item, "keywords"));
    }
    return to_py_set(q::expand_concepts(words));
  }, py::arg("keywords"));
}

}  // namespace quarrin::bind
