#include "bindings/support/store_lock_binding.h"

#include <chrono>
#include <cmath>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "common/store_lock.h"

namespace quarrin::bind {

namespace {

[[noreturn]] void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

// The host's checks of acquire's arguments, then the wait: without the
// interpreter lock, in short slices between which signals are handled, so
// Ctrl-C interrupts it as it does the host's wait.
bool acquire(StoreLock& lock, py::object blocking, py::object timeout) {
  constexpr double kTimeoutMax = 9223372036.0;  // threading.TIMEOUT_MAX
  constexpr double kSlice = 0.05;
  const bool wait = arg_truth(blocking);
  const double seconds = arg_float(timeout, "timeout");
  if (std::isnan(seconds)) throw py::value_error("Invalid value NaN (not a number)");
  if (!wait && seconds != -1) throw py::value_error("can't specify a timeout for a non-blocking call");
  if (seconds < 0 && seconds != -1) throw py::value_error("timeout value must be positive");
  if (seconds > kTimeoutMax) raise(PyExc_OverflowError, "timeout value is too large");
  if (without_gil([&] { return lock.try_lock(); })) return true;
  if (!wait) return false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    double left = kSlice;
    if (seconds >= 0) {
      left = seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (left <= 0) return false;
      if (left > kSlice) left = kSlice;
    }
    if (without_gil([&] { return lock.try_lock_for(left); })) return true;
    if (PyErr_CheckSignals() < 0) throw py::error_already_set();
  }
}

}  // namespace

void bind_store_lock(py::module_& m) {
  py::class_<StoreLock>(m, "_StoreLock", py::module_local(),
                        "The store's re-entrant lock, shared with the other processes on its root: held, it keeps "
                        "every other thread and process out of the store's files and cached state.")
      .def("acquire", &acquire,
           "Take the lock, as the host's re-entrant lock does: wait while blocking is true, at most timeout "
           "seconds unless it is -1; True when taken. Raises ValueError for a timeout with blocking false or a "
           "negative one other than -1, OverflowError for one too large.",
           py::arg("blocking") = true, py::arg("timeout") = -1)
      .def("release", [](StoreLock& lock) { lock.unlock(); },
           "Release the lock once; RuntimeError when this thread does not hold it.")
      .def("_is_owned", [](const StoreLock& lock) { return lock.held_by_me(); },
           "Whether this thread holds the lock.")
      .def("__enter__", [](StoreLock& lock) { return acquire(lock, py::bool_(true), py::int_(-1)); })
      .def("__exit__", [](StoreLock& lock, py::args) { lock.unlock(); });
}

}  // namespace quarrin::bind
