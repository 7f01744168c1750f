// The parts of the quarrin_mcp.nimbrel.ostrel module and the argument
// conversions they share. Binding code only: conversion, checks, GIL guards.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/py_json.h"
#include "common/json_value.h"

namespace quarrin::bind::ostrel {

namespace py = pybind11;

void init_records(py::module_& m);  // ObjectType, MemoryBlob, TreeEntry, CognitiveTree, MemoryCommit
void init_store(py::module_& m);    // Ostrel
void init_dag(py::module_& m);      // MemoryDAG, NothingToCommitError

// A dict of JSON values.
inline json::Value dict_value(py::handle value, const char* name) {
  arg_dict(value, name);
  return from_python(value, /*text_fallback=*/false);
}

// A dict of JSON values, or None for an empty map.
inline json::Value opt_dict_value(py::handle value, const char* name) {
  if (!arg_opt_dict(value, name)) return json::Value::object();
  return from_python(value, /*text_fallback=*/false);
}

// The memory fields that MemoryDAG.add and the MemoryBlob constructor take
// alike, checked and converted in one order into `out` (a MemoryFields or a
// MemoryBlob).
template <class Fields>
void memory_fields(Fields& out, py::handle memory_type, py::handle importance, py::handle tags,
                   py::handle keywords, py::handle persons, py::handle metadata) {
  out.memory_type = arg_str(memory_type, "memory_type");
  out.importance = arg_float(importance, "importance");
  out.tags = arg_opt_str_list(tags, "tags");
  out.keywords = arg_opt_str_list(keywords, "keywords");
  out.persons = arg_opt_str_list(persons, "persons");
  out.metadata = opt_dict_value(metadata, "metadata");
}

// An optional native value as the object or None.
template <class T>
py::object or_none(std::optional<T>&& value) {
  if (!value) return py::none();
  return py::cast(std::move(*value));
}

inline py::object json_or_none(const std::optional<json::Value>& value) {
  if (!value) return py::none();
  return to_python(*value);
}

}  // namespace quarrin::bind::ostrel
