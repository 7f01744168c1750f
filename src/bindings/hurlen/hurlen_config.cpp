// RetrievalConfig: nine read/write fields, kept as given and checked where
// the retriever uses them.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "bindings/hurlen/hurlen_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"

namespace quarrin::bind {

using hurlen::RetrievalConfig;

namespace {

// A setting as the core keeps it. Numbers of other kinds (with __index__ or
// __float__) are kept as the int or float they stand for; values that have
// no such form are refused rather than silently changed.
json::Value setting_of(py::handle value, std::string_view name) {
  // Built-in kinds go through from_python; any other object is tried as an int and then as a
  // float. What fits none of these reaches the TypeError at the end.
  PyObject* obj = value.ptr();
  if (obj == Py_None || PyBool_Check(obj) || PyLong_Check(obj) || PyFloat_Check(obj) || PyUnicode_Check(obj) ||
      PyList_Check(obj) || PyTuple_Check(obj) || PyDict_Check(obj)) {
    try {
      return from_python(value, false);
    } catch (py::error_already_set& e) {
      // Only a TypeError falls through to the message below, which names the setting, for example
      // when a list holds an element that cannot be kept. Other errors travel on unchanged.
      if (!e.matches(PyExc_TypeError)) throw;
    }
  } else if (PyIndex_Check(obj)) {
    // __index__ is tried before __float__, so an integer-like object that offers both is kept as
    // an int. The call returns a new reference, hence the steal; null means that __index__ itself
    // raised.
    py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(obj));
    if (!whole) throw py::error_already_set();
    return from_python(whole, false);
  } else if (Py_TYPE(obj)->tp_as_number != nullptr && Py_TYPE(obj)->tp_as_number->nb_float != nullptr) {
    // The slot test above is needed because PyNumber_Float also parses bytes: without it, b"1.5"
    // would be kept as 1.5. Decimal("0.5") has the slot and is kept as 0.5.
    py::object real = py::reinterpret_steal<py::object>(PyNumber_Float(obj));
    if (!real) throw py::error_already_set();
    return json::Value(PyFloat_AS_DOUBLE(real.ptr()));
  }
  throw py::type_error("RetrievalConfig." + std::string(name) +
                       " keeps numbers, text, bool, None, lists and dicts, not " + type_name(value));
}

// Builds the Python value from the stored one at each read, so changing a list obtained this way
// does not change the config. To alter such a setting, a caller must assign it anew.
py::object field_value(const RetrievalConfig& c, size_t field) {
  return to_python(c.get(static_cast<RetrievalConfig::Field>(field)));
}

}  // namespace

// A setting is known by its position: the constructor's argument list, kNames, kFieldDocs and the
// Field enum must keep the same order and length. A new field has to be added to all of them.
void init_hurlen_config(py::module_& m) {
  using F = RetrievalConfig::Field;
  bound_class<RetrievalConfig, std::shared_ptr<RetrievalConfig>> cls(
      m, "RetrievalConfig", "The retriever's settings; values are kept as given and checked where used.");
  cls.def(py::init([](py::object semantic_top_k, py::object keyword_top_k, py::object final_top_k,
                      py::object semantic_weight, py::object keyword_weight, py::object enable_query_expansion,
                      py::object enable_reflection, py::object max_reflection_rounds,
                      py::object min_score_threshold) {
            // Position is the sole link between an argument and its field here. Two swapped
            // entries would still compile and store each value under the other's name, and an
            // array shorter than kFieldCount would make the loop read past its end.
            const py::object given[] = {semantic_top_k,         keyword_top_k,     final_top_k,
                                        semantic_weight,        keyword_weight,    enable_query_expansion,
                                        enable_reflection,      max_reflection_rounds, min_score_threshold};
            auto config = std::make_shared<RetrievalConfig>();
            for (size_t i = 0; i < F::kFieldCount; ++i) {
              // A refused value throws here, so the caller gets no partly filled config.
              config->set(static_cast<F>(i), setting_of(given[i], RetrievalConfig::kNames[i]));
            }
            return config;
          }),
          "The retriever's nine settings, each kept as given and checked where the retriever reads it. Raises "
          "TypeError for a value that is no number, text, bool, None, list or dict.",
          py::arg("semantic_top_k") = 10, py::arg("keyword_top_k") = 10, py::arg("final_top_k") = 5,
          py::arg("semantic_weight") = 0.6, py::arg("keyword_weight") = 0.4,
          py::arg("enable_query_expansion") = false, py::arg("enable_reflection") = false,
          py::arg("max_reflection_rounds") = 2, py::arg("min_score_threshold") = 0.1);
  // In field order.
  static constexpr const char* kFieldDocs[F::kFieldCount] = {
      "Kept for callers; the retriever does not read it.",
      "Kept for callers; the retriever does not read it.",
      "How many memories retrieve answers when its caller gives no top_k (a number, truncated).",
      "The weight of the semantic score in the hybrid blend (a number).",
      "The weight of the keyword score in the hybrid blend (a number).",
      "Kept for callers; the retriever does not read it.",
      "Whether retrieve runs reflection rounds when its caller does not say (read by its truth).",
      "How many reflection rounds at most (an int).",
      "Kept for callers; the retriever does not read it.",
  };
  for (size_t i = 0; i < F::kFieldCount; ++i) {
    const std::string name(RetrievalConfig::kNames[i]);
    // The index is captured by value because the accessors outlive the loop; a captured reference
    // would dangle once init_hurlen_config returns.
    cls.def_property(
        name.c_str(), [i](const RetrievalConfig& c) { return field_value(c, i); },
        [i](RetrievalConfig& c, py::object value) {
          // Assignment uses the same conversion as the constructor. It runs before set, so a
          // refused value leaves the old one in place.
          c.set(static_cast<F>(i), setting_of(value, RetrievalConfig::kNames[i]));
        },
        kFieldDocs[i]);
  }
  cls.def("__repr__", [](const RetrievalConfig& c) {
    std::string out = "RetrievalConfig(";
    for (size_t i = 0; i < F::kFieldCount; ++i) {
      if (i != 0) out += ", ";
      // Python's own repr of each value is used, so the text "5" shows in quotes and the number 5
      // without.
      out += std::string(RetrievalConfig::kNames[i]) + "=" + py::repr(field_value(c, i)).cast<std::string>();
    }
    return out + ")";
  });
  cls.def("__eq__", [](const RetrievalConfig& c, py::handle other) -> py::object {
    // For any other type Python goes on to try the other operand and finally compares identity, so
    // comparing a config with 5 gives False and no TypeError.
    if (!py::isinstance<RetrievalConfig>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    const auto& o = other.cast<const RetrievalConfig&>();
    for (size_t i = 0; i < F::kFieldCount; ++i) {
      // Values are compared by Python's equality and not by kind, so a setting of 10 equals one of
      // 10.0. The first difference ends the loop.
      if (!field_value(c, i).equal(field_value(o, i))) return py::bool_(false);
    }
    return py::bool_(true);
  }, py::arg("other"));
  // Settings can be assigned after creation, so a hash built from them could go stale inside a set
  // or dict. None makes hash() raise TypeError.
  cls.attr("__hash__") = py::none();
}

}  // namespace quarrin::bind
