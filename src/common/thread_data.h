// A thread's thread-local data, made before it is needed.
//
// The core, each binding module and the C++ runtime are loaded after the
// process started, so glibc allocates a thread's block of each one's
// thread-local data on the thread's first use of it, with malloc; and a
// thread-local object with a destructor registers it with the C library on
// its first use, which allocates too. When either allocation fails, glibc
// ends the whole process ("cannot allocate memory for thread-local data",
// "failed to register TLS destructor") and no caller can catch it. Touching
// all of it at a moment when memory is there (a module's import, a worker's
// start) takes those first uses out of the later calls of the same thread.
// A thread that must never allocate touches none of it at all
// (host_exit::idle_wait).
#pragma once

namespace quarrin::thread_data {

// Makes the calling thread's blocks of the core and of the C++ runtime
// (exception state, call_once state) exist, and runs every preparer
// registered with on_touch().
void touch() noexcept;

// Registers `prepare`, which touch() runs on its thread from then on: it
// makes the thread-local objects with destructors of one file. Called from
// a static initialiser of that file; at most eight. Returns true, for the
// initialiser's own variable.
bool on_touch(void (*prepare)() noexcept) noexcept;

}  // namespace quarrin::thread_data
