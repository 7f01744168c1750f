// The parts of the quarrin_mcp.nimbrel.vesker module, one file each.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::bind {

namespace py = pybind11;
using VeskerClass = bound_class<vesker::LocalVesker, std::shared_ptr<vesker::LocalVesker>>;

void init_vesker_store(VeskerClass& cls);    // vesker_store.cpp
void init_vesker_rankers(VeskerClass& cls);  // vesker_rankers.cpp
void init_vesker_slot(py::module_& m);       // vesker_slot.cpp

}  // namespace quarrin::bind
