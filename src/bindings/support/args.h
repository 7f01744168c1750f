// Argument checks with the host's kind of TypeError. Bindings take arguments
// as py::object and check them here, because pybind11's own casters accept
// bytes for str and tuples for lists, which the engine must refuse.
//
// Every check raises py::type_error "<name> must be <expected>, not <found>"
// before the operation has any effect.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::bind {

namespace py = pybind11;

// The Python type name of `value` ("NoneType", "int", ...).
std::string type_name(py::handle value);

// Raises the TypeError for `name`, which expected `expected` and got `value`.
[[noreturn]] void throw_type_error(const char* name, const char* expected, py::handle value);

// A str argument as UTF-8. A str holding lone surrogates cannot be encoded
// and raises ValueError.
std::string arg_str(py::handle value, const char* name);

// An integer argument: any real number (bool, int, float) truncated toward
// zero, as int() does. A float that is NaN or infinite raises ValueError;
// a value beyond 64 bits raises ValueError.
int64_t arg_int(py::handle value, const char* name);

// An integer argument of any size, as a JSON int: any real number truncated
// toward zero, as int() does (ValueError for NaN and infinities).
json::Value arg_int_value(py::handle value, const char* name);

// A float argument: int, bool or float.
double arg_float(py::handle value, const char* name);

// Strict containers: exactly list (or a subclass) / dict (or a subclass).
py::list arg_list(py::handle value, const char* name);
py::dict arg_dict(py::handle value, const char* name);

// A list (or subclass) whose items are all str, as UTF-8 texts; TypeError
// "<name> must be a list of str, not X" for the first other item.
std::vector<std::string> arg_str_list(py::handle value, const char* name);

// UTF-8 text to a Python str; undecodable bytes become U+FFFD.
py::str to_py_str(std::string_view utf8);

}  // namespace quarrin::bind
