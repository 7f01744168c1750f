// The host interpreter's version-dependent behaviours, probed once per
// process when the first module is imported (common/host_profile.h says
// what is probed and why).
#pragma once

namespace quarrin::bind {

// Probes the host and installs its profile in the core the first time a
// module of the process calls it (later calls only return). Raises
// ImportError, as a pybind11 error, when the host's Unicode database is not
// the one the core's tables were generated from: the engine would answer
// differently from the host's str methods and re, so it refuses to load
// rather than differ silently. REQUIRES: the GIL.
void probe_host();

}  // namespace quarrin::bind
