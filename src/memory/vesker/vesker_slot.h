// The process-wide memory vector store: one LocalVesker per process, shared
// by every module (the slot lives in the core library), created by the first
// caller with that caller's root.
//
// Thread safety: every function may be called from any thread. The slot's
// lock is held only while the store is created (after a first look without
// it finds none, it looks again under it) and while reset_vesker empties the
// slot. The shared embedding client is made before the lock is taken, so
// its start-up lines are never printed under it.
#pragma once

#include <memory>
#include <string_view>

#include "memory/embedding/shared_embedding_client.h"
#include "memory/vesker/local_vesker.h"

namespace quarrin::vesker {

// The slot's lock: a plain (not re-entrant) lock that the host can also
// take and release, of the same kind as the embedding client's slot lock.
embedding::ClientSlotLock& vesker_lock();

// The process-wide store; created with `root_path` when the slot is empty.
// In a forked child that refuses the store in the slot (process_slot.h), a
// new one over that store's root, with its client and auto_embed, takes its
// place. Throws what the LocalVesker constructor throws (the slot stays as
// it was).
std::shared_ptr<LocalVesker> get_vesker(std::string_view root_path = LocalVesker::kDefaultRoot);

// The store to use in this process in place of `store`: `store` itself
// (null included) unless this forked child refuses it; then the slot's
// store when `store` is or was the slot's, else a new store made like it.
// Throws what get_vesker and the LocalVesker constructor throw.
std::shared_ptr<LocalVesker> usable_vesker(const std::shared_ptr<LocalVesker>& store);

// The store in the slot, or null; never creates one.
std::shared_ptr<LocalVesker> current_vesker();

// Empties the slot. Holders keep their store; the shared client stays.
void reset_vesker();

}  // namespace quarrin::vesker
