/*
 * Defines init_parity_files, which registers nothing and leaves the module unchanged.
 */
#include "bindings/parity_parts.h"

namespace quarrin::bind {

void init_parity_files(pybind11::module_& m) { (void)m; }

}  // namespace quarrin::bind
