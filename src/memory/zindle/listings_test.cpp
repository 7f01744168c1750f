/*
 * Exercises two edges of the listing functions on small hand-built arrays: slice bounds far
 * outside the window, and search hits whose text is empty or absent.
 */
#include "memory/zindle/listings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quarrin::zindle {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The records are alike, so pages differ only in their positions.
json::Value window(size_t count) {
  json::Value out = json::Value::array();
  for (size_t i = 0; i < count; ++i) out.push_back(json::Value::object({{"topic", json::Value("t")}}));
  return out;
}

TEST(ListingsTest, PageBoundsPastTheWindowAreClampedLikeASlice) {
  const json::Value records = window(4);
  EXPECT_EQ(list_page(records, 2, kMax, std::nullopt, std::nullopt).positions, (std::vector<size_t>{2, 3}));
  // With four records a start of -1 means position 3, while kMin clamps to 0; the stop lies before
  // the start, so the page is empty.
  EXPECT_EQ(list_page(records, -1, kMin, std::nullopt, std::nullopt).positions, (std::vector<size_t>{}));
  EXPECT_EQ(list_page(records, kMin, kMax, std::nullopt, std::nullopt).positions, (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(list_page(records, kMax, kMax, std::nullopt, std::nullopt).positions, (std::vector<size_t>{}));
  // The slice from 3 to 0 is empty, yet total stays 4 because it counts the records left by the
  // filters, before the bounds apply.
  EXPECT_EQ(list_page(records, -1, 0, std::nullopt, std::nullopt).total, 4);
}

// The storage's search never answers a hit without text, but an answer
// built from one keeps its source and adds no empty text.
TEST(ListingsTest, ContextListCanBeShorterThanItsSources) {
  json::Value hits = json::Value::array();
  hits.push_back(json::Value::object({{"id", json::Value("h1")}, {"content", json::Value("")},
                                      {"lossless_restatement", json::Value("")}}));
  hits.push_back(json::Value::object({{"id", json::Value("h2")}, {"content", json::Value("from content")},
                                      {"lossless_restatement", json::Value("")}}));
  hits.push_back(json::Value::object({{"id", json::Value("h3")}}));
  const json::Value answer = context_answer(hits);
  EXPECT_EQ(answer.at("context"), json::Value::array({json::Value("from content")}));
  EXPECT_EQ(answer.at("sources").size(), 3u);
  // h3 has neither text key; its source must still carry "content", as an empty string.
  EXPECT_EQ(answer.at("sources")[2].at("content"), json::Value(""));
  EXPECT_EQ(answer.at("source_count"), json::Value(int64_t{3}));
}

}  // namespace
}  // namespace quarrin::zindle
