/*
 * Checks the similarity scores against a slow, scalar copy of the host's formula, and the vector
 * store against a real temporary folder. The score tests build one set of awkward vectors and
 * score it three ways: as a list of pointers, singly, and packed, comparing each result bit for
 * bit with the scalar one. They run once per summation mode, which both sides read from the
 * process-wide host profile. The store tests read the written JSON back, so they pin the order of
 * entries and when a save happens as well as the answers.
 */
#include "code/vontar/vontar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "code/vontar/vector_score.h"
#include "common/file_io.h"
#include "common/host_profile.h"
#include "common/json_reader.h"
#include "common/testing/temp_folder.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/testing/offline_client.h"

namespace quarrin::code {
namespace {

using vectors::StoredVector;

// The host's sum() of float terms, written out as CPython does it: plain,
// or (3.12 on) Neumaier's compensation after a first plain 0 + x.
double host_sum(const std::vector<double>& terms, bool compensated) {
  if (terms.empty()) return 0.0;
  // Adding to 0.0 turns a first term of -0.0 into 0.0, which a bitwise comparison would otherwise
  // show.
  double f = 0.0 + terms[0];
  double c = 0.0;
  for (size_t i = 1; i < terms.size(); ++i) {
    const double x = terms[i];
    if (!compensated) {
      f += x;
      continue;
    }
    const double t = f + x;
    // Collects the low bits that t lost, taken from the smaller operand. For 1e16, 1, -1e16 the
    // plain sum gives 0, because 1e16 + 1 rounds back to 1e16; here c becomes 1 and the result is
    // 1.
    c += std::fabs(f) >= std::fabs(x) ? (f - t) + x : (x - t) + f;
    f = t;
  }
  // An infinite term makes c NaN (inf - inf), so a c that is not finite is dropped and f keeps its
  // infinity.
  return compensated && c != 0.0 && std::isfinite(c) ? f + c : f;
}

// The host's formula, one chunk at a time, its sums as builtin sum().
double host_score(const std::vector<double>& q, const StoredVector& c) {
  if (q.empty() || !c.is_numeric() || c.size() == 0) return 0.0;
  const bool compensated = host::host_profile().compensated_float_sum;
  std::vector<double> v = c.to_doubles();
  std::vector<double> products, squares_q, squares_c;
  // The dot product stops at the shorter vector, while both magnitudes below run over full
  // lengths, so a length mismatch still lowers the score.
  for (size_t i = 0; i < std::min(q.size(), v.size()); ++i) products.push_back(q[i] * v[i]);
  for (double x : q) squares_q.push_back(x * x);
  for (double x : v) squares_c.push_back(x * x);
  const double dot = host_sum(products, compensated);
  double mag_q = std::sqrt(host_sum(squares_q, compensated));
  if (mag_q == 0.0) mag_q = 1.0;
  double mag_c = std::sqrt(host_sum(squares_c, compensated));
  if (mag_c == 0.0) mag_c = 1.0;
  const double cosine = dot / (mag_q * mag_c);
  // Written as "above 0" so that NaN, which fails every comparison, ends as 0.0 just as a negative
  // cosine does.
  return cosine > 0.0 ? cosine : 0.0;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN with the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Under both summations the host may use: the kernels picked for each.
class VectorScore : public ::testing::TestWithParam<bool> {
 protected:
  // Must run before any scoring: the kernels are picked per call from this profile, and
  // host_score() reads the same flag.
  void SetUp() override {
    host::HostProfile p;
    p.compensated_float_sum = GetParam();
    host::set_host_profile(p);
  }
  void TearDown() override { host::set_host_profile(host::HostProfile()); }
};

INSTANTIATE_TEST_SUITE_P(Summation, VectorScore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compensated" : "Plain"; });

TEST_P(VectorScore, EqualsTheHostsSumsBitForBit) {
  // A fixed seed, so a failing dimension and vector index can be reproduced.
  std::mt19937 gen(7);
  std::normal_distribution<float> normal;
  for (size_t dim : {1u, 3u, 8u, 13u, 768u}) {
    std::vector<double> q(dim);
    for (double& x : q) x = static_cast<double>(normal(gen));
    std::vector<vectors::StoredVectorPtr> kept;
    for (int j = 0; j < 53; ++j) {
      // mostly the query's length; some shorter, longer, wider or odd
      size_t len = j % 7 == 3 ? dim / 2 : j % 11 == 5 ? dim + 3 : dim;
      std::vector<float> v(len);
      for (float& x : v) x = normal(gen);
      if (j % 13 == 4) {
        std::vector<double> wide(v.begin(), v.end());
        // The guard matters at dim 1: j = 17 meets both 17 % 7 == 3 and 17 % 13 == 4, so its
        // length is 1 / 2 = 0.
        if (!wide.empty()) wide[0] = 0.1;  // needs a double
        kept.push_back(StoredVector::from_doubles(wide));
      } else {
        kept.push_back(StoredVector::from_floats(v));
      }
    }
    kept.push_back(StoredVector::from_value(json::parse("[1, 2, true, 0.5]")));
    // a large first term, so plain and compensated sums part
    std::vector<float> spread(dim, 1.0f);
    // At dim 8 the squares are two of 1e16 and six ones: the plain sum stays at 2e16, while the
    // compensated one carries the six in c.
    spread[0] = 1e8f;
    if (dim > 2) spread[2] = -1e8f;
    kept.push_back(StoredVector::from_floats(spread));
    // infinities, NaN, negative zeros and huge values in the lanes
    for (float special : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(), -0.0f, 3e38f}) {
      for (size_t at : {size_t{0}, dim / 2, dim - 1}) {
        std::vector<float> v(dim);
        for (float& x : v) x = normal(gen);
        v[at] = special;
        kept.push_back(StoredVector::from_floats(v));
      }
    }
    kept.push_back(StoredVector::from_value(json::parse("[1.0, \"x\"]")));
    kept.push_back(StoredVector::from_floats({}));
    // All zeros at full length, so the magnitude of 0 is replaced by 1 and 0 / 0 does not arise.
    kept.push_back(StoredVector::from_floats(std::vector<float>(dim, 0.0f)));
    std::vector<const StoredVector*> ptrs;
    for (const auto& v : kept) ptrs.push_back(v.get());
    // The null has no counterpart in kept, so the loop skips it and got.back() is checked
    // separately.
    ptrs.push_back(nullptr);
    std::vector<double> got = vec_scores(q, ptrs);
    ASSERT_EQ(got.size(), ptrs.size());
    for (size_t j = 0; j < kept.size(); ++j) {
      const double want = host_score(q, *kept[j]);
      EXPECT_TRUE(same_bits(got[j], want)) << "dim " << dim << " vector " << j << ": " << got[j] << " vs " << want;
      EXPECT_TRUE(same_bits(vec_score(q, kept[j].get()), want));
    }
    EXPECT_EQ(got.back(), 0.0);

    // Packed: the same vectors split over two packs (blocks of one to
    // five groups), with gaps; the lanes take the first 32-bit vector's
    // length, the odd ones are scored alone.
    for (size_t split : {3u, 12u, 20u, 45u}) {
      std::vector<vectors::StoredVectorPtr> first(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(split));
      // A null takes a slot in sources() and in the output, so every score after it shifts by one
      // place.
      first.insert(first.begin() + 1, nullptr);
      std::vector<vectors::StoredVectorPtr> second(kept.begin() + static_cast<ptrdiff_t>(split), kept.end());
      second.push_back(nullptr);
      const PackedVectors a(first), b(second);
      const PackedVectors* pair[] = {&a, &b};
      // No valid score is negative, so a slot the call fails to write stays at -1 and is caught.
      std::vector<double> scores(a.size() + b.size(), -1.0);
      vec_scores(q, pair, scores);
      std::vector<const StoredVector*> in_order;
      for (const PackedVectors* p : pair) {
        for (const auto& v : p->sources()) in_order.push_back(v.get());
      }
      for (size_t j = 0; j < in_order.size(); ++j) {
        const double want = in_order[j] == nullptr ? 0.0 : host_score(q, *in_order[j]);
        EXPECT_TRUE(same_bits(scores[j], want)) << "dim " << dim << " split " << split << " packed " << j;
      }
    }
    const std::vector<vectors::StoredVectorPtr> all(kept.begin(), kept.end());
    const PackedVectors whole(all);
    const PackedVectors* packs[] = {&whole};
    std::vector<double> packed(whole.size());
    std::vector<const StoredVector*> order;
    for (const auto& v : all) order.push_back(v.get());
    // A query shorter than the packed vectors sums over its own length.
    const std::vector<double> shorter(q.begin(), q.begin() + static_cast<ptrdiff_t>((dim + 1) / 2));
    // The length is rounded up so that dim 1 keeps one number; 13 gives 7. Stored magnitudes still
    // cover all positions.
    vec_scores(shorter, packs, packed);
    for (size_t j = 0; j < order.size(); ++j) {
      const double want = order[j] == nullptr ? 0.0 : host_score(shorter, *order[j]);
      EXPECT_TRUE(same_bits(packed[j], want)) << "dim " << dim << " shorter query, packed " << j;
    }
  }
  // The temporary vector lives until the end of the full expression, so the raw pointer stays
  // valid during the call.
  EXPECT_EQ(vec_scores({}, std::vector<const StoredVector*>{StoredVector::from_floats({1.0f}).get()})[0], 0.0);
}

// root_ is initialised from folder_, so their order matters. Passing client_ keeps the store from
// taking the process-wide client.
class VontarCore : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"quarrin_vontar"};
  std::string root_ = folder_.path();
  Vontar::ClientPtr client_ = test_support::offline_client();
};

TEST_F(VontarCore, SnapshotsStayAsTheyWereAndBatchesSaveOnce) {
  Vontar store(root_, client_);
  store.add_vector_raw("a", "h1", StoredVector::from_floats({1.0f, 0.0f}));
  // Holding this snapshot makes the next store copy the map instead of moving it out.
  VectorSnapshot before = store.load_vectors("a");
  store.store_vectors("a", {{"h2", StoredVector::from_floats({0.5f})}, {"h1", StoredVector::from_floats({2.0f})},
                            {"h3", StoredVector::from_floats({})}});
  EXPECT_EQ(vectors::serialize_vectors(*before), R"({"h1": [1.0, 0.0]})");
  const std::string file = files::read_file(store.get_vectors_path("a"));
  // h1 keeps its first position although it is stored again after h2: replacing a value does not
  // reorder the map.
  EXPECT_EQ(file, R"({"h1": [2.0], "h2": [0.5], "h3": []})");

  std::vector<vectors::StoredVectorPtr> many = store.get_vectors("a", {"h3", "zz", "h1"});
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0]->size(), 0u);
  EXPECT_EQ(many[1], nullptr);
  EXPECT_EQ(many[2]->at(0), 2.0);

  auto id = files::identity(store.get_vectors_path("a"));
  // With no listed id stored, the check inside update() answers false and returns before the save.
  EXPECT_EQ(store.delete_vectors("a", {"zz", "nope"}), 0u);
  EXPECT_EQ(files::identity(store.get_vectors_path("a")), id);  // nothing written
  // The repeated h1 counts once and zz is not stored, which leaves h1 and h3.
  EXPECT_EQ(store.delete_vectors("a", {"h1", "h1", "zz", "h3"}), 2u);
  EXPECT_EQ(files::read_file(store.get_vectors_path("a")), R"({"h2": [0.5]})");
  // The empty list returns before the agent id is looked at; with ids to delete, the empty agent
  // id would throw.
  EXPECT_EQ(store.delete_vectors("", {}), 0u);
}

TEST_F(VontarCore, FailedEmbeddingIsAnsweredButNeverStored) {
  Vontar store(root_, client_);
  embedding::VectorPtr v = store.add_vector("a", "h", "some text");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->all_zero());
  EXPECT_EQ(v->size(), static_cast<size_t>(client_->dimension()));
  EXPECT_EQ(store.get_vector("a", "h"), nullptr);
  // The folder is made only when a change is about to be saved, so neither the failed embedding
  // nor the lookup above creates it.
  EXPECT_FALSE(files::exists(store.get_agent_path("a")));
  // The empty id throws inside add_vector() before the client is asked, and the catch there turns
  // it into null.
  EXPECT_EQ(store.add_vector("", "h", "text"), nullptr);
}

}  // namespace
}  // namespace quarrin::code
