// The writer form a binding's `form` argument names.
#pragma once

#include <string>

#include "common/json_writer.h"

namespace quarrin::bind {

// "indented", "line", "canonical" or "canonical_compact" as the writer's
// options; anything else raises ValueError naming the four.
json::DumpOptions dump_form(const std::string& form);

}  // namespace quarrin::bind
