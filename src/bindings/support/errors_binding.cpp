#include "bindings/support/errors_binding.h"

#include <string>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/host_probe.h"
#include "common/errors.h"
#include "common/output.h"

namespace quarrin::bind {
namespace {

void set_json_decode_error(const JsonDecodeError& e) {
  // json.JSONDecodeError(msg, doc, pos) wants the whole document to work out
  // line and column; we already know them, so fill the attributes directly.
  py::object cls = py::module_::import("json").attr("JSONDecodeError");
  py::object exc = cls.attr("__new__")(cls);
  py::module_::import("builtins").attr("ValueError").attr("__init__")(exc, std::string(e.what()));
  exc.attr("msg") = e.msg();
  exc.attr("doc") = py::str("");
  exc.attr("pos") = e.pos();
  exc.attr("lineno") = e.lineno();
  exc.attr("colno") = e.colno();
  PyErr_SetObject(cls.ptr(), exc.ptr());
}

void set_os_error(const OSError& e) {
  py::object exc;
  if (e.filename().empty()) {
    exc = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "is", e.error_number(), e.strerror_text().c_str()));
  } else {
    py::str filename = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(e.filename().data(), static_cast<Py_ssize_t>(e.filename().size())));
    exc = py::reinterpret_steal<py::object>(PyObject_CallFunction(
        PyExc_OSError, "isO", e.error_number(), e.strerror_text().c_str(), filename.ptr()));
  }
  if (!exc) return;  // the call left its own error set
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

// The host's own exception, built from the str the engine's text stands for,
// so its message, `object`, `start` and `end` are the host's.
void set_unicode_encode_error(const UnicodeEncodeError& e) {
  PyObject* text = PyUnicode_DecodeUTF8(e.text().data(), static_cast<Py_ssize_t>(e.text().size()), "surrogatepass");
  if (text == nullptr) return;
  PyObject* exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "utf-8", text,
                                        static_cast<Py_ssize_t>(e.start()), static_cast<Py_ssize_t>(e.end()),
                                        e.reason().c_str());
  Py_DECREF(text);
  if (exc == nullptr) return;  // the call left its own error set
  PyErr_SetObject(PyExc_UnicodeEncodeError, exc);
  Py_DECREF(exc);
}

// A message may quote the caller's text, lone surrogates included.
void set_error(PyObject* type, const char* message) { PyErr_SetObject(type, to_py_str(message).ptr()); }

void translate(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const JsonDecodeError& e) {
    set_json_decode_error(e);
  } catch (const UnicodeEncodeError& e) {
    set_unicode_encode_error(e);
  } catch (const TypeError& e) {
    set_error(PyExc_TypeError, e.what());
  } catch (const ValueError& e) {
    set_error(PyExc_ValueError, e.what());
  } catch (const KeyError& e) {
    PyErr_SetObject(PyExc_KeyError, to_py_str(e.what()).ptr());
  } catch (const IndexError& e) {
    set_error(PyExc_IndexError, e.what());
  } catch (const ZeroDivisionError& e) {
    set_error(PyExc_ZeroDivisionError, e.what());
  } catch (const OverflowError& e) {
    set_error(PyExc_OverflowError, e.what());
  } catch (const OSError& e) {
    set_os_error(e);
  } catch (const Error& e) {
    set_error(PyExc_RuntimeError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  // Anything else falls through to pybind11's own translators.
}

void python_print_line(Stream stream, std::string_view line) {
  py::gil_scoped_acquire gil;
  PyObject* type;
  PyObject* value;
  PyObject* tb;
  PyErr_Fetch(&type, &value, &tb);  // printing must not clobber a pending error
  try {
    py::object out = py::module_::import("sys").attr(stream == Stream::kStdout ? "stdout" : "stderr");
    if (!out.is_none()) {
      std::string text(line);
      text.push_back('\n');
      out.attr("write")(to_py_str(text));  // a lone surrogate as the host's str holds it
    }
  } catch (const py::error_already_set&) {
    // A closed or broken stream loses the line, never the operation.
  }
  PyErr_Restore(type, value, tb);
}

void python_log(std::string_view logger, LogLevel level, std::string_view message) {
  py::gil_scoped_acquire gil;
  PyObject* type;
  PyObject* value;
  PyObject* tb;
  PyErr_Fetch(&type, &value, &tb);
  try {
    py::object log = py::module_::import("logging").attr("getLogger")(py::str(std::string(logger)));
    log.attr("log")(static_cast<int>(level), to_py_str(message));
  } catch (const py::error_already_set&) {
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace

void register_errors(py::module_& m) {
  (void)m;
  probe_host();  // before anything can reach the core
  py::register_local_exception_translator(&translate);
  set_output_sink(OutputSink{&python_print_line, &python_log});
  pass_host_settings();  // a limit set at start-up holds from the first call
}

}  // namespace quarrin::bind
