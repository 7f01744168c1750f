// An embedding client for unit tests that reaches no service: its endpoint
// is a loopback port nothing listens on, so every embedding call fails at
// once, and it keeps no cache file.
#pragma once

#include <memory>

#include "memory/embedding/embedding_client.h"

namespace quarrin::test_support {

inline std::shared_ptr<embedding::RemoteEmbeddingClient> offline_client() {
  embedding::ClientOptions options;
  options.api_url = "http://127.0.0.1:9/embed";
  options.cache_path = "";
  return std::make_shared<embedding::RemoteEmbeddingClient>(options);
}

}  // namespace quarrin::test_support
