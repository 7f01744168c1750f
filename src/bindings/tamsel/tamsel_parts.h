// The parts of the quarrin_mcp.nimbrel_coding.tamsel module, one file per
// group of operations, and the argument and answer rules they share.
//
// Every operation takes its arguments as objects and checks them here before
// anything runs (pybind11 itself refuses a missing, extra, unknown or doubled
// argument with a TypeError): text only where text is asked for, none only
// where the default is none, lists exactly lists, integers through the
// engine's integer check. Store and vector-file work, the embedding batch
// and scoring run without the GIL (run_core); the chunker takes it back to
// parse with the host's `ast`.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "code/tamsel/chunk_source.h"
#include "code/tamsel/tamsel.h"
#include "code/tamsel/tamsel_search.h"
#include "common/json_value.h"

namespace quarrin::bind::tamsel {

namespace py = pybind11;

// The host's chunker: parses Python source with the host's `ast` (holding
// the GIL), everything else by the text chunker. An Exception raised on the
// way becomes a ChunkingFailure with its text; anything else (an
// interruption) is kept for the calling thread and re-raised by run_core.
class [[gnu::visibility("hidden")]] HostChunkSource final : public code::ChunkSource {
 public:
  json::Value chunk(std::string_view content, std::string_view file_path, std::string_view language) override;
  // Raises the error kept by the last ChunkingAbort of this thread.
  [[noreturn]] static void raise_kept();
};

// What a Python Tamsel holds: its members as the Python objects that own
// them, declared in building order so dependents go first, then the core.
struct [[gnu::visibility("hidden")]] TamselBox {
  py::object store;
  py::object vesker;
  py::object builder;
  py::object retriever;
  py::object plenth;
  HostChunkSource chunker;
  std::unique_ptr<code::Tamsel> core;
};

using TamselClass = bound_class<TamselBox>;

// Makes the calling thread's thread-local objects of this module (the kept
// chunking error, whose destructor its first use registers with the C
// library) while memory is there: the importing thread's, at import.
void prepare_thread_data() noexcept;

// ---- The parts (one file each) ----
void init_core(TamselClass& cls);          // tamsel_core.cpp: constructor, members, timing counters
void init_indexing(TamselClass& cls);      // tamsel_indexing.cpp: index_file, reindex_file, _ingest_file
void init_search(TamselClass& cls);        // tamsel_search.cpp: search_codebase
void init_delta(TamselClass& cls);         // tamsel_delta.cpp: delta_update
void init_invalidation(TamselClass& cls);  // tamsel_invalidation.cpp: invalidate_cache
void init_reports(TamselClass& cls);       // tamsel_reports.cpp: reports, listing, removal, token estimate
void init_aliases(TamselClass& cls);       // tamsel_aliases.cpp: create_mem, get_mem, update_mem, delete_mem, list_mems
void init_analysis(TamselClass& cls);      // tamsel_analysis.cpp: summaries, dependency graph, usage analysis, cycle check
void init_views(TamselClass& cls);         // tamsel_views.cpp: folder listing, snapshots and their comparison

// The host form of a search answer: each hit converted once, the groups
// holding the very dicts of "results" (tamsel_search.cpp).
py::dict search_answer(const code::SearchAnswer& answer);

// ---- Argument and answer rules (tamsel_args.cpp) ----
// Text only.
std::string need_text(py::handle value, const char* name);
// Text or None (nullopt).
std::optional<std::string> need_text_or_none(py::handle value, const char* name);
// A list (or subclass) or None, as the JSON value it holds; nullopt for None.
std::optional<json::Value> need_list_or_none(py::handle value, const char* name);
// A list (or subclass) of text, or None.
std::optional<std::vector<std::string>> need_text_list_or_none(py::handle value, const char* name);
// An integer by the engine's integer check (any real number truncated as
// int() does; TypeError for anything else), of any size.
json::Value need_integer(py::handle value, const char* name);
// An integer value as a count: past 64 bits clamped, which cuts a list as
// the host's unbounded int does.
int64_t clamp_count(const json::Value& value);
// The answer rule of the pass-through operations: a dict or None is handed
// on; anything else is a TypeError naming the operation.
py::object map_or_none(py::object answer, const char* operation);

// The core's call without the GIL; an interrupted chunking raises its kept
// error once the GIL is held again.
template <class Fn>
auto run_core(Fn&& fn) {
  try {
    return without_gil(std::forward<Fn>(fn));
  } catch (const code::ChunkingAbort&) {
    HostChunkSource::raise_kept();
  }
}

}  // namespace quarrin::bind::tamsel
