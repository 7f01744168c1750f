// The kit's only ways to let the GIL go and take it back.
//
// without_gil: convert every Python argument first, then run the core call
// through it. No Python object may be touched inside `fn`; exceptions pass
// through once the GIL is held again. Before it lets the GIL go it passes
// the host's settings that the core applies as the host would (the limit on
// an int's digits, the locale its OS error texts follow) to the core.
//
// with_gil: runs host code from a thread that may not hold the GIL (a core
// call that let it go, or an engine thread): printing a line, converting a
// path by the host's codec, reading the host's syntax tree.
//
// Both cope with a host that exits while they run (common/host_exit.h):
// taking the GIL back never unwinds the thread (a thread the finalizing
// interpreter would end is parked, and nothing is released without the
// GIL), and with_gil refuses to start host code on a thread other than the
// exiting one once the host's exit handlers run, so no thread parks in the
// middle of a call, holding engine locks. A call so refused is abandoned
// and returns to its caller, as the host's other threads still run its code
// until it finalizes, with SystemExit ("the host is exiting"): it ends the
// thread, quietly as the host's threading ends a thread by SystemExit, also
// one that retries what fails, and a worker that an atexit handler stops
// and joins ends, so the join returns. The GIL is never taken in a
// destructor nor inside a catch-all: a forced unwind would meet either.
#pragma once

#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <atomic>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/host_exit.h"

// On a function that catches abi::__forced_unwind: the unwind's exception
// object is not a C++ one, so the handler's reference binds to no object,
// which the undefined-behaviour sanitizer's null check would report.
#define QUARRIN_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))

namespace quarrin::bind {

// Passes the host's current limit on int digits (sys.get_int_max_str_digits)
// to the core (common/int_digit_limit.h), and its current locale
// (common/locale_text.h). REQUIRES: the GIL held, no Python
// error set. Never raises: without the function the core keeps what it had.
void pass_host_settings();

// Registers the host's exit handler (host_exit::begin_exit) once per
// process. REQUIRES: the GIL held. Raises what registering raises.
void register_host_exit();

// Records the code of the loaded object holding `address` (an extension
// module) as the engine's and installs the thread-end hook, once per
// process (common/thread_end.h). Run by every module as the loader maps it
// (bindings/module_entry.cpp), before its init function: needs no GIL and
// calls no host code.
void register_module_code(const void* address) noexcept;

namespace gil_detail {

// Takes back the GIL this thread let go with PyEval_SaveThread(). Returns
// only with the GIL held: a thread the finalizing host would end is parked.
void restore(PyThreadState* state) noexcept;

// PyGILState_Ensure() for a host call: false (no GIL taken) where the host
// is exiting and this is not the thread that ends it. A thread the
// finalizing host ends while it waits is parked.
bool ensure(PyGILState_STATE& state) noexcept;
// Gives the GIL back after ensure() and ends the host call.
void release(PyGILState_STATE state) noexcept;

// A host signal's exception (a BaseException that is not an Exception:
// KeyboardInterrupt, the SystemExit of a SIGTERM handler) raised in host
// code that the engine may not let fail the call (a printed line): kept
// for this thread and raised when its call returns to the host, so the
// caller meets it as it would after a pure-Python call. REQUIRES: the GIL
// held and the exception set as the host's error; takes it.
void keep_host_signal() noexcept;

// Raises, as the host's error, the signal's exception kept on this thread
// (keep_host_signal), if any. REQUIRES: the GIL held.
void raise_kept_signal();

// Whether this thread keeps a signal's exception. No GIL needed.
bool signal_kept() noexcept;

// Whether `failure` is the host's exit refusing this thread a host call
// (host_exit::HostExiting) in a call it made itself, not in host code that
// called the engine again (that code gets the failure back and ends).
bool abandoned(const std::exception_ptr& failure) noexcept;

// Raises, as the host's error, the SystemExit ("the host is exiting") that
// ends a thread whose call the host's exit abandoned. REQUIRES: the GIL held.
[[noreturn]] void raise_abandoned();

// Runs fn, keeping what it throws. A forced unwind is never kept: the
// thread is being ended and must not go on.
template <class Result, class Fn>
QUARRIN_CATCHES_FORCED_UNWIND void run_keeping(std::optional<Result>& result, std::exception_ptr& failure, Fn&& fn) noexcept {
  try {
    result.emplace(std::forward<Fn>(fn)());
  } catch (abi::__forced_unwind&) {
    host_exit::park();
  } catch (...) {
    failure = std::current_exception();
  }
}

template <class Fn>
QUARRIN_CATCHES_FORCED_UNWIND void run_keeping(std::exception_ptr& failure, Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
  } catch (abi::__forced_unwind&) {
    host_exit::park();
  } catch (...) {
    failure = std::current_exception();
  }
}

// Runs fn with the GIL let go, without passing the host's settings: for a
// wait, not a core call.
template <class Fn>
auto released(Fn&& fn) {
  using Result = decltype(std::forward<Fn>(fn)());
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    // Counted before the GIL goes: the end's wait, which runs once the host
    // finalized, never misses a call whose thread already let it go.
    host_exit::enter_core();
    PyThreadState* state = PyEval_SaveThread();
    run_keeping(failure, std::forward<Fn>(fn));
    host_exit::leave_core();
    restore(state);
    if (signal_kept()) raise_kept_signal();
    if (failure && abandoned(failure)) raise_abandoned();
    if (failure) std::rethrow_exception(failure);
  } else {
    static_assert(!std::is_reference_v<Result>, "a core call answers a value");
    std::optional<Result> result;
    host_exit::enter_core();  // as above
    PyThreadState* state = PyEval_SaveThread();
    run_keeping(result, failure, std::forward<Fn>(fn));
    host_exit::leave_core();
    restore(state);
    // The signal's exception wins over the call's answer or failure, as it
    // would have ended a pure-Python call before either.
    if (signal_kept()) raise_kept_signal();
    if (failure && abandoned(failure)) raise_abandoned();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace gil_detail

template <class Fn>
auto without_gil(Fn&& fn) {
  pass_host_settings();
  return gil_detail::released(std::forward<Fn>(fn));
}

// Lets the GIL go only for a wait (a lock another thread may hold while it
// needs the GIL): the host's settings are not passed.
template <class Fn>
auto wait_without_gil(Fn&& fn) {
  // A wait, not a computation: the process's end does not wait for it.
  return gil_detail::released([&]() -> decltype(auto) { return host_exit::marked_wait(fn); });
}

// Runs fn holding the GIL. Throws host_exit::HostExiting without running
// it where the host is exiting and this is not the thread that ends it.
template <class Fn>
auto with_gil(Fn&& fn) {
  using Result = decltype(std::forward<Fn>(fn)());
  PyGILState_STATE state;
  if (!gil_detail::ensure(state)) throw host_exit::HostExiting();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Result>) {
    gil_detail::run_keeping(failure, std::forward<Fn>(fn));
    gil_detail::release(state);
    if (failure) std::rethrow_exception(failure);
  } else {
    static_assert(!std::is_reference_v<Result>, "host code answers a value");
    std::optional<Result> result;
    gil_detail::run_keeping(result, failure, std::forward<Fn>(fn));
    gil_detail::release(state);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// Runs host code that the engine's frames reach holding the GIL: an
// argument's conversion (__fspath__, __index__, __int__, __trunc__, __bool__,
// __str__, a sequence's __iter__), and what a with_gil body calls (a
// stream's write, ast.parse, an import, the host's codec), the one pattern
// for all of them. The host's code may let the GIL go, as any Python code may when
// other threads want it; a thread that the finalizing host then ends is
// parked here, before the unwind reaches any frame that holds a host object
// (pybind11's argument casters, a bound method being called), which would
// release it without the GIL. `fn` calls the host's C API only and holds
// no C++ object with a destructor: nothing between the host and here is
// unwound.
template <class Fn>
QUARRIN_CATCHES_FORCED_UNWIND auto host_code(Fn&& fn) -> decltype(std::forward<Fn>(fn)()) {
  try {
    return std::forward<Fn>(fn)();
  } catch (abi::__forced_unwind&) {
    host_exit::park();
  }
}

// host_code for host code that answers a new reference (or null with the
// host's error set): the object, or that error raised.
template <class Fn>
pybind11::object host_object(Fn&& fn) {
  PyObject* made = host_code(std::forward<Fn>(fn));
  if (made == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(made);
}

// Imports module `name` for the engine's own use. The import is host code
// (reading the module's files lets the GIL go), run as host_code runs it.
// REQUIRES: the GIL held. Raises what the import raises.
pybind11::object host_import(const char* name);

// What the engine makes once from host objects (a module and names looked
// up in it) and keeps in `slot` for the life of the process: never
// destroyed, as the host may be gone when the process exits. The GIL is
// held throughout and let go only inside `make`'s own host code (an import
// through host_import), so a with_gil body that needs it stays whole at
// the host's end. That import may let another thread make it too: the
// first kept wins, and the other is deleted (`T` owns only counted
// references it never gives back, which a delete leaks, as a one-time
// race may). A failed `make` keeps nothing; the next call tries again.
// REQUIRES: the GIL held. `make` answers a T* it made with new.
template <class T, class Make>
T& made_once(std::atomic<T*>& slot, Make&& make) {
  if (T* kept = slot.load(std::memory_order_acquire)) return *kept;
  T* made = std::forward<Make>(make)();
  T* kept = nullptr;
  if (slot.compare_exchange_strong(kept, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *kept;
}

// with_gil for what may be dropped (a printed line): false, with nothing
// run, where the host no longer takes host code from this thread.
template <class Fn>
bool try_with_gil(Fn&& fn) {
  PyGILState_STATE state;
  if (!gil_detail::ensure(state)) return false;
  std::exception_ptr failure;
  gil_detail::run_keeping(failure, std::forward<Fn>(fn));
  gil_detail::release(state);
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace quarrin::bind
