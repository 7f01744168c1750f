// _parity: the JSON reader, writer, float repr and Python conversions, so
// the tests can hold them against the host's json module and repr, and the
// benchmark can time the core's parse and write apart from the conversions.
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "common/errors.h"
#include "common/float_repr.h"
#include "common/json_reader.h"
#include "common/json_repr.h"
#include "common/json_writer.h"

namespace quarrin::bind {
namespace {

json::DumpOptions form_options(const std::string& form) {
  if (form == "indented") return json::DumpOptions::indented();
  if (form == "line") return json::DumpOptions::line();
  if (form == "canonical") return json::DumpOptions::canonical();
  if (form == "canonical_compact") return json::DumpOptions::canonical_compact();
  throw ValueError("form must be 'indented', 'line', 'canonical' or 'canonical_compact', not '" + form + "'");
}

std::string_view bytes_view(py::handle value, const char* name) {
  if (!PyBytes_Check(value.ptr())) throw_type_error(name, "bytes", value);
  return std::string_view(PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
}

bool arg_flag(py::handle value, const char* name) {
  if (!PyBool_Check(value.ptr())) throw_type_error(name, "bool", value);
  return value.ptr() == Py_True;
}

int arg_repeat(py::handle value) {
  const int64_t n = arg_int(value, "repeat");
  if (n < 1) throw ValueError("repeat must be at least 1");
  return static_cast<int>(n);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void init_parity_json(py::module_& m) {
  // The str's UTF-8 stays alive and unchanged while the str argument does,
  // so the parse reads it in place with the GIL released.
  m.def("loads", [](py::object text) {
    std::string_view view = str_view(text, "text");
    json::Value v;
    {
      py::gil_scoped_release release;
      v = json::parse(view);
    }
    return to_python(v);
  }, py::arg("text"), "json.loads(text) through the engine's reader.");

  m.def("loads_bytes", [](py::object data) {
    std::string_view view = bytes_view(data, "data");
    json::Value v;
    {
      py::gil_scoped_release release;
      v = json::parse(view);
    }
    return to_python(v);
  }, py::arg("data"), "Reads UTF-8 bytes as the engine reads a file (invalid UTF-8 is refused).");

  m.def("json_str", [](py::object obj) { return str_from_utf8(json::str(from_python(obj, false))); },
        py::arg("obj"), "str(obj) of a JSON value, as the core writes it.");
  m.def("json_repr", [](py::object obj) { return str_from_utf8(json::repr(from_python(obj, false))); },
        py::arg("obj"), "repr(obj) of a JSON value, as the core writes it.");
  m.def("dumps", [](py::object obj, py::object form, py::object text_fallback) {
    const json::DumpOptions options = form_options(arg_str(form, "form"));
    json::Value v = from_python(obj, arg_flag(text_fallback, "text_fallback"));
    std::string out;
    {
      py::gil_scoped_release release;
      json::write_to(out, v, options);
    }
    return str_from_utf8(out);
  }, py::arg("obj"), py::arg("form") = "indented", py::kw_only(), py::arg("text_fallback") = false,
     "json.dumps in one of the engine's forms: 'indented' (indent=2), 'line' (defaults), "
     "'canonical' (sort_keys=True), 'canonical_compact' (sort_keys=True, separators=(',', ':')).");

  m.def("dumps_with", [](py::object obj, py::object indent, py::object separators, py::object sort_keys,
                         py::object ensure_ascii, py::object text_fallback) {
    json::DumpOptions options;
    if (!indent.is_none()) {
      const int64_t n = arg_int(indent, "indent");
      options.indent = n < 0 ? 0 : static_cast<int>(n);  // json.dumps: " " * n
      options.item_sep = ",";
    }
    std::string item_sep, key_sep;
    if (!separators.is_none()) {
      if (!PyTuple_Check(separators.ptr()) || PyTuple_GET_SIZE(separators.ptr()) != 2) {
        throw_type_error("separators", "a pair of str", separators);
      }
      item_sep = arg_str(PyTuple_GET_ITEM(separators.ptr(), 0), "item_separator");
      key_sep = arg_str(PyTuple_GET_ITEM(separators.ptr(), 1), "key_separator");
      options.item_sep = item_sep;
      options.key_sep = key_sep;
    }
    options.sort_keys = arg_flag(sort_keys, "sort_keys");
    options.ensure_ascii = arg_flag(ensure_ascii, "ensure_ascii");
    json::Value v = from_python(obj, arg_flag(text_fallback, "text_fallback"));
    std::string out;
    {
      py::gil_scoped_release release;
      json::write_to(out, v, options);
    }
    return str_from_utf8(out);
  }, py::arg("obj"), py::kw_only(), py::arg("indent") = py::none(), py::arg("separators") = py::none(),
     py::arg("sort_keys") = false, py::arg("ensure_ascii") = true, py::arg("text_fallback") = false,
     "json.dumps with its own keywords, through the engine's writer.");

  m.def("float_repr", [](py::object x) {
    if (!PyFloat_Check(x.ptr())) throw_type_error("x", "float", x);
    return float_repr(PyFloat_AS_DOUBLE(x.ptr()));
  }, py::arg("x"), "repr(x) of a float.");

  m.def("float_reprs", [](py::object data) {
    std::string_view raw = bytes_view(data, "data");
    if (raw.size() % sizeof(double) != 0) throw ValueError("data must hold whole doubles");
    std::string out;
    {
      py::gil_scoped_release release;
      const size_t n = raw.size() / sizeof(double);
      out.reserve(n * 25);
      for (size_t i = 0; i < n; ++i) {
        double x;
        std::memcpy(&x, raw.data() + i * sizeof(double), sizeof x);
        if (i != 0) out.push_back('\n');
        append_float_repr(out, x);
      }
    }
    return str_from_utf8(out);
  }, py::arg("data"), "The reprs of the native doubles packed in `data`, joined by newlines.");

  m.def("roundtrip", [](py::object obj, py::object text_fallback) {
    return to_python(from_python(obj, arg_flag(text_fallback, "text_fallback")));
  }, py::arg("obj"), py::kw_only(), py::arg("text_fallback") = false,
     "The object after conversion to the engine's value and back.");

  // --- benchmark entry points ---------------------------------------------

  m.def("parse_only", [](py::object text, py::object repeat) {
    std::string_view view = str_view(text, "text");
    const int n = arg_repeat(repeat);
    double best = 0;
    py::gil_scoped_release release;
    for (int i = 0; i < n; ++i) {
      const auto start = std::chrono::steady_clock::now();
      json::Value v = json::parse(view);
      const double took = seconds_since(start);
      if (i == 0 || took < best) best = took;
    }
    return best;
  }, py::arg("text"), py::arg("repeat") = 1,
     "Parses `text` into a core value `repeat` times (no Python objects): best seconds of one "
     "parse, not counting the freeing of the value.");

  m.def("dump_parsed", [](py::object text, py::object form, py::object repeat) {
    std::string_view view = str_view(text, "text");
    const json::DumpOptions options = form_options(arg_str(form, "form"));
    const int n = arg_repeat(repeat);
    std::string out;
    double best = 0;
    {
      py::gil_scoped_release release;
      json::Value v = json::parse(view);
      for (int i = 0; i < n; ++i) {
        std::string fresh;
        const auto start = std::chrono::steady_clock::now();
        json::write_to(fresh, v, options);
        const double took = seconds_since(start);
        if (i == 0 || took < best) best = took;
        out.swap(fresh);
      }
    }
    return py::make_tuple(best, str_from_utf8(out));
  }, py::arg("text"), py::arg("form"), py::arg("repeat") = 1,
     "Parses `text` once, then writes it `repeat` times: (best seconds of one write, the text).");

  m.def("time_to_python", [](py::object text, py::object repeat) {
    std::string_view view = str_view(text, "text");
    const int n = arg_repeat(repeat);
    json::Value v;
    {
      py::gil_scoped_release release;
      v = json::parse(view);
    }
    double best = 0;
    for (int i = 0; i < n; ++i) {
      const auto start = std::chrono::steady_clock::now();
      py::object obj = to_python(v);
      const double took = seconds_since(start);
      if (i == 0 || took < best) best = took;
    }
    return best;
  }, py::arg("text"), py::arg("repeat") = 1,
     "Parses `text` once, then converts it to Python `repeat` times: best seconds of one conversion.");

  m.def("time_from_python", [](py::object obj, py::object repeat) {
    const int n = arg_repeat(repeat);
    double best = 0;
    for (int i = 0; i < n; ++i) {
      const auto start = std::chrono::steady_clock::now();
      json::Value v = from_python(obj, false);
      const double took = seconds_since(start);
      if (i == 0 || took < best) best = took;
    }
    return best;
  }, py::arg("obj"), py::arg("repeat") = 1,
     "Converts `obj` to a core value `repeat` times: best seconds of one conversion.");
}

}  // namespace quarrin::bind
