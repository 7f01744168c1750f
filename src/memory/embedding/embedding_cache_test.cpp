#include "memory/embedding/embedding_cache.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace quarrin::embedding {
namespace {

TEST(EmbeddingCache, KeysAreTheDigestPrefix) {
  EXPECT_EQ(EmbeddingCache::key_for("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(EmbeddingCache::key_for(""), "e3b0c44298fc1c14");
}

TEST(EmbeddingCache, SerializesAsCompactHostJson) {
  EmbeddingCache cache;
  cache.put("k2", share(PlainVector({0.1f, -2.5f})));
  cache.put("k1", share(PlainVector({0.0f, 1e-7f, 1e20f})));
  cache.put("k2", share(PlainVector({3.0f})));  // replaced in place
  EXPECT_EQ(cache.serialize(),
            "{\"k2\": [3.0], \"k1\": [0.0, 1.0000000116860974e-07, 1.0000000200408773e+20]}");
  EXPECT_EQ(EmbeddingCache().serialize(), "{}");
  EmbeddingCache odd;
  odd.put("n", share(PlainVector::from_doubles(std::vector<double>{1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0})));
  EXPECT_EQ(odd.serialize(), "{\"n\": [Infinity, -Infinity, NaN]}");
}

TEST(EmbeddingCache, ParsesInFileOrderAndDropsZeroVectors) {
  EmbeddingCache cache = EmbeddingCache::parse(
      R"({"b": [0.6, 0.8], "z": [0, 0.0], "e": [], "a": [1, -2]})");
  ASSERT_EQ(cache.size(), 2u);
  auto it = cache.entries().begin();
  EXPECT_EQ(it->first, "b");
  EXPECT_EQ(it->second->data(), (std::vector<float>{0.6f, 0.8f}));
  ++it;
  EXPECT_EQ(it->first, "a");
  EXPECT_EQ(cache.find("z"), nullptr);
}

TEST(EmbeddingCache, RefusesFilesOfAnotherShape) {
  EXPECT_THROW(EmbeddingCache::parse("[1]"), TypeError);
  EXPECT_THROW(EmbeddingCache::parse(R"({"a": [1], "b": {"x": 1}})"), TypeError);
  EXPECT_THROW(EmbeddingCache::parse(R"({"a": [1, "2"]})"), TypeError);
  EXPECT_THROW(EmbeddingCache::parse("{"), ValueError);
  EXPECT_THROW(EmbeddingCache::parse("{\"a\": [1]}\xff"), ValueError);
}

TEST(EmbeddingCache, RoundTripsItsOwnFile) {
  EmbeddingCache cache;
  cache.put("x", share(PlainVector({0.1f, 0.2f, -0.3f, 123456.78f})));
  EmbeddingCache back = EmbeddingCache::parse(cache.serialize());
  ASSERT_NE(back.find("x"), nullptr);
  EXPECT_EQ(back.find("x")->data(), cache.find("x")->data());
}

}  // namespace
}  // namespace quarrin::embedding
