// Tamsel: the agent-facing object of the code-context half. It wires one
// code context store, one code chunk vector store, one code memory builder
// and one code retrieval over them, and one code folder view over the
// store, keeps the object's timing counters, and reaches the host's chunker
// through a ChunkSource. It keeps no agent id and caches nothing itself.
//
// The operations are free functions over a Tamsel, one group per file
// (tamsel_indexing.h, tamsel_search.h, ...), so each group stands alone.
//
// Ownership: Tamsel holds its members by reference. TamselMembers owns a set
// built in order (store, vector store, builder, retrieval, view) and
// destroys them in the reverse order, dependents first; the Python-facing
// layer hands the same objects to Python instead, which keeps each one alive
// for as long as one of its dependents lives.
//
// Errors: the operations answer expected failures as {"status": "error",
// "message"} (status_result.h) and throw what their members throw.
//
// Thread safety: every operation may run on any thread; the members guard
// their own files, the timing counters their own mutex. Lock order: the
// store's lock before the vector store's, never the reverse.
#pragma once

#include <memory>
#include <string_view>

#include "code/brovak/brovak.h"
#include "code/corvane/coding_context_store.h"
#include "code/fennick/fennick.h"
#include "code/quenlo/quenlo.h"
#include "code/tamsel/chunk_source.h"
#include "code/tamsel/perf_tracker.h"
#include "code/vontar/vontar.h"

namespace quarrin::code {

class Tamsel {
 public:
  struct Parts {
    CodingContextStore& store;
    Vontar& vesker;
    Brovak& builder;
    Quenlo& retriever;
    Fennick& plenth;
  };

  // REQUIRES: the parts and the chunk source outlive the object.
  Tamsel(const Parts& parts, ChunkSource& chunker);
  Tamsel(const Tamsel&) = delete;
  Tamsel& operator=(const Tamsel&) = delete;

  CodingContextStore& store() const { return parts_.store; }
  Vontar& vesker() const { return parts_.vesker; }
  Brovak& builder() const { return parts_.builder; }
  Quenlo& retriever() const { return parts_.retriever; }
  Fennick& plenth() const { return parts_.plenth; }
  PerfTracker& perf() const { return perf_; }
  ChunkSource& chunker() const { return chunker_; }

 private:
  Parts parts_;
  ChunkSource& chunker_;
  mutable PerfTracker perf_;
};

// The five members of a Tamsel, built and owned together.
struct TamselMembers {
  // Builds them in order over `root_path`; a failure drops what was built
  // and reaches the caller (OSError, JsonDecodeError from the store's
  // configuration, what the process-wide embedding client throws).
  TamselMembers(std::string_view root_path, Fennick::HistoryProbe probe);
  TamselMembers(const TamselMembers&) = delete;
  TamselMembers& operator=(const TamselMembers&) = delete;
  ~TamselMembers();

  Tamsel::Parts parts() const { return {*store, *vesker, *builder, *retriever, *plenth}; }

  // Declared in building order: destroyed dependents first.
  std::unique_ptr<CodingContextStore> store;
  std::unique_ptr<Vontar> vesker;
  std::unique_ptr<Brovak> builder;
  std::unique_ptr<Quenlo> retriever;
  std::unique_ptr<Fennick> plenth;
};

}  // namespace quarrin::code
