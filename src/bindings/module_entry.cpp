// Compiled into every extension module the package installs, binding or
// program: quarrin_add_module adds it to each module's sources, so a module
// cannot be built without it.
//
// The loader runs the constructor below when it maps the module, before the
// host calls the module's init function and before any code of the module
// runs. It records the module's code as the engine's and installs the
// thread-end hook (common/thread_end.h), so a thread the finalizing host
// ends with this module's code on its stack is parked, whichever module a
// process loads first and whether its init function reaches the kit's
// registration or not.
#include "bindings/support/gil.h"

namespace {

[[gnu::constructor]] void quarrin_module_mapped() noexcept {
  // This function's address lies in this module's own code: the entry is
  // compiled into each module with internal linkage.
  quarrin::bind::register_module_code(reinterpret_cast<const void*>(&quarrin_module_mapped));
}

}  // namespace
