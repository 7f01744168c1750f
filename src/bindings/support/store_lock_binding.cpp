/*
 * Exposes the store's lock to Python with the host's own locking rules. Both acquire() and
 * entering the context manager go through one helper, which hands the blocking and timeout objects
 * on to acquire_as_host, while release() and leaving the context manager unlock directly. The lock
 * is re-entrant, so each successful take needs its own release on the same thread.
 */
#include "bindings/support/ownership.h"
#include "bindings/support/store_lock_binding.h"

#include <utility>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/host_lock_wait.h"
#include "common/store_lock.h"

namespace quarrin::bind {

namespace {

bool acquire(StoreLock& lock, py::object blocking, py::object timeout) {
  return acquire_as_host(lock, std::move(blocking), std::move(timeout));
}

}  // namespace

// Entering answers acquire()'s bool, so `with lock as x` binds True rather than the lock; leaving
// answers None, so an exception raised in the block carries on.
void bind_store_lock(py::module_& m) {
  // Without module_local, a second module registering the same C++ type would fail to import.
  bound_class<StoreLock>(m, "_StoreLock", py::module_local(),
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
