// Parks a thread that the finalizing host ends while the engine's code is
// on its stack.
//
// CPython 3.11-3.13 end a thread that asks for the interpreter's lock once
// the interpreter finalizes by pthread_exit(): a forced unwind through every
// frame of the thread. An engine frame on that stack (a binding calling host
// code, a destructor releasing a host object whose __del__ lets the lock
// go, a core call logging a line) would release host objects without the
// lock, or unlock what the exiting thread still needs. Guarding each place
// that can run host code cannot cover them all: any Py_DECREF may run host
// code.
//
// So the interpreter's own call of pthread_exit (the relocation of the
// loaded object that defines its thread-exit function: libpython, or the
// executable of a statically linked interpreter) is pointed at the engine's
// function. That function walks the thread's stack; if a frame lies in the
// engine's code it parks the thread (host_exit::park(), as CPython 3.14
// parks every such thread), else it ends the thread as the host asked.
// Threads that never entered the engine end as before. Where the relocation
// cannot be found (an interpreter linked with its C library statically, an
// architecture not handled below), nothing is installed and the bindings'
// own guards (bindings/support/gil.h) are all there is.
//
// Everything the end needs is recorded as each extension module is mapped,
// before any of its code runs (bindings/module_entry.cpp, which every module
// is built with): the engine's code ranges, the check that the host is
// finalizing. The hook allocates nothing and looks nothing up by name.
//
// Thread safety: every function may be called from any thread.
#pragma once

namespace quarrin::host_exit {

// Records the executable segments of the loaded object that holds `address`
// (the core library, an extension module) as the engine's code. Idempotent per
// object. False when no loaded object holds it or the table is full.
bool record_engine_code(const void* address) noexcept;

// Points the pthread_exit relocations of the loaded object that holds
// `host_exit_function` (the host's thread-exit function) at the engine's
// hook, once per process. `finalizing` answers whether the host is
// finalizing: only then does the hook park a thread (a thread the host
// ends for another reason ends). `trace`: the hook writes a line to the
// standard error for each thread it parks (for tests; set from the
// environment at import). True when installed now or before.
bool install_thread_end_hook(const void* host_exit_function, bool (*finalizing)(), bool trace) noexcept;

// Whether the hook is installed in this process.
bool thread_end_hook_installed() noexcept;

}  // namespace quarrin::host_exit
