/*
 * Builds the two-key error map that callers such as dependency_graph return instead of throwing.
 */
#include "code/tamsel/status_result.h"

#include <utility>

namespace quarrin::code {

json::Value status_error(std::string message) {
  return json::Value::object({{"status", json::Value("error")}, {"message", json::Value(std::move(message))}});
}

}  // namespace quarrin::code
