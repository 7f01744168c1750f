/*
 * Exposes small functions that let Python code exercise the error, argument and output helpers of
 * the native core. Each one converts its Python arguments first and then hands native values to
 * the core. The two output functions release the GIL for the write itself, after the last Python
 * object has been read.
 */
#include <cerrno>
#include <string>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "common/errors.h"
#include "common/output.h"

namespace quarrin::bind {

void init_parity_errors(py::module_& m) {
  // Raises the core error named `kind`, to check the translation to Python.
  m.def("raise_error", [](py::object kind_obj, py::object message_obj) {
    std::string kind = arg_str(kind_obj, "kind");
    std::string message = arg_str(message_obj, "message");
    if (kind == "type") throw TypeError(message);
    if (kind == "value") throw ValueError(message);
    if (kind == "key") throw KeyError(message);
    if (kind == "index") throw IndexError(message);
    if (kind == "zero") throw ZeroDivisionError(message);
    if (kind == "overflow") throw OverflowError(message);
    // The errno travels with the message; for ENOENT and EACCES Python has its own subclasses,
    // FileNotFoundError and PermissionError.
    if (kind == "os_enoent") throw OSError(ENOENT, message);
    if (kind == "os_eacces") throw OSError(EACCES, message);
    if (kind == "json") throw JsonDecodeError(message, 5, 1, 6);
    if (kind == "runtime") throw Error(message);
    // This is the same type as kind "value" raises, so only the message tells an unknown kind
    // apart.
    throw ValueError("unknown kind: " + kind);
  }, py::arg("kind"), py::arg("message"));

  m.def("check_args", [](py::object text, py::object number, py::object items, py::object mapping) {
    return py::make_tuple(arg_str(text, "text"), arg_int_strict(number, "number"),
                          arg_list(items, "items"), arg_dict(mapping, "mapping"));
  }, py::arg("text"), py::arg("number"), py::arg("items"), py::arg("mapping"));

  m.def("print_line", [](py::object stream, py::object line) {
    std::string which = arg_str(stream, "stream");
    std::string text = arg_str(line, "line");
    // Any name other than "stdout" selects stderr.
    without_gil([&] { print_line(which == "stdout" ? Stream::kStdout : Stream::kStderr, text); });
  }, py::arg("stream"), py::arg("line"));

  m.def("log_message", [](py::object logger, py::object level, py::object message) {
    std::string name = arg_str(logger, "logger");
    int64_t lvl = arg_int_strict(level, "level");
    std::string text = arg_str(message, "message");
    without_gil([&] { log_message(name, static_cast<LogLevel>(lvl), text); });
  }, py::arg("logger"), py::arg("level"), py::arg("message"));
}

}  // namespace quarrin::bind
