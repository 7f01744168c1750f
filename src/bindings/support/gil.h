// The one way bindings release the GIL: convert every Python argument first,
// then run the core call through without_gil. No Python object may be
// touched inside `fn`; exceptions pass through once the GIL is held again.
//
// Before it lets the GIL go, without_gil passes the host's settings that the
// core applies as the host would (the limit on an int's digits, the locale
// its OS error texts follow) to the core.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace quarrin::bind {

// Passes the host's current limit on int digits (sys.get_int_max_str_digits)
// to the core (common/int_digit_limit.h), and its current locale
// (common/locale_text.h). REQUIRES: the GIL held, no Python
// error set. Never raises: without the function the core keeps what it had.
void pass_host_settings();

template <class Fn>
auto without_gil(Fn&& fn) {
  pass_host_settings();
  pybind11::gil_scoped_release release;
  return std::forward<Fn>(fn)();
}

}  // namespace quarrin::bind
