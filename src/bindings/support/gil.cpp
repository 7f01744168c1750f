#include "bindings/support/gil.h"

#include <chrono>
#include <cstdlib>

#include "common/int_digit_limit.h"
#include "common/locale_text.h"
#include "common/thread_end.h"

namespace quarrin::bind {

namespace {

bool host_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() || !Py_IsInitialized();
#else
  return _Py_IsFinalizing() || !Py_IsInitialized();
#endif
}

// How long the host's exit waits for host calls other threads had begun:
// a line being written, a path being converted, a tree being read take
// milliseconds once the exiting thread lets the GIL go.
constexpr std::chrono::seconds kHostCallsAtExit{5};

// How long the process's exit waits, once the host finalized, for the core
// calls other threads are still in: a call waiting on a slow embedding
// service may take longer, and a thread sleeping through the exit's last
// steps is harmless; one computing through them is not.
constexpr std::chrono::seconds kCoreCallsAtExit{10};

bool finalizing_now() { return host_finalizing(); }

void at_host_end() { host_exit::wait_core_calls(kCoreCallsAtExit); }

// The engine's exit handler, kept for the process's life so that it can be
// registered again.
PyObject* g_exit_handler = nullptr;

// The host's exit handlers ran (the engine's among them), yet the host
// carries on: a program ran atexit._run_exitfuncs() itself, which also
// clears the handlers. Host calls are taken again, and the engine's handler
// is registered again for the real exit. While the handlers run, or once
// the host finalizes, nothing changes. REQUIRES: the GIL held.
void end_exit_if_over() {
  if (!host_exit::exit_begun() || host_finalizing() || g_exit_handler == nullptr) return;
  try {
    py::object atexit = host_import("atexit");
    if (atexit.attr("_ncallbacks")().cast<long>() != 0) return;
    host_exit::end_exit();
    atexit.attr("register")(py::handle(g_exit_handler));
  } catch (py::error_already_set&) {  // the exit stays as it was
  } catch (const py::cast_error&) {
  }
}

}  // namespace

pybind11::object host_import(const char* name) {
  return host_object([&] { return PyImport_ImportModule(name); });
}

void pass_host_settings() {
  end_exit_if_over();
  // The host's locale, for the texts the core words by it (os.strerror):
  // read here, with the GIL held, because the host changes it holding the
  // GIL and the core's threads cannot read it safely themselves.
  locale_text::capture_global_locale();
  // The host's own function, looked up once and kept for the process (it
  // answers the limit in force, whatever later rebinds the name in sys).
  static PyObject* const get = [] {
    PyObject* found = PySys_GetObject("get_int_max_str_digits");  // borrowed; null without an error
    Py_XINCREF(found);
    return found;
  }();
  if (get == nullptr) return;
  PyObject* value = PyObject_CallNoArgs(get);
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  const long long digits = PyLong_AsLongLong(value);
  Py_DECREF(value);
  if (digits == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return;
  }
  int_digits::set_limit(digits);
}

void register_module_code(const void* address) noexcept {
  // The module's code and, with the hook's own, the core's: a thread the
  // finalizing host ends with either on its stack is parked.
  (void)host_exit::record_engine_code(address);
  const char* trace = std::getenv("QUARRIN_TRACE_END");
  (void)host_exit::install_thread_end_hook(reinterpret_cast<const void*>(&PyThread_exit_thread), &finalizing_now,
                                           trace != nullptr && *trace != '\0');
}

void register_host_exit() {
  if (!host_exit::claim_exit_handler()) return;
  // The host runs its exit handlers before it finalizes, on the thread that
  // finalizes it, most recently registered first.
  py::cpp_function handler([] { wait_without_gil([] { host_exit::begin_exit(kHostCallsAtExit); }); });
  py::module_::import("atexit").attr("register")(handler);
  g_exit_handler = handler.release().ptr();  // kept for the process's life
  // The host's last step before the process's exit: no thread can enter a
  // core call any more (that takes the GIL), and the threads still in one
  // are waited for before the exit destroys what they use.
  // (Where the host's table of them is full, the exit goes on unwaited.)
  (void)Py_AtExit(&at_host_end);
}

namespace gil_detail {

namespace {

void restore_kept_signal() noexcept {
  host_exit::KeptSignal& kept = host_exit::kept_signal();
  PyErr_Restore(static_cast<PyObject*>(kept.type), static_cast<PyObject*>(kept.value),
                static_cast<PyObject*>(kept.traceback));
  kept = host_exit::KeptSignal();
}

// Run by the host on its main thread at its next step: the signal's
// exception kept there by host code run outside any core call (a binding
// printing while it holds the GIL), raised where the caller is.
int raise_kept_pending(void*) noexcept {
  if (!host_exit::kept_signal().kept) return 0;
  restore_kept_signal();
  return -1;
}

}  // namespace

void keep_host_signal() noexcept {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  host_exit::KeptSignal& kept = host_exit::kept_signal();
  if (kept.kept || type == nullptr) {
    // The first signal's exception stands, as the host would have ended
    // the call at the first.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return;
  }
  kept = host_exit::KeptSignal{type, value, traceback, true};
  // Inside a core call the call's return raises it (released()); outside
  // one, the binding returns to the host without passing through the kit,
  // so the host raises it at its next step on its main thread, the only
  // one its signal handlers run on. (Kept on another thread, it is raised
  // at the end of that thread's next core call.)
  if (!host_exit::in_core_call()) (void)Py_AddPendingCall(&raise_kept_pending, nullptr);
}

void raise_kept_signal() {
  if (!host_exit::kept_signal().kept) return;
  restore_kept_signal();
  throw py::error_already_set();
}

bool signal_kept() noexcept { return host_exit::kept_signal().kept; }

QUARRIN_CATCHES_FORCED_UNWIND void restore(PyThreadState* state) noexcept {
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    // The finalizing host ends this thread (3.11-3.13 by pthread_exit):
    // the frames above hold host objects and belong to a call that cannot
    // finish, so none of them is unwound.
    host_exit::park();
  }
}

QUARRIN_CATCHES_FORCED_UNWIND bool abandoned(const std::exception_ptr& failure) noexcept {
  if (!host_exit::host_calls_refused() || host_exit::in_host_call()) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const host_exit::HostExiting&) {
    return true;
  } catch (abi::__forced_unwind&) {
    // Never kept (run_keeping parks the thread instead); were it, the
    // thread is being ended and parks as there.
    host_exit::park();
  } catch (...) {  // any other failure is the call's own
  }
  return false;
}

void raise_abandoned() {
  PyErr_SetString(PyExc_SystemExit, "the host is exiting");
  throw py::error_already_set();
}

QUARRIN_CATCHES_FORCED_UNWIND bool ensure(PyGILState_STATE& state) noexcept {
  if (!host_exit::begin_host_call()) return false;
  // A thread the host has no state for (an engine thread) would have one
  // made: not while the host finalizes, where it would only be ended, nor
  // once the host is gone.
  if (host_finalizing() && PyGILState_GetThisThreadState() == nullptr) {
    host_exit::end_host_call();
    return false;
  }
  try {
    state = PyGILState_Ensure();
  } catch (abi::__forced_unwind&) {
    host_exit::park();  // as in restore()
  }
  return true;
}

void release(PyGILState_STATE state) noexcept {
  PyGILState_Release(state);
  host_exit::end_host_call();
}

}  // namespace gil_detail

}  // namespace quarrin::bind
