// The process-wide retriever: one Hurlen per process, shared by every module
// (the slot lives in the core library), built by the first caller from that
// caller's vector store and settings.
//
// Thread safety: every function may be called from any thread. The slot's
// plain lock is held only while a retriever is built (after a first look
// without it finds none, it looks again under it) and while reset_retriever
// empties the slot. When the default vector store must be made, the shared
// embedding client is made before the lock is taken, so its start-up lines
// are never printed under it. The lock is always taken before the vector
// store's own slot lock, never after.
#pragma once

#include <memory>

#include "memory/hurlen/hurlen.h"
#include "memory/hurlen/retrieval_config.h"
#include "memory/vesker/local_vesker.h"
#include "memory/embedding/shared_embedding_client.h"
#include "memory/vesker/vesker_slot.h"

namespace quarrin::hurlen {

embedding::ClientSlotLock& retriever_lock();

// The process-wide retriever; when the slot is empty, built from `vesker`
// (or the process-wide vector store) and `config` (or the defaults). In a
// forked child that refuses the retriever in the slot (its vector store was
// in use by another thread of the parent at the fork), a new one with the
// same settings over this process's store in place of the refused one
// (vesker::usable_vesker) takes its place.
// Throws what get_vesker throws (the slot stays as it was).
std::shared_ptr<Hurlen> get_retriever(std::shared_ptr<vesker::LocalVesker> vesker,
                                      std::shared_ptr<RetrievalConfig> config);

// The retriever in the slot, or null; never builds one.
std::shared_ptr<Hurlen> current_retriever();

// Empties the slot. Holders keep their retriever.
void reset_retriever();

// The vector store a retriever built without one uses: the process-wide one,
// made under the default root when none exists. Throws what get_vesker throws.
std::shared_ptr<vesker::LocalVesker> default_vesker();

}  // namespace quarrin::hurlen
