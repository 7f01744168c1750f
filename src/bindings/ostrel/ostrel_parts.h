// The parts of the quarrin_mcp.nimbrel.ostrel module and the argument
// conversions they share. Binding code only: conversion, checks, GIL guards.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "common/json_value.h"

namespace quarrin::bind::ostrel {

namespace py = pybind11;

void init_records(py::module_& m);  // ObjectType, MemoryBlob, TreeEntry, CognitiveTree, MemoryCommit
void init_store(py::module_& m);    // Ostrel
void init_dag(py::module_& m);      // MemoryDAG, NothingToCommitError

// Runs `f` with the GIL released; every Python argument must already be
// converted. Exceptions pass through once the GIL is held again.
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

// A list of str.
inline std::vector<std::string> str_list(py::handle value, const char* name) {
  return arg_str_list(value, name);
}

// A list of str, or None for an empty list.
inline std::vector<std::string> opt_str_list(py::handle value, const char* name) {
  if (value.is_none()) return {};
  if (!PyList_Check(value.ptr())) throw_type_error(name, "list or None", value);
  return str_list(value, name);
}

// A dict of JSON values.
inline json::Value dict_value(py::handle value, const char* name) {
  arg_dict(value, name);
  return from_python(value, /*text_fallback=*/false);
}

// A dict of JSON values, or None for an empty map.
inline json::Value opt_dict_value(py::handle value, const char* name) {
  if (value.is_none()) return json::Value::object();
  if (!PyDict_Check(value.ptr())) throw_type_error(name, "dict or None", value);
  return from_python(value, /*text_fallback=*/false);
}

// A bool.
inline bool arg_bool(py::handle value, const char* name) {
  if (!PyBool_Check(value.ptr())) throw_type_error(name, "bool", value);
  return value.ptr() == Py_True;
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
