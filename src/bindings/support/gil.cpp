#include "bindings/support/gil.h"

#include "common/int_digit_limit.h"

namespace quarrin::bind {

void pass_host_settings() {
  // The host's own function, looked up once and kept for the process (it
  // answers the limit in force, whatever later rebinds the name in sys).
  static PyObject* const get = [] {
    PyObject* found = PySys_GetObject("get_int_max_str_digits");  // borrowed; null without an error
    Py_XINCREF(found);
    return found;
  }();
  if (get == nullptr) return;
  PyObject* value = PyObject_CallNoArgs(get);
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  const long long digits = PyLong_AsLongLong(value);
  Py_DECREF(value);
  if (digits == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return;
  }
  int_digits::set_limit(digits);
}

}  // namespace quarrin::bind
