/*
 * Holds cosine_many and VectorBlocks::cosine_all to the exact doubles of
 * embedding::cosine_similarity, which is called pair by pair for the expected values. Random
 * vectors are wrapped as VectorRefs with their norms and scored in bulk. The refs only point into
 * the PlainVectors, so those must outlive every scoring call.
 */
#include "memory/vesker/similarity.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "memory/embedding/plain_vector.h"

namespace quarrin::vesker {
namespace {

using embedding::PlainVector;

std::vector<PlainVector> random_vectors(size_t count, size_t dim, std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<PlainVector> out;
  for (size_t i = 0; i < count; ++i) {
    std::vector<float> v(dim);
    for (float& x : v) x = normal(rng);
    // Of 71 vectors this zeroes 3, 14, 25, 36, 47, 58 and 69, which sit at positions 3, 6, 1, 4,
    // 7, 2 and 5 of their groups of eight.
    if (i % 11 == 3) v.assign(dim, 0.0f);  // a zero norm answers 0.0
    out.emplace_back(std::move(v));
  }
  return out;
}

std::vector<VectorRef> refs_of(const std::vector<PlainVector>& vectors) {
  std::vector<VectorRef> refs;
  for (const PlainVector& v : vectors) refs.push_back({v.data().data(), v.size(), PlainVector::norm(v)});
  return refs;
}

// Every path (lanes of eight and four, single vectors, interleaved blocks in
// groups and alone, queries shorter and longer than the vectors) equals
// cosine_similarity to the last bit.
TEST(Similarity, EqualsCosineSimilarityBitForBit) {
  std::mt19937 rng(5);
  for (size_t dim : {0u, 1u, 3u, 7u, 8u, 13u, 768u}) {
    for (size_t query_dim : {dim, dim + 2, dim / 2}) {
      // 71 is 8 * 8 + 7, so the last group is incomplete and its block needs padding.
      std::vector<PlainVector> docs = random_vectors(71, dim, rng);
      PlainVector query = random_vectors(2, query_dim, rng)[1];
      std::vector<VectorRef> refs = refs_of(docs);
      std::vector<double> lanes(docs.size()), blocked(docs.size());
      cosine_many(query.data(), PlainVector::norm(query), refs, lanes.data());
      VectorBlocks blocks(refs, dim);
      blocks.cosine_all(query.data(), PlainVector::norm(query), blocked.data());
      for (size_t i = 0; i < docs.size(); ++i) {
        const double expected = embedding::cosine_similarity(query, docs[i]);
        // Exact on purpose: a tolerant comparison would hide a changed order of summation.
        EXPECT_EQ(lanes[i], expected) << dim << " " << query_dim << " " << i;
        EXPECT_EQ(blocked[i], expected) << dim << " " << query_dim << " " << i;
      }
    }
  }
}

TEST(Similarity, MixedLengthsFallBackToSingleVectors) {
  std::mt19937 rng(9);
  std::vector<PlainVector> docs;
  // Lengths cycle through 4, 5 and 6, so the query of 5 meets shorter, equal and longer vectors.
  for (size_t i = 0; i < 20; ++i) docs.push_back(random_vectors(1, 4 + i % 3, rng)[0]);
  PlainVector query = random_vectors(1, 5, rng)[0];
  std::vector<double> got(docs.size());
  cosine_many(query.data(), PlainVector::norm(query), refs_of(docs), got.data());
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(got[i], embedding::cosine_similarity(query, docs[i]));
}

}  // namespace
}  // namespace quarrin::vesker
