// Views of a Python list of memory maps, as the memory rankers read them:
// the fields they rank on are taken in place, the GIL can be released while
// they rank, and only the hits are copied back into new maps.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "memory/vesker/local_vesker.h"
#include "memory/vesker/memory_view.h"

namespace quarrin::bind {

namespace py = pybind11;

// The views the rankers read of a list of memory maps, with a reference to
// every text they point into, so the views stay valid while the GIL is
// released; `memories` is a snapshot of the list the hits index.
struct __attribute__((visibility("hidden"))) PyMemoryViews {
  vesker::MemoryViews views;
  py::tuple memories;
  std::vector<py::object> keep;
};

// The text a memory map is ranked and embedded by: its
// "lossless_restatement" when that is truthy, else its "content"; a borrowed
// value, null when neither is there.
PyObject* chosen_text(PyObject* memory);

// Reads "id" (with `ids`), the chosen text, and with `keyword_fields` the
// keyword ranker's fields of each map.
// Raises TypeError for a list that is not a list or holds something other
// than a dict, and for fields of the wrong type.
PyMemoryViews memory_views(py::handle memories, bool ids, bool keyword_fields);

// A new dict of memories[index], with `key` set to `score` (an existing key
// keeps its place, a new one goes at the end).
py::dict scored_copy(const PyMemoryViews& views, size_t index, const char* key, double score);

// A new dict of the hybrid hit's memory with "hybrid_score" (as
// `hybrid_score`), "semantic_score" and "keyword_score": the copy is made
// from the candidate record, whose own score key keeps its place, and the
// three keys are then set in that order.
py::dict hybrid_copy(const PyMemoryViews& views, const vesker::HybridHit& hit, double hybrid_score);

}  // namespace quarrin::bind
