#include "memory/vesker/keyword_ranker.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/json_reader.h"

namespace quarrin::vesker {
namespace {

// Core callers hand in JSON records; the views read them as the binding
// reads Python maps.
TEST(KeywordRanker, RanksCoreRecords) {
  json::Value memories = json::parse(
      R"([{"id": "a", "content": "I love coffee in the morning", "importance": 0.5},
          {"id": "b", "content": "x", "lossless_restatement": "our coffee morning ritual"},
          {"id": "c", "content": "nothing", "keywords": ["coffee"], "topic": "morning"}])");
  MemoryViews views = views_of(memories.as_array(), true, true);
  std::vector<RankedHit> hits = keyword_rank("Coffee MORNING", views, 5);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].index, 1u);
  EXPECT_EQ(hits[0].score, 7.312);
  EXPECT_EQ(hits[1].index, 0u);
  EXPECT_EQ(hits[1].score, 2.812);
}

TEST(KeywordRanker, QueryWordsDropStopwordsAndShortWordsWithFallback) {
  EXPECT_EQ(query_words("The Coffee, and   TEA time"), (std::vector<std::string>{"coffee,", "tea", "time"}));
  EXPECT_EQ(query_words("who are you"), (std::vector<std::string>{"who", "are", "you"}));
  EXPECT_TRUE(query_words("is it ok").empty());
  EXPECT_EQ(kStopwords.size(), 111u);
}

TEST(KeywordRanker, MalformedRecordsAreTypeErrors) {
  for (const char* record : {R"([5])", R"([{"content": null}])", R"([{"content": "x", "topic": 1}])",
                             R"([{"content": "x", "keywords": "abc"}])", R"([{"content": "x", "persons": [1]}])",
                             R"([{"content": "x", "importance": "high"}])", R"([{"id": 5, "content": "x"}])"}) {
    json::Value memories = json::parse(record);
    EXPECT_THROW(views_of(memories.as_array(), true, true), TypeError) << record;
  }
  // Without the keyword fields, only the id and the text are read.
  json::Value loose = json::parse(R"([{"id": "a", "content": null, "topic": 1}])");
  MemoryViews views = views_of(loose.as_array(), true, false);
  EXPECT_EQ(views.items[0].text_kind, MemoryView::TextKind::kNull);
}

}  // namespace
}  // namespace quarrin::vesker
