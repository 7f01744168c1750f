// The parts of the quarrin_mcp.nimbrel.zindle module and what they share.
// Binding code only: argument checks, conversions and calls into the storage
// and the folder view, whose errors reach the caller unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/support/ownership.h"
#include "common/json_value.h"
#include "memory/zindle/sessions.h"

namespace quarrin::bind::zindle {

namespace py = pybind11;

// One memory interface: its storage (a LocalDravik), the folder view over
// that storage (a LocalPlenth, which holds it by reference and so goes
// first: members are destroyed in reverse order) and its open sessions.
// Hidden like the pybind11 types it holds: it never leaves this module.
struct [[gnu::visibility("hidden")]] ZindleHandle {
  py::object store;
  py::object fs;
  quarrin::zindle::SessionMap sessions;
};

using ZindleClass = bound_class<ZindleHandle>;

// SessionContext. Call before init_sessions (Zindle._sessions answers them).
void init_session_context(py::module_& m);
// The constructor, members, session operations and get_zindle with its slot.
void init_sessions(py::module_& m, ZindleClass& cls);
// add_memory, search_memory, auto_remember and the context answers and checks.
void init_memories(ZindleClass& cls);
// Listings, summaries, statistics, hints, folder access, export and import.
void init_listings(ZindleClass& cls);

// A text argument, or None (nullopt).
std::optional<std::string> opt_text(py::handle value, const char* name);

// A list of str.
py::list text_list(const std::vector<std::string>& items);

// An answer: "status": "OK" followed by the members of the map answer.
py::dict ok_with(const json::Value& answer);

}  // namespace quarrin::bind::zindle
