// _parity: the JSON reader, writer, float repr and Python conversions, so
// the tests can hold them against the host's json module and repr.
#include <cstring>
#include <string>
#include <string_view>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/json_form.h"
#include "bindings/support/py_json.h"
#include "common/errors.h"
#include "common/float_repr.h"
#include "common/json_reader.h"
#include "common/json_repr.h"
#include "common/json_writer.h"

namespace quarrin::bind {

// Passes Python values and text through the engine's JSON and float code and returns the outcome
// for comparison with the host. The readers parse a borrowed view into a json::Value and turn that
// into Python objects; the writers go the other way, from an object through from_python to text.
// Conversions touch Python objects and so hold the GIL, while parsing and dumping run inside
// without_gil.
void init_parity_json(py::module_& m) {
  // The str's UTF-8 stays alive and unchanged while the str argument does,
  // so the parse reads it in place with the GIL released.
  m.def("loads", [](py::object text) {
    std::string_view view = str_view(text, "text");
    json::Value v = without_gil([&] { return json::parse(view); });
    // Building Python objects needs the GIL, so this waits until without_gil has returned.
    return to_python(v);
  }, py::arg("text"), "json.loads(text) through the engine's reader.");

  m.def("loads_bytes", [](py::object data) {
    std::string_view view = arg_bytes(data, "data");
    json::Value v = without_gil([&] { return json::parse(view); });
    return to_python(v);
  }, py::arg("data"), "Reads UTF-8 bytes as the engine reads a file (invalid UTF-8 is refused).");

  // The fallback flag is fixed to false here, whereas dumps, dumps_with and roundtrip let the
  // caller choose it.
  m.def("json_str", [](py::object obj) { return str_from_utf8(json::str(from_python(obj, false))); },
        py::arg("obj"), "str(obj) of a JSON value, as the core writes it.");
  m.def("json_repr", [](py::object obj) { return str_from_utf8(json::repr(from_python(obj, false))); },
        py::arg("obj"), "repr(obj) of a JSON value, as the core writes it.");
  m.def("dumps", [](py::object obj, py::object form, py::object text_fallback) {
    const json::DumpOptions options = dump_form(arg_str(form, "form"));
    json::Value v = from_python(obj, arg_bool(text_fallback, "text_fallback"));
    std::string out;
    {
      // By now the value and the output are plain C++ data, so the writer can run while other
      // Python threads do.
      without_gil([&] { json::write_to(out, v, options); });
    }
    return str_from_utf8(out);
  }, py::arg("obj"), py::arg("form") = "indented", py::kw_only(), py::arg("text_fallback") = false,
     "json.dumps in one of the engine's forms: 'indented' (indent=2), 'line' (defaults), "
     "'canonical' (sort_keys=True), 'canonical_compact' (sort_keys=True, separators=(',', ':')).");

  m.def("dumps_with", [](py::object obj, py::object indent, py::object separators, py::object sort_keys,
                         py::object ensure_ascii, py::object text_fallback) {
    json::DumpOptions options;
    if (!indent.is_none()) {
      const int64_t n = arg_int_strict(indent, "indent");
      // A negative indent becomes 0, since " " * -3 is an empty string in Python.
      options.indent = n < 0 ? 0 : static_cast<int>(n);  // json.dumps: " " * n
      // With an indent a newline follows each comma, so json.dumps drops the space after it.
      // Explicit separators, handled below, replace this choice.
      options.item_sep = ",";
    }
    // Declared outside the branch so that the separators' text lives until write_to has finished
    // with options.
    std::string item_sep, key_sep;
    if (!separators.is_none()) {
      // The type and size must be checked first because PyTuple_GET_ITEM checks neither. A
      // two-item list is refused, although json.dumps would unpack it.
      if (!PyTuple_Check(separators.ptr()) || PyTuple_GET_SIZE(separators.ptr()) != 2) {
        throw_type_error("separators", "a pair of str", separators);
      }
      item_sep = arg_str(PyTuple_GET_ITEM(separators.ptr(), 0), "item_separator");
      key_sep = arg_str(PyTuple_GET_ITEM(separators.ptr(), 1), "key_separator");
      options.item_sep = item_sep;
      options.key_sep = key_sep;
    }
    options.sort_keys = arg_bool(sort_keys, "sort_keys");
    options.ensure_ascii = arg_bool(ensure_ascii, "ensure_ascii");
    json::Value v = from_python(obj, arg_bool(text_fallback, "text_fallback"));
    std::string out;
    {
      without_gil([&] { json::write_to(out, v, options); });
    }
    return str_from_utf8(out);
  }, py::arg("obj"), py::kw_only(), py::arg("indent") = py::none(), py::arg("separators") = py::none(),
     py::arg("sort_keys") = false, py::arg("ensure_ascii") = true, py::arg("text_fallback") = false,
     "json.dumps with its own keywords, through the engine's writer.");

  m.def("float_repr", [](py::object x) {
    // PyFloat_AS_DOUBLE does no type check, so this has to come first. An int such as 1 is
    // refused, not shown as 1.0.
    if (!PyFloat_Check(x.ptr())) throw_type_error("x", "float", x);
    return float_repr(PyFloat_AS_DOUBLE(x.ptr()));
  }, py::arg("x"), "repr(x) of a float.");

  m.def("float_reprs", [](py::object data) {
    std::string_view raw = arg_bytes(data, "data");
    // With 8-byte doubles, 20 bytes leave a remainder of 4 and raise; empty data passes and gives
    // an empty str.
    if (raw.size() % sizeof(double) != 0) throw ValueError("data must hold whole doubles");
    std::string out;
    without_gil([&] {
      const size_t n = raw.size() / sizeof(double);
      // The longest repr of a double takes 24 characters, as in -2.2250738585072014e-308, and the
      // newline makes 25.
      out.reserve(n * 25);
      for (size_t i = 0; i < n; ++i) {
        double x;
        // The bytes carry no promise of alignment for double, so each value is copied out and not
        // read through a cast pointer.
        std::memcpy(&x, raw.data() + i * sizeof(double), sizeof x);
        // The newline goes before each value but the first, so the output has no trailing one.
        if (i != 0) out.push_back('\n');
        append_float_repr(out, x);
      }
    });
    return str_from_utf8(out);
  }, py::arg("data"), "The reprs of the native doubles packed in `data`, joined by newlines.");

  m.def("roundtrip", [](py::object obj, py::object text_fallback) {
    // No JSON text is involved, so a difference found here comes from the conversions and not from
    // the reader or writer.
    return to_python(from_python(obj, arg_bool(text_fallback, "text_fallback")));
  }, py::arg("obj"), py::kw_only(), py::arg("text_fallback") = false,
     "The object after conversion to the engine's value and back.");
}

}  // namespace quarrin::bind
