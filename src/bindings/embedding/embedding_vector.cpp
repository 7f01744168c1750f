// PlainVector and the module's vector functions.
#include <pybind11/stl.h>

#include <vector>

#include "bindings/embedding/embedding_parts.h"
#include "bindings/support/ownership.h"

namespace quarrin::bind::embed {

// Binds the PlainVector class and its module-level functions, and converts between Python values
// and the shared vector pointers used on the native side. Python input passes a type check,
// becomes a native vector and goes back in a shared holder, so both sides can own one object
// without copying its elements. The constructor, from_list and create_vector go through
// vector_from_list and so accept and refuse the same input. The const of a VectorPtr is cast away
// because the class is registered with a non-const type; init_vector binds no method that changes
// the elements.
py::object to_py(const VectorPtr& v) { return py::cast(std::const_pointer_cast<PlainVector>(v)); }

// Fills a list sized up front, in the same order. Each entry shares ownership with its VectorPtr,
// and an empty input gives an empty list.
py::list to_py(const std::vector<VectorPtr>& vs) {
  py::list out(vs.size());
  for (size_t i = 0; i < vs.size(); ++i) out[i] = to_py(vs[i]);
  return out;
}

// Collects the numbers as doubles and leaves the conversion to the vector's own storage to
// from_doubles. The first bad item throws before any vector exists.
PlainVector vector_from_list(py::handle data, const char* name) {
  py::list items = arg_list(data, name);
  std::vector<double> values;
  values.reserve(items.size());
  for (py::handle item : items) values.push_back(arg_float(item, "vector elements"));
  return PlainVector::from_doubles(values);
}

// The reference points into the Python object and nothing is copied, so it is valid only while the
// caller holds that object. The dot and norm bindings hold their arguments as py::object for the
// whole call.
const PlainVector& arg_vector(py::handle value, const char* name) {
  if (!py::isinstance<PlainVector>(value)) throw_type_error(name, "PlainVector", value);
  return *value.cast<PlainVector*>();
}

// Returns holders that share ownership, so the vectors stay alive even if the list is changed or
// dropped afterwards. Order and duplicates are kept.
std::vector<VectorPtr> arg_vectors(py::handle value, const char* name) {
  std::vector<VectorPtr> out;
  for (py::handle item : arg_list(value, name)) {
    // The type test has to come before the cast: pybind11 would turn None into an empty holder
    // instead of refusing it.
    if (!py::isinstance<PlainVector>(item)) throw_type_error(name, "a list of PlainVector", item);
    out.push_back(item.cast<VectorHolder>());
  }
  return out;
}

// The module functions repeat the static methods through the same helpers, so a change to one of a
// pair, such as vector_dot and dot, belongs in the other too.
void init_vector(py::module_& m) {
  bound_class<PlainVector, VectorHolder> cls(m, "PlainVector",
                                            "An immutable run of 32-bit floats; the engine's vector type.");
  cls.def(py::init([](py::object data) { return std::make_shared<PlainVector>(vector_from_list(data, "data")); }),
          "A vector of 32-bit floats from data, a list of numbers. Raises TypeError when data is not a list "
          "or holds something other than a number.",
          py::arg("data"));
  cls.def("__len__", &PlainVector::size);
  // A slice gives a plain list of floats, not another PlainVector; an integer gives one float.
  cls.def("__getitem__", [](const PlainVector& v, py::object idx) -> py::object {
    if (PySlice_Check(idx.ptr())) {
      size_t start, stop, step, length;
      // Clips the slice to the vector as Python does. For five elements, [::-2] gives start 4,
      // step -2 and length 3. A step of zero fails with the Python error already set, which is
      // passed on.
      if (!py::reinterpret_borrow<py::slice>(idx).compute(v.size(), &start, &stop, &step, &length))
        throw py::error_already_set();
      py::list out(length);
      // A negative step is held in a size_t and relies on unsigned wrap-around: with start 4 and
      // step -2 the sum yields 4, 2, 0.
      for (size_t i = 0; i < length; ++i) out[i] = py::float_(v.data()[start + i * step]);
      return out;
    }
    if (!PyIndex_Check(idx.ptr()))
      throw_type_error("vector indices", "integers or slices", idx);
    // The index stays signed, so at() receives a negative one as it was given and decides what it
    // means.
    return py::float_(v.at(idx.cast<int64_t>()));
  }, py::arg("idx"));
  // The iterator points into the vector's storage, so it must keep the vector alive; otherwise
  // iterating over a temporary would read freed memory.
  cls.def("__iter__", [](const PlainVector& v) {
    return py::make_iterator(v.data().begin(), v.data().end());
  }, kit_keep_alive<0, 1>());
  cls.def("tolist", [](const PlainVector& v) { return py::cast(v.tolist()); }, "The values as a list of floats.");
  cls.def_property_readonly("data", [](const PlainVector& v) { return py::cast(v.tolist()); },
                            "The values as a list of floats.");
  cls.def_property_readonly("shape", [](const PlainVector& v) { return py::make_tuple(v.size()); },
                            "The vector's shape, (length,).");
  cls.def("__truediv__", [](const PlainVector& v, py::object scalar) -> py::object {
    // Returning NotImplemented instead of throwing lets Python try the other operand's reflected
    // division before it raises TypeError. A bool passes, being a subclass of int.
    if (!PyFloat_Check(scalar.ptr()) && !PyLong_Check(scalar.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::cast(std::make_shared<PlainVector>(v.divided_by(arg_float(scalar, "scalar"))));
  }, py::arg("scalar"));
  cls.def("__repr__", [](const PlainVector& v) {
    return "PlainVector(" + py::repr(py::cast(v.tolist())).cast<std::string>() + ")";
  });
  cls.def_static("zeros", [](py::object size) {
    return std::make_shared<PlainVector>(PlainVector::zeros(arg_int_strict(size, "size")));
  }, "A vector of size zeros (empty for 0 or less). Raises TypeError when size is not an int.", py::arg("size"));
  cls.def_static("from_list", [](py::object data) {
    return std::make_shared<PlainVector>(vector_from_list(data, "data"));
  }, "A vector from data, a list of numbers. Raises TypeError for anything else.", py::arg("data"));
  cls.def_static("dot", [](py::object a, py::object b) {
    return PlainVector::dot(arg_vector(a, "a"), arg_vector(b, "b"));
  }, "The dot product of the vectors a and b, summed left to right as the host's loop `dot += x * y` "
     "sums (not by sum(), which compensates from CPython 3.12 on). Raises TypeError when either is not a "
     "PlainVector.", py::arg("a"), py::arg("b"));
  cls.def_static("norm", [](py::object v) { return PlainVector::norm(arg_vector(v, "v")); },
                 "The Euclidean norm of the vector v. Raises TypeError when v is not a PlainVector.", py::arg("v"));

  m.def("create_vector", [](py::object data) {
    return std::make_shared<PlainVector>(vector_from_list(data, "data"));
  }, "A vector from data, a list of numbers. Raises TypeError for anything else.", py::arg("data"));
  m.def("zeros_vector", [](py::object size) {
    return std::make_shared<PlainVector>(PlainVector::zeros(arg_int_strict(size, "size")));
  }, "A vector of size zeros (empty for 0 or less). Raises TypeError when size is not an int.", py::arg("size"));
  m.def("vector_norm", [](py::object v) { return PlainVector::norm(arg_vector(v, "v")); },
        "The Euclidean norm of the vector v. Raises TypeError when v is not a PlainVector.", py::arg("v"));
  m.def("vector_dot", [](py::object a, py::object b) {
    return PlainVector::dot(arg_vector(a, "a"), arg_vector(b, "b"));
  }, "The dot product of the vectors a and b, summed left to right as the host's loop `dot += x * y` "
     "sums (not by sum(), which compensates from CPython 3.12 on). Raises TypeError when either is not a "
     "PlainVector.", py::arg("a"), py::arg("b"));
  // The list itself is the batch: nothing is copied.
  m.def("stack_vectors", [](py::object vectors) { return arg_list(vectors, "vectors"); },
        "The vectors as one batch: the very list given. Raises TypeError when vectors is not a list.",
        py::arg("vectors"));
}

}  // namespace quarrin::bind::embed
