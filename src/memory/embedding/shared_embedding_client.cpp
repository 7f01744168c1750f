#include "memory/embedding/shared_embedding_client.h"

#include <atomic>
#include <mutex>

#include "common/output.h"

namespace quarrin::embedding {
namespace {

// Defined here, in the core library, so every module of the process sees the
// same slot.
std::atomic<std::shared_ptr<RemoteEmbeddingClient>> g_client;
std::mutex g_client_mu;

}  // namespace

std::shared_ptr<RemoteEmbeddingClient> get_embedding_client(const std::optional<std::string>& cache_path) {
  if (std::shared_ptr<RemoteEmbeddingClient> client = g_client.load()) return client;
  std::shared_ptr<RemoteEmbeddingClient> client;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(g_client_mu);
    client = g_client.load();
    if (client) return client;
    ClientOptions options;
    options.cache_path = cache_path;
    client = std::make_shared<RemoteEmbeddingClient>(options, &lines);
    g_client.store(client);
  }
  // Printed once the slot's mutex is free: printing may wait for the host's
  // interpreter lock, whose holder may be waiting for this mutex.
  for (const std::string& line : lines) print_err(line);
  return client;
}

std::shared_ptr<RemoteEmbeddingClient> current_embedding_client() { return g_client.load(); }

void reset_embedding_client() {
  std::lock_guard lock(g_client_mu);
  g_client.store(nullptr);
}

VectorPtr get_embedding(std::string_view text, const std::shared_ptr<RemoteEmbeddingClient>& client) {
  return (client ? client : get_embedding_client())->embed(text);
}

std::vector<VectorPtr> get_embeddings(const std::vector<std::string>& texts,
                                      const std::shared_ptr<RemoteEmbeddingClient>& client) {
  return (client ? client : get_embedding_client())->embed_batch(texts);
}

}  // namespace quarrin::embedding
