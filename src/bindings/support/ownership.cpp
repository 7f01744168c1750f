#include "bindings/support/ownership.h"

namespace py = pybind11;

namespace quarrin::bind {

void keep_alive(py::handle nurse, py::handle patient) {
  if (!nurse || !patient) throw py::value_error("keep_alive: a nurse or patient is missing");
  if (patient.is_none() || nurse.is_none()) return;  // nothing to keep, or nobody to keep it
  if (py::detail::all_type_info(Py_TYPE(nurse.ptr())).empty()) {
    // Not an instance of a bound class: pybind11's own weak-reference form
    // makes the weak reference before taking the patient, so a failure
    // there changes nothing.
    py::detail::keep_alive_impl(nurse, patient);
    return;
  }
  // The patient list of a bound instance, as pybind11 keeps it and clears
  // it when the instance goes: the record first (it may allocate), the mark
  // and the reference once it is in.
  auto& patients = py::detail::get_internals().patients;
  auto found = patients.find(nurse.ptr());
  const bool made = found == patients.end();
  if (made) found = patients.emplace(nurse.ptr(), std::vector<PyObject*>()).first;
  try {
    found->second.push_back(patient.ptr());
  } catch (...) {
    if (made) patients.erase(found);
    throw;
  }
  patient.inc_ref();
  reinterpret_cast<py::detail::instance*>(nurse.ptr())->has_patients = true;
}

}  // namespace quarrin::bind
