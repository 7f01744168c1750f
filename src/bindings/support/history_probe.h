// Whether the history module can be loaded: the probe the code folder view
// asks before it opens its memory DAG.
#pragma once

namespace quarrin::bind {

// The engine's own history module first, then a top-level one. Only a
// failure to import (or a module without MemoryDAG, or the engine's DAG
// type unknown to Python) counts as absence; any other error reaches the
// caller. Called by the core without the GIL and without any lock held.
bool history_module_loads();

}  // namespace quarrin::bind
