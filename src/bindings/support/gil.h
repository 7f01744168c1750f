// The one way bindings release the GIL: convert every Python argument first,
// then run the core call through without_gil. No Python object may be
// touched inside `fn`; exceptions pass through once the GIL is held again.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace quarrin::bind {

template <class Fn>
auto without_gil(Fn&& fn) {
  pybind11::gil_scoped_release release;
  return std::forward<Fn>(fn)();
}

}  // namespace quarrin::bind
