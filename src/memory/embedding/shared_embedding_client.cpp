#include "memory/embedding/shared_embedding_client.h"

#include <chrono>
#include <mutex>

#include "common/lazy_value.h"
#include "common/output.h"
#include "memory/embedding/process_slot.h"

namespace quarrin::embedding {
namespace {

ProcessSlot<RemoteEmbeddingClient>& slot() {
  static constinit LazyValue<ProcessSlot<RemoteEmbeddingClient>> the_slot;  // never destroyed: used until exit
  return the_slot.get([] { return ProcessSlot<RemoteEmbeddingClient>(); });
}

}  // namespace

ClientSlotLock& embedding_client_lock() { return slot().lock(); }

std::shared_ptr<RemoteEmbeddingClient> get_embedding_client(const std::optional<std::string>& cache_path) {
  std::vector<std::string> lines;
  std::shared_ptr<RemoteEmbeddingClient> client = slot().get_or_make([&] {
    ClientOptions options;
    options.cache_path = cache_path;
    return std::make_shared<RemoteEmbeddingClient>(options, &lines);
  });
  // Printed once the slot's lock is free: printing may wait for the host's
  // interpreter lock, whose holder may be waiting for this lock.
  for (const std::string& line : lines) print_err(line);
  return client;
}

std::shared_ptr<RemoteEmbeddingClient> current_embedding_client() { return slot().current(); }

void reset_embedding_client() { slot().reset(); }

VectorPtr get_embedding(std::string_view text, const std::shared_ptr<RemoteEmbeddingClient>& client) {
  return (client ? client : get_embedding_client())->embed(text);
}

std::vector<VectorPtr> get_embeddings(const std::vector<std::string>& texts,
                                      const std::shared_ptr<RemoteEmbeddingClient>& client) {
  return (client ? client : get_embedding_client())->embed_batch(texts);
}

}  // namespace quarrin::embedding
