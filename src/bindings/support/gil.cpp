#include "bindings/support/gil.h"

#include "common/int_digit_limit.h"
#include "common/locale_text.h"

namespace quarrin::bind {

void pass_host_settings() {
  // The host's locale, for the texts the core words by it (os.strerror):
  // read here, with the GIL held, because the host changes it holding the
  // GIL and the core's threads cannot read it safely themselves.
  locale_text::capture_global_locale();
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
