// quarrin_mcp._json_timing: timing loops for bench/json/bench_json.py, built
// into the development tree only (never installed). Each times the core's
// JSON parse, write or Python conversion in C++, apart from the rest.
#include <pybind11/pybind11.h>

#include <chrono>
#include <string>
#include <string_view>

#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/gil.h"
#include "bindings/support/json_form.h"
#include "bindings/support/py_json.h"
#include "common/errors.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarrin::bind {
namespace {

// Registers four timing functions for Python, covering the parse, the write and the conversion in
// each direction between core JSON values and Python objects. Each checks its repeat count through
// arg_repeat, reads a steady clock around one operation per pass and reports the smallest reading
// in seconds, not the mean. The parse and write loops touch no Python object and run with the GIL
// released; the two conversion loops work on Python objects and keep it.
int arg_repeat(py::handle value) {
  const int64_t n = arg_int(value, "repeat");
  if (n < 1) throw ValueError("repeat must be at least 1");
  return static_cast<int>(n);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void init_json_timing(py::module_& m) {
  m.def("parse_only", [](py::object text, py::object repeat) {
    std::string_view view = str_view(text, "text");
    const int n = arg_repeat(repeat);
    double best = 0;
    // The view does not own its bytes; the text parameter holds the Python string for the whole
    // call, so the view can be read while the GIL is released.
    without_gil([&] {
      for (int i = 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        json::Value v = json::parse(view);
        // The clock is read while v is still alive; v is destroyed at the end of the pass, outside
        // the measured span.
        const double took = seconds_since(start);
        // The first pass must seed best, because best starts at 0 and no reading is below that.
        // Readings of 0.004, 0.003 and 0.005 leave 0.003.
        if (i == 0 || took < best) best = took;
      }
    });
    return best;
  }, py::arg("text"), py::arg("repeat") = 1,
     "Parses `text` into a core value `repeat` times (no Python objects): best seconds of one "
     "parse, not counting the freeing of the value.");

  m.def("dump_parsed", [](py::object text, py::object form, py::object repeat) {
    std::string_view view = str_view(text, "text");
    const json::DumpOptions options = dump_form(arg_str(form, "form"));
    const int n = arg_repeat(repeat);
    std::string out;
    double best = 0;
    without_gil([&] {
      json::Value v = json::parse(view);
      for (int i = 0; i < n; ++i) {
        // A new string for each pass makes every write start from an empty buffer. A reused string
        // would keep its capacity and hide the cost of growing.
        std::string fresh;
        const auto start = std::chrono::steady_clock::now();
        json::write_to(fresh, v, options);
        const double took = seconds_since(start);
        if (i == 0 || took < best) best = took;
        // Swapping after the clock is read keeps the latest text for the answer and lets the text
        // of the pass before be freed outside the measurement.
        out.swap(fresh);
      }
    });
    // Building the Python string needs the GIL, so it waits until the loop has returned.
    return py::make_tuple(best, str_from_utf8(out));
  }, py::arg("text"), py::arg("form"), py::arg("repeat") = 1,
     "Parses `text` once, then writes it `repeat` times: (best seconds of one write, the text).");

  m.def("time_to_python", [](py::object text, py::object repeat) {
    std::string_view view = str_view(text, "text");
    const int n = arg_repeat(repeat);
    // The parse is outside the loop and can release the GIL, while to_python below creates Python
    // objects and cannot.
    json::Value v = without_gil([&] { return json::parse(view); });
    double best = 0;
    for (int i = 0; i < n; ++i) {
      const auto start = std::chrono::steady_clock::now();
      py::object obj = to_python(v);
      // obj is still referenced here, so releasing the Python objects is not part of the reading.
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

}  // namespace
}  // namespace quarrin::bind

QUARRIN_BINDING_MODULE(_json_timing, m) {
  m.doc() = "Benchmark-only timing loops of the engine's JSON reader, writer and conversions.";
  quarrin::bind::init_json_timing(m);
}
