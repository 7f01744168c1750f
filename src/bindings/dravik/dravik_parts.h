// The parts of the quarrin_mcp.nimbrel.dravik module and what they share.
// Binding code only: conversion, checks, GIL guards.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "common/json_value.h"
#include "memory/dravik/local_dravik.h"

namespace quarrin::bind::dravik {

namespace py = pybind11;
using quarrin::dravik::LocalDravik;

// One LocalDravik with the Python objects it works with: its MemoryDAG (an
// ostrel object the store uses by reference) and the process-wide stores the
// accessors obtained. The core goes before the DAG it refers to.
struct DravikHandle {
  py::object dag;
  std::unique_ptr<LocalDravik> core;
  py::object vesker = py::none();
  py::object hurlen = py::none();
};

using DravikClass = py::class_<DravikHandle>;

void init_store(DravikClass& cls);    // constructor, attributes, agent files, accessors
void init_records(DravikClass& cls);  // activity log, memories, keyword search

// The `vesker` accessor: the process-wide memory vector store, loaded on
// first need; None when vectors are off or its module cannot be loaded.
py::object vesker_accessor(DravikHandle& handle);
// The `hurlen` accessor: the process-wide memory retriever, loaded on first
// need; None when vectors are off or its module cannot be loaded.
py::object hurlen_accessor(DravikHandle& handle);

template <class F>
auto released(F&& f) {
  py::gil_scoped_release release;
  return std::forward<F>(f)();
}

// A str or None.
inline std::optional<std::string> opt_str(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str or None", value);
  return arg_str(value, name);
}

// A str (None refused).
inline std::string text_arg(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str", value);
  return arg_str(value, name);
}

inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace quarrin::bind::dravik
