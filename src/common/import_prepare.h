// What the core makes while a module is imported, before any call can run.
//
// A one-time construction that a call reaches without the GIL must not be
// caught half done by a fork on another thread (lazy_value.h). The core's
// own are LazyValues; one-time state inside outside libraries' headers (a
// hash table's shared empty bucket, a function-local static there) cannot
// be, so it is made here instead: the host's os.fork() waits for the import
// lock, so no fork can catch it.
#pragma once

namespace quarrin::import_prepare {

// Runs every preparer registered with on_import(). Called at each module's
// import (the first one does the work; later runs find it done). Throws
// std::bad_alloc when memory runs out (the import fails with MemoryError).
void prepare();

// Registers `prepare`, which prepare() runs from then on. Called from a
// static initialiser of the file whose state it makes; at most eight.
// Returns true, for the initialiser's own variable.
bool on_import(void (*prepare)()) noexcept;

}  // namespace quarrin::import_prepare
