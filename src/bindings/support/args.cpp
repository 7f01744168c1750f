#include "bindings/support/args.h"

#include <cmath>

#include "bindings/support/py_json.h"

namespace quarrin::bind {

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

void throw_type_error(const char* name, const char* expected, py::handle value) {
  throw py::type_error(std::string(name) + " must be " + expected + ", not " + type_name(value));
}

std::string arg_str(py::handle value, const char* name) { return arg_str_surrogatepass(value, name); }

std::string arg_str_surrogatepass(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::optional<std::string> arg_opt_str(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str or None", value);
  return arg_str(value, name);
}

std::vector<std::string> arg_str_list(py::handle value, const char* name) {
  py::list items = arg_list(value, name);
  std::vector<std::string> out;
  out.reserve(items.size());
  for (py::handle item : items) {
    if (!PyUnicode_Check(item.ptr())) throw_type_error(name, "a list of str", item);
    out.push_back(arg_str(item, name));
  }
  return out;
}

std::vector<std::string> arg_opt_str_list(py::handle value, const char* name) {
  if (!arg_opt_list(value, name)) return {};
  return arg_str_list(value, name);
}

bool arg_truth(py::handle value) {
  int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

bool arg_bool(py::handle value, const char* name) {
  if (!PyBool_Check(value.ptr())) throw_type_error(name, "bool", value);
  return value.ptr() == Py_True;
}

std::string_view arg_bytes(py::handle value, const char* name) {
  if (!PyBytes_Check(value.ptr())) throw_type_error(name, "bytes", value);
  return std::string_view(PyBytes_AS_STRING(value.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(value.ptr())));
}

int64_t arg_int(py::handle value, const char* name) {
  PyObject* obj = value.ptr();
  if (PyLong_Check(obj)) {  // bool is a subclass of int
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) throw py::value_error(std::string(name) + " is out of range");
    return v;
  }
  if (PyFloat_Check(obj)) {
    double d = PyFloat_AS_DOUBLE(obj);
    if (std::isnan(d)) throw py::value_error("cannot convert float NaN to integer");
    if (std::isinf(d)) throw py::value_error("cannot convert float infinity to integer");
    double t = std::trunc(d);
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
      throw py::value_error(std::string(name) + " is out of range");
    return static_cast<int64_t>(t);
  }
  throw_type_error(name, "a number", value);
}

json::Value arg_int_value(py::handle value, const char* name) {
  PyObject* obj = value.ptr();
  if (PyLong_Check(obj)) {
    if (PyBool_Check(obj)) return json::Value(int64_t{obj == Py_True});
    return from_python(value, /*text_fallback=*/false);
  }
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AS_DOUBLE(obj);
    if (std::isnan(d)) throw py::value_error("cannot convert float NaN to integer");
    if (std::isinf(d)) throw py::value_error("cannot convert float infinity to integer");
    PyObject* whole = PyLong_FromDouble(d);  // truncates toward zero, exactly
    if (whole == nullptr) throw py::error_already_set();
    return from_python(py::reinterpret_steal<py::object>(whole), /*text_fallback=*/false);
  }
  throw_type_error(name, "a number", value);
}

double arg_float(py::handle value, const char* name) {
  PyObject* obj = value.ptr();
  if (PyFloat_Check(obj)) return PyFloat_AS_DOUBLE(obj);
  if (PyLong_Check(obj)) {
    double d = PyLong_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
  }
  throw_type_error(name, "a number", value);
}

py::list arg_list(py::handle value, const char* name) {
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list", value);
  return py::reinterpret_borrow<py::list>(value);
}

py::dict arg_dict(py::handle value, const char* name) {
  if (!PyDict_Check(value.ptr())) throw_type_error(name, "dict", value);
  return py::reinterpret_borrow<py::dict>(value);
}

PyObject* dict_get(py::handle dict, const char* key) {
  PyObject* value = PyDict_GetItemString(dict.ptr(), key);
  if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

std::optional<py::list> arg_opt_list(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list or None", value);
  return py::reinterpret_borrow<py::list>(value);
}

std::optional<py::dict> arg_opt_dict(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyDict_Check(value.ptr())) throw_type_error(name, "dict or None", value);
  return py::reinterpret_borrow<py::dict>(value);
}

py::object to_path(std::string_view path) {
  return py::module_::import("pathlib").attr("Path")(to_py_str(path));
}

py::str to_py_str(std::string_view utf8) {
  // The engine's text may hold lone surrogates (their three-byte form); any
  // other bad byte is replaced.
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  if (s == nullptr) {
    PyErr_Clear();
    s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
  }
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str to_py_str_surrogatepass(std::string_view utf8) {
  PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace quarrin::bind
