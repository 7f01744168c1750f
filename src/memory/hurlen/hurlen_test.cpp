/*
 * Tests the retriever's free functions on hand-made entries and records, with no vector store or
 * ranker. Entries are told apart by origin, which survives the reordering, so a test can check
 * which entry landed where as well as its score.
 */
#include "memory/hurlen/hurlen.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/json_reader.h"

namespace quarrin::hurlen {
namespace {

ScoredEntry outside(size_t origin, double score, std::string_view id = {}) {
  ScoredEntry e;
  e.origin = origin;
  e.score = score;
  if (!id.empty()) e.id = id;
  return e;
}

TEST(Hurlen, RecordStampsTakeCreatedAtThenTimestampAndOnlyText) {
  const json::Value records = json::parse(R"([
    {"created_at": "2026-01-02", "timestamp": "2020-01-01"},
    {"created_at": "", "timestamp": "2026-01-03T10:00:00"},
    {"created_at": null},
    {"created_at": 0, "timestamp": "2026-01-04"},
    {"created_at": 5, "timestamp": "2026-01-05"},
    {"timestamp": ""}
  ])");
  // Asked in reverse, so the answers must follow the order of the request and not that of the
  // records.
  const std::vector<size_t> indices = {5, 4, 3, 2, 1, 0};
  const std::vector<std::optional<std::string>> got = record_stamps(records.as_array())(indices);
  const std::vector<std::optional<std::string>> expected = {
      std::nullopt, std::nullopt, "2026-01-04", std::nullopt, "2026-01-03T10:00:00", "2026-01-02"};
  EXPECT_EQ(got, expected);
}

TEST(Hurlen, SymbolicLayerBoostsFiltersAndSortsStably) {
  // Entry 0 matches ann and reaches 0.7, entry 2 matches both spellings of Bob and reaches 0.9,
  // entry 1 is dated before the window and drops out, and entry 3 stays because its date is
  // unreadable.
  std::vector<ScoredEntry> entries = {outside(0, 0.5), outside(1, 0.6), outside(2, 0.5), outside(3, 0.1)};
  std::vector<EntryFacts> facts(4);
  facts[0].persons = {"ANN"};
  facts[0].stamp = "2026-03-02T00:00:00Z";
  facts[1].stamp = "2026-02-27";
  facts[2].persons = {"Bob", "bob"};
  facts[3].stamp = "garbage";
  SymbolicQuery query{{"ann", "Bob", "bob"}, std::make_pair(std::string("2026-03-01T12:00:00"),
                                                             std::string("2026-03-08T00:00:00"))};
  const std::vector<ScoredEntry> got = apply_symbolic_filter(entries, facts, query);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].origin, 2u);  // 0.5 + 0.4
  // Exact equality works because this repeats the arithmetic of the filter.
  EXPECT_EQ(got[0].score, 0.5 + 0.2 * 2);
  EXPECT_EQ(got[1].origin, 0u);
  EXPECT_TRUE(got[1].rescored);
  EXPECT_EQ(got[2].origin, 3u);
  EXPECT_FALSE(got[2].rescored);

  query.window->first = "soon";
  EXPECT_THROW(apply_symbolic_filter(entries, facts, query), ValueError);
  entries[1].bad_score_type = "str";
  // Without the window the unreadable bound cannot throw first and entry 1 is not dropped, so its
  // bad score reaches the sort.
  query.window.reset();
  EXPECT_THROW(apply_symbolic_filter(entries, facts, query), TypeError);
}

TEST(Hurlen, DepthAndExtraQueries) {
  EXPECT_EQ(dynamic_k(0.5, 5), 7);
  EXPECT_EQ(dynamic_k(std::nullopt, 5), 7);
  EXPECT_EQ(dynamic_k(9.0, 5), 15);
  // 1.5 times 2^61 is 3 * 2^60, still inside 64 bits.
  EXPECT_EQ(dynamic_k(0.5, int64_t{1} << 61), int64_t{3} << 60);
  // The product is 2^63, one past the largest value, and is held at the maximum.
  EXPECT_EQ(dynamic_k(1.0, int64_t{1} << 62), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(dynamic_k(1.0, std::numeric_limits<int64_t>::min()), std::numeric_limits<int64_t>::min());
  EXPECT_THROW(dynamic_k(std::numeric_limits<double>::infinity(), 5), OverflowError);
  EXPECT_THROW(dynamic_k(std::numeric_limits<double>::quiet_NaN(), 5), ValueError);
  EXPECT_EQ(additional_queries({"deploy", "logs"}, {}), (std::vector<std::string>{"deploy", "logs", "deploy logs"}));
  EXPECT_EQ(additional_queries({}, {"Ann"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarrin::hurlen
