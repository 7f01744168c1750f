// The status-and-message answer of the code context API for a failure the
// operation expects: exactly {"status": "error", "message": message}.
#pragma once

#include <string>

#include "common/json_value.h"

namespace quarrin::code {

json::Value status_error(std::string message);

}  // namespace quarrin::code
