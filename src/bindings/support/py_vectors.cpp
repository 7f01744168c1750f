/*
 * Builds Python lists of floats from numeric spans; a stored vector holding raw JSON goes through
 * to_python instead, whatever its layout.
 */
#include "bindings/support/py_vectors.h"

#include "bindings/support/py_json.h"

namespace quarrin::bind {

namespace {

template <class T>
py::list number_list(std::span<const T> values) {
  py::list out(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(static_cast<double>(values[i]));
    if (f == nullptr) throw py::error_already_set();
    // Takes over the reference to f. Slots not yet filled are null, which the list's dealloc
    // accepts if a later float fails.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), f);
  }
  return out;
}

}  // namespace

py::list float_list(std::span<const float> values) { return number_list(values); }

py::object stored_vector_to_python(const vectors::StoredVector& vector) {
  if (const json::Value* raw = vector.raw()) return to_python(*raw);
  if (vector.layout() == vectors::StoredVector::Layout::kFloat32) return float_list(vector.floats());
  return number_list(vector.doubles());
}

}  // namespace quarrin::bind
