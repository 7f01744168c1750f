// The process-wide embedding client: one RemoteEmbeddingClient per process,
// shared by every module (its slot lives in the core library), created by the
// first caller with that caller's cache folder.
//
// Thread safety: every function may be called from any thread. The slot's
// lock is held across the construction of the client (reading the
// environment and the cache file); its start-up lines are printed after the
// lock is released, so a caller holding the host's interpreter lock cannot
// deadlock with a constructing thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_annotations.h"
#include "memory/embedding/client_slot_lock.h"
#include "memory/embedding/embedding_client.h"

namespace quarrin::embedding {

// The one slot lock of the process, taken by get_embedding_client (while the
// slot is empty) and reset_embedding_client.
ClientSlotLock& embedding_client_lock();

// The process-wide client, created with `cache_path` as its only option when
// the slot is empty; a later cache_path is ignored. An empty cache_path means
// no cache folder. Throws what the constructor throws (the slot stays empty).
std::shared_ptr<RemoteEmbeddingClient> get_embedding_client(const std::optional<std::string>& cache_path = {});

// The client in the slot, or null; never creates one.
std::shared_ptr<RemoteEmbeddingClient> current_embedding_client();

// Empties the slot. Holders keep their client; nothing is saved.
void reset_embedding_client();

// embed() / embed_batch() with the default worker count on `client`, or on
// the process-wide client when `client` is null.
VectorPtr get_embedding(std::string_view text, const std::shared_ptr<RemoteEmbeddingClient>& client = nullptr);
std::vector<VectorPtr> get_embeddings(const std::vector<std::string>& texts,
                                      const std::shared_ptr<RemoteEmbeddingClient>& client = nullptr);

}  // namespace quarrin::embedding
