// The parts of the quarrin_mcp.nimbrel.dravik module and what they share.
// Binding code only: conversion, checks, GIL guards.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"
#include "common/json_value.h"
#include "memory/dravik/local_dravik.h"

namespace quarrin::bind::dravik {

namespace py = pybind11;
using quarrin::dravik::LocalDravik;

// One LocalDravik with the Python objects it works with: its MemoryDAG (an
// ostrel object the store uses by reference) and the process-wide stores the
// accessors obtained. The core goes before the DAG it refers to. Hidden like
// pybind11's own types, which it holds: it never leaves this module.
struct [[gnu::visibility("hidden")]] DravikHandle {
  py::object dag;
  std::unique_ptr<LocalDravik> core;
  py::object vesker = py::none();
  py::object hurlen = py::none();
};

using DravikClass = bound_class<DravikHandle>;

// The handle of `store` when it is a LocalDravik (its core null until it is
// constructed), else null. For the modules that take a LocalDravik, which
// load the dravik module before they use this.
inline DravikHandle* handle_of(py::handle store) {
  py::handle type = py::detail::get_type_handle(typeid(DravikHandle), false);
  if (!type || !py::isinstance(store, type)) return nullptr;
  return &store.cast<DravikHandle&>();
}

void init_store(DravikClass& cls);    // constructor, attributes, agent files, accessors
void init_records(DravikClass& cls);  // activity log, memories, keyword search
void init_checkpoints(DravikClass& cls);  // checkpoints and the agent's history
void init_documents(DravikClass& cls);
void init_agents(DravikClass& cls);  // agent list, statistics, deletion, export and import

// The `vesker` accessor: the process-wide memory vector store, loaded on
// first need; None when vectors are off or its module cannot be loaded.
py::object vesker_accessor(DravikHandle& handle);
// The `hurlen` accessor: the process-wide memory retriever, loaded on first
// need; None when vectors are off or its module cannot be loaded.
py::object hurlen_accessor(DravikHandle& handle);

// A list or None / a dict or None, with values JSON cannot hold kept as
// their str() text; null for None.
json::Value opt_list(py::handle value, const char* name);
json::Value opt_dict(py::handle value, const char* name);

inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace quarrin::bind::dravik
