#include "bindings/support/gil.h"

#include "common/int_digit_limit.h"

namespace quarrin::bind {

void pass_host_settings() {
  PyObject* get = PySys_GetObject("get_int_max_str_digits");  // borrowed; null without an error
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
