// A thread's blocks of thread-local data, made before they are needed.
//
// The core, each binding module and the C++ runtime are loaded after the
// process started, so glibc allocates a thread's block of each one's
// thread-local data on the thread's first use of it, with malloc. When that
// allocation fails, glibc ends the whole process ("cannot allocate memory
// for thread-local data") and no caller can catch it. Touching every block
// at a moment when memory is there (a module's import, a worker's start)
// takes that first use out of the later calls of the same thread.
#pragma once

namespace quarrin::thread_data {

// Makes the calling thread's blocks of the core and of the C++ runtime
// (exception state, call_once state) exist.
void touch();

}  // namespace quarrin::thread_data
