// The parts of the quarrin_mcp.nimbrel.vesker module, one file each, and the
// conversions they share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/vesker/local_vesker.h"
#include "memory/vesker/memory_view.h"

namespace quarrin::bind {

namespace py = pybind11;
using VeskerClass = py::class_<vesker::LocalVesker, std::shared_ptr<vesker::LocalVesker>>;

void init_vesker_store(VeskerClass& cls);    // vesker_store.cpp
void init_vesker_rankers(VeskerClass& cls);  // vesker_rankers.cpp
void init_vesker_slot(py::module_& m);       // vesker_slot.cpp

// Runs `fn` with the GIL released: store operations may wait for the root
// lock, the disk or the embedding service.
template <class Fn>
auto without_gil(Fn&& fn) {
  py::gil_scoped_release release;
  return std::forward<Fn>(fn)();
}

// The views the rankers read of a list of memory maps, with a reference to
// every text they point into, so the views stay valid while the GIL is
// released; `memories` is a snapshot of the list the hits index.
struct __attribute__((visibility("hidden"))) PyMemoryViews {
  vesker::MemoryViews views;
  py::tuple memories;
  std::vector<py::object> keep;
};

// Reads "id" (with `ids`), the chosen text, and with `keyword_fields` the
// keyword ranker's fields of each map.
// Raises TypeError for a list that is not a list or holds something other
// than a dict, and for fields of the wrong type.
PyMemoryViews memory_views(py::handle memories, bool ids, bool keyword_fields);

// A new dict of memories[index], with `key` set to `score` (an existing key
// keeps its place, a new one goes at the end).
py::dict scored_copy(const PyMemoryViews& views, size_t index, const char* key, double score);

}  // namespace quarrin::bind
