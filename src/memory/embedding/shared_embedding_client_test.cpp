/*
 * Exercises the process-wide client slot: the first call fixes the client and its cache folder
 * until a reset, also when eight threads race for an empty slot. The slot outlives a single test,
 * so both tests empty it at the start and at the end.
 */
#include "memory/embedding/shared_embedding_client.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarrin::embedding {
namespace {

// No request is made here: only the slot is exercised.
TEST(SharedEmbeddingClient, FirstCallerWinsUntilReset) {
  reset_embedding_client();
  EXPECT_EQ(current_embedding_client(), nullptr);
  auto first = get_embedding_client(std::string("folder-a"));
  auto second = get_embedding_client(std::string("folder-b"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->cache_path(), std::optional<std::string>("folder-a"));
  reset_embedding_client();
  EXPECT_EQ(current_embedding_client(), nullptr);
  // An empty folder name must come out as no cache path, not as an empty one.
  auto third = get_embedding_client(std::string(""));
  EXPECT_NE(third, first);
  EXPECT_EQ(third->cache_path(), std::nullopt);
  reset_embedding_client();
}

TEST(SharedEmbeddingClient, ConcurrentFirstCallsShareOneClient) {
  reset_embedding_client();
  // Sized up front, so each thread writes its own element and needs no lock.
  std::vector<std::shared_ptr<RemoteEmbeddingClient>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = get_embedding_client(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& c : got) EXPECT_EQ(c, got[0]);
  reset_embedding_client();
}

}  // namespace
}  // namespace quarrin::embedding
