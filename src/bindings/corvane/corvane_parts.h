// The parts of the quarrin_mcp.nimbrel_coding.corvane module, one file each.
// Every store operation may block on the store lock or on the disk: each
// runs through without_gil.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "code/corvane/coding_context_store.h"

namespace quarrin::bind {

namespace py = pybind11;
using StoreClass = bound_class<code::CodingContextStore>;

void init_corvane_layout(py::module_& m, StoreClass& cls);     // corvane_layout.cpp
void init_corvane_registry(StoreClass& cls);                   // corvane_registry.cpp
void init_corvane_contexts(StoreClass& cls);                   // corvane_contexts.cpp
void init_corvane_queries(StoreClass& cls);                    // corvane_queries.cpp
void init_corvane_reports(StoreClass& cls);                    // corvane_reports.cpp

}  // namespace quarrin::bind
