// The parts of the quarrin_mcp.nimbrel.hurlen module, one file each, and the
// conversions between Python maps and the retriever's entries they share.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/support/gil.h"
#include "bindings/support/memory_views.h"
#include "bindings/support/ownership.h"
#include "memory/hurlen/hurlen.h"
#include "memory/hurlen/retrieval_config.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::bind {

namespace py = pybind11;
using HurlenClass = bound_class<hurlen::Hurlen, std::shared_ptr<hurlen::Hurlen>>;

void init_hurlen_config(py::module_& m);     // hurlen_config.cpp
void init_hurlen_retriever(HurlenClass& cls);  // hurlen_retriever.cpp
void init_hurlen_steps(HurlenClass& cls);      // hurlen_steps.cpp
void init_hurlen_slot(py::module_& m);       // hurlen_slot.cpp

// A list of maps the caller handed in (results of an earlier step), as
// entries that point back at the list by position; `list` is a snapshot.
struct __attribute__((visibility("hidden"))) PyEntries {
  py::tuple list;
  std::vector<hurlen::ScoredEntry> entries;
  // The engine form of texts that hold a lone surrogate, which the views
  // of `entries` and of facts_of() point into.
  mutable std::vector<py::object> keep;
};
// Raises TypeError for a list that is not a list or holds something other
// than a dict.
PyEntries entries_of(py::handle results, const char* name);

// The persons and time of each entry, for the symbolic layer; views into
// the entries' own texts. Raises TypeError for "persons" that is not a list
// of str.
// Persons are read only when `with_persons`.
std::vector<hurlen::EntryFacts> facts_of(const PyEntries& entries, bool with_persons);

// The answer as a list of maps: an outside entry is its own map, or a copy
// with its new "hybrid_score"; a ranker hit is a copy of its memory with
// the three scores (as the vector store's hybrid_search makes them).
py::list entries_to_python(const std::vector<hurlen::ScoredEntry>& entries, const PyEntries* outside,
                           const PyMemoryViews* views);

// analysis.get(key) as a list of str; missing, None or empty gives none.
// Raises TypeError for another kind.
std::vector<std::string> analysis_texts(py::handle analysis, const char* key);

// The map of a QueryAnalysis, keys in order, `query` the text as passed in.
py::dict analysis_to_python(const hurlen::QueryAnalysis& analysis, py::handle query);
py::object time_filter_to_python(const std::optional<hurlen::TimeFilter>& filter);

// The `vesker` and `config` arguments: null for None, else the object.
// Raise TypeError for another kind.
std::shared_ptr<vesker::LocalVesker> vesker_arg(py::handle value);
std::shared_ptr<hurlen::RetrievalConfig> config_arg(py::handle value);

// Runs the retriever's stamp reads from a GIL-free section.
hurlen::StampReader python_stamps(const PyMemoryViews& views);

}  // namespace quarrin::bind
