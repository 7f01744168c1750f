// acquire(blocking=True, timeout=-1) of a lock bound as one of the host's
// locks: the host's checks of the arguments, then the wait without the
// interpreter lock, in short slices between which signals are handled, so
// Ctrl-C interrupts it as it does the host's wait.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"

namespace quarrin::bind {

// `Lock` has try_lock() and try_lock_for_seconds(seconds), which marks its
// own waits (host_exit::marked_wait): the rest of it (a process lock's file
// opened) is a core call's work, which the end waits for. Throws ValueError or
// OverflowError with the host's messages, what a signal handler raises.
template <class Lock>
bool acquire_as_host(Lock& lock, pybind11::object blocking, pybind11::object timeout) {
  constexpr double kTimeoutMax = 9223372036.0;  // threading.TIMEOUT_MAX
  constexpr double kSlice = 0.05;
  const bool wait = arg_truth(blocking);
  const double seconds = arg_float(timeout, "timeout");
  if (std::isnan(seconds)) throw pybind11::value_error("Invalid value NaN (not a number)");
  if (!wait && seconds != -1) throw pybind11::value_error("can't specify a timeout for a non-blocking call");
  if (seconds < 0 && seconds != -1) throw pybind11::value_error("timeout value must be positive");
  if (seconds > kTimeoutMax) raise_host_error(PyExc_OverflowError, "timeout value is too large");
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
    if (without_gil([&] { return lock.try_lock_for_seconds(left); })) return true;
    if (PyErr_CheckSignals() < 0) throw pybind11::error_already_set();
  }
}

}  // namespace quarrin::bind
