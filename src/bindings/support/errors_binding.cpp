#include "bindings/support/errors_binding.h"

#include <cxxabi.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/host_probe.h"
#include "common/cpu_features.h"
#include "common/errors.h"
#include "common/ids.h"
#include "common/import_prepare.h"
#include "common/locale_text.h"
#include "common/output.h"
#include "common/thread_data.h"
#include "memory/embedding/http_client.h"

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
  // The system's text as the host words it now: the host may have set
  // another locale during a call that held no GIL (or that never passed its
  // locale to the core).
  const std::string* text = &e.strerror_text();
  std::string now;
  if (e.has_system_text()) {
    locale_text::capture_global_locale();
    try {
      now = locale_text::strerror(e.error_number());
      text = &now;
    } catch (const std::bad_alloc&) {
      // The text worded when the error was raised serves.
    }
  }
  py::str strerror = to_py_str(*text);
  if (e.filename().empty()) {
    exc = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "iO", e.error_number(), strerror.ptr()));
  } else {
    // A file name as the host's os.fsdecode gives it.
    py::str filename = to_py_fs_str(e.filename());
    exc = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "iOO", e.error_number(), strerror.ptr(), filename.ptr()));
  }
  if (!exc) return;  // the call left its own error set
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
}

// The host's own exception, built from the str the engine's text stands for,
// so its message, `object`, `start` and `end` are the host's.
void set_unicode_encode_error(const UnicodeEncodeError& e) {
  py::object exc = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(PyExc_UnicodeEncodeError, "OOnnO", to_py_str(e.encoding()).ptr(), to_py_str(e.text()).ptr(),
                            static_cast<Py_ssize_t>(e.start()), static_cast<Py_ssize_t>(e.end()),
                            to_py_str(e.reason()).ptr()));
  if (!exc) return;  // the call left its own error set
  PyErr_SetObject(PyExc_UnicodeEncodeError, exc.ptr());
}

// The same for bytes the engine could not read as UTF-8: `object` is the
// bytes themselves.
void set_unicode_decode_error(const UnicodeDecodeError& e) {
  py::bytes data(e.data());
  py::object exc = py::reinterpret_steal<py::object>(
      PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnnO", "utf-8", data.ptr(),
                            static_cast<Py_ssize_t>(e.start()), static_cast<Py_ssize_t>(e.end()),
                            to_py_str(e.reason()).ptr()));
  if (!exc) return;
  PyErr_SetObject(PyExc_UnicodeDecodeError, exc.ptr());
}

// A message may quote the caller's text, lone surrogates included.
void set_error(PyObject* type, const char* message) { PyErr_SetObject(type, to_py_str(message).ptr()); }

// pybind11's own exception types, whose translation would decode their
// message as strict UTF-8: each becomes the host exception pybind11 maps it
// to, with the message as the kit gives texts back.
bool set_pybind11_error(const py::builtin_exception& e) {
  PyObject* type = nullptr;
  if (dynamic_cast<const py::stop_iteration*>(&e)) type = PyExc_StopIteration;
  else if (dynamic_cast<const py::index_error*>(&e)) type = PyExc_IndexError;
  else if (dynamic_cast<const py::key_error*>(&e)) type = PyExc_KeyError;
  else if (dynamic_cast<const py::value_error*>(&e)) type = PyExc_ValueError;
  else if (dynamic_cast<const py::type_error*>(&e)) type = PyExc_TypeError;
  else if (dynamic_cast<const py::buffer_error*>(&e)) type = PyExc_BufferError;
  else if (dynamic_cast<const py::import_error*>(&e)) type = PyExc_ImportError;
  else if (dynamic_cast<const py::attribute_error*>(&e)) type = PyExc_AttributeError;
  else if (dynamic_cast<const py::cast_error*>(&e)) type = PyExc_RuntimeError;  // reference_cast_error too
  if (type == nullptr) return false;
  set_error(type, e.what());
  return true;
}

void translate(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const JsonDecodeError& e) {
    set_json_decode_error(e);
  } catch (const UnicodeEncodeError& e) {
    set_unicode_encode_error(e);
  } catch (const UnicodeDecodeError& e) {
    set_unicode_decode_error(e);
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
  } catch (const py::error_already_set&) {
    throw;  // pybind11 restores the host's own error
  } catch (const py::builtin_exception& e) {
    if (!set_pybind11_error(e)) throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::nested_exception&) {
    throw;  // pybind11 chains the inner one
  } catch (const std::domain_error& e) {  // pybind11's mapping of the standard exceptions
    set_error(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    set_error(PyExc_ValueError, e.what());
  } catch (const std::length_error& e) {
    set_error(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    set_error(PyExc_IndexError, e.what());
  } catch (const std::range_error& e) {
    set_error(PyExc_ValueError, e.what());
  } catch (const std::overflow_error& e) {
    set_error(PyExc_OverflowError, e.what());
  } catch (const std::exception& e) {
    set_error(PyExc_RuntimeError, e.what());
  } catch (const host_exit::HostExiting& e) {
    // Host work the exit refused to another thread: on a thread the exit
    // refuses, the call is abandoned and ends the thread as the kit's own
    // refusal does; the exiting thread's call fails.
    set_error(host_exit::host_calls_refused() ? PyExc_SystemExit : PyExc_RuntimeError, e.what());
  }
  // Anything else falls through to pybind11's own translators.
}

// The Python error pending when a line is printed, set again however the
// printing ends: a destructor may print while an exception is on its way to
// the host. REQUIRES: the GIL held for the object's whole life.
class PendingError {
 public:
  PendingError() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
  ~PendingError() { PyErr_Restore(type_, value_, tb_); }
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

// Runs `write` under the GIL with the pending error kept aside. An error
// of the write loses the line, never the operation that printed it: a
// closed or broken stream, or memory exhausted while the line is copied.
// What the host's signal handler raised inside the write (KeyboardInterrupt,
// a SIGTERM handler's SystemExit: no Exception) is kept and reaches the
// caller when the call returns (gil.h). A line printed on another thread
// than the exiting one once the host began to exit is dropped, as a dying
// daemon thread's own print is.
template <class Write>
void write_through_python(Write&& write) noexcept {
  try {
    try_with_gil([&] {
      PendingError pending;
      try {
        write();
      } catch (py::error_already_set& error) {
        // Handled here, while the GIL is held: it owns the host's error.
        if (!error.matches(PyExc_Exception)) {
          error.restore();
          gil_detail::keep_host_signal();
        }
      }
    });
  } catch (const std::exception&) {  // std::bad_alloc, a pybind11 cast failure: the line is lost
  }
}

void python_print_line(Stream stream, std::string_view line) noexcept {
  write_through_python([&] {
    PyObject* out = PySys_GetObject(stream == Stream::kStdout ? "stdout" : "stderr");  // borrowed
    if (out == nullptr || out == Py_None) return;
    std::string text(line);
    text.push_back('\n');
    py::object held = py::reinterpret_borrow<py::object>(out);  // the write may rebind sys.stderr
    py::str shown = to_py_str(text);                             // a lone surrogate as the host's str holds it
    static PyObject* const write_name = interned_str("write");
    // The stream's write is host code (gil.h, host_code): it may block and let the GIL go.
    host_object([&] { return PyObject_CallMethodOneArg(held.ptr(), write_name, shown.ptr()); });
  });
}

void python_log(std::string_view logger, LogLevel level, std::string_view message) noexcept {
  write_through_python([&] {
    py::object log = py::module_::import("logging").attr("getLogger")(to_py_str(logger));
    log.attr("log")(static_cast<int>(level), to_py_str(message));
  });
}

// Names in QUARRIN_DISABLE_CPU_FEATURES that are no feature are ignored;
// the first module loaded says so, once per process, as a RuntimeWarning
// (which a host that makes warnings errors sees as the import's error).
void warn_unknown_cpu_features() {
  const std::string_view unknown = cpu::unknown_names();
  if (unknown.empty() || !cpu::claim_unknown_warning()) return;
  py::str message = py::str("{}: unknown CPU feature names ignored: {} (the engine knows AVX2 and AVX512F)")
                        .format(to_py_str(cpu::kDisableVariable), to_py_fs_str(unknown));
  py::module_::import("warnings").attr("warn")(message, py::handle(PyExc_RuntimeWarning));
}

}  // namespace

void register_errors(py::module_& m) {
  (void)m;
  // The importing thread's thread-local blocks of the core, the C++ runtime
  // and this module (pybind11's argument-lifetime frame lives in it), made
  // while memory is there: see common/thread_data.h.
  thread_data::touch();
  // Libraries that set themselves up lazily and do not recover from an
  // allocation failing part way through: set up now.
  ids::prepare_hashing();
  http::prepare();
  import_prepare::prepare();  // one-time state a fork must not catch half made
  {
    py::detail::loader_life_support frame;
    asm volatile("" ::: "memory");  // the frame's store to this module's block must happen
  }
  probe_host();  // before anything can reach the core
  py::register_local_exception_translator(&translate);
  set_output_sink(OutputSink{&python_print_line, &python_log});
  register_host_exit();
  pass_host_settings();  // a limit set at start-up holds from the first call
  warn_unknown_cpu_features();
}

QUARRIN_CATCHES_FORCED_UNWIND void load_module(py::module_& m, void (*body)(py::module_& m)) {
  try {
    register_errors(m);
    body(m);
  } catch (abi::__forced_unwind&) {
    // The frame that made `m` releases it as the unwind passes, without the
    // GIL: give the reference up here instead (a leak, not a decrement).
    (void)m.release();
    throw;
  }
}

}  // namespace quarrin::bind
