// The Python type of a store's lock (common/store_lock.h), as the host's
// re-entrant lock: acquire(blocking=True, timeout=-1), release(), _is_owned()
// and the context manager. Each module that hands one out binds the type in
// its own namespace (module-local), so no module depends on another's import
// for it.
#pragma once

#include <pybind11/pybind11.h>

namespace quarrin::bind {

// Adds the type `_StoreLock` to `m`. Call it before any function of `m`
// that returns a StoreLock is defined, so signatures name the type.
void bind_store_lock(pybind11::module_& m);

}  // namespace quarrin::bind
