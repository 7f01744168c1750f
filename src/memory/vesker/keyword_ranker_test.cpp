#include "memory/vesker/keyword_ranker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/errors.h"
#include "common/json_reader.h"
#include "common/pystr.h"
#include "memory/vesker/keyword_index.h"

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

// The views' fields lower-cased and indexed, as a caller that keeps an index
// with its views makes them.
std::shared_ptr<const KeywordIndex> index_of(const MemoryViews& views) {
  auto index = std::make_shared<KeywordIndex>();
  for (const MemoryView& view : views.items) {
    LoweredMemory lowered;
    lowered.text = pystr::lower(view.text);
    for (std::string_view k : views.keywords(view)) lowered.keywords.push_back(pystr::lower(k));
    lowered.topic = pystr::lower(view.topic);
    for (std::string_view p : views.persons(view)) lowered.persons.push_back(pystr::lower(p));
    lowered.importance = view.importance;
    index->add(std::move(lowered));
  }
  return index;
}

// The index only narrows which memories are scored: every ranking, score
// and order is the one the full scan gives.
TEST(KeywordRanker, IndexedRankingEqualsTheScan) {
  json::Value memories = json::parse(R"([
      {"id": "a", "content": "Coffee with Maria at the garden", "keywords": ["Coffee", ""], "importance": 0.3},
      {"id": "b", "lossless_restatement": "the deadline: coffee, garden\nand more", "persons": ["MARIA"]},
      {"id": "c", "content": "caf\u00c9 CR\u00c8ME with \u0130stanbul friends", "topic": "Caf\u00e9"},
      {"id": "d", "content": "coffee garden deadline maria", "keywords": ["gar", "deadlines"], "importance": 1},
      {"id": "e", "content": "nothing here", "keywords": ["coffee"], "topic": "garden", "persons": ["maria"]},
      {"id": "f", "content": "coffeecoffee gardens", "topic": "deadline", "importance": false},
      {"id": "g", "content": "", "keywords": ["coffee"]}
  ])");
  MemoryViews views = views_of(memories.as_array(), true, true);
  MemoryViews indexed = views_of(memories.as_array(), true, true);
  indexed.index = index_of(indexed);
  std::string many;
  for (int i = 0; i < 70; ++i) many += " word" + std::to_string(i);
  for (const std::string& query :
       {std::string("coffee garden deadline with maria"), std::string("Coffee coffee GARDEN"),
        std::string("café crème"), std::string("i̇stanbul"), std::string("deadline"), std::string("gardens coffeec"),
        std::string("the and with"), std::string("morning"), std::string("coffee") + many}) {
    for (int64_t top_k : {5, 2, -1, 100}) {
      std::vector<RankedHit> want = keyword_rank(query, views, top_k);
      std::vector<RankedHit> got = keyword_rank(query, indexed, top_k);
      ASSERT_EQ(got.size(), want.size()) << query;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << query;
        EXPECT_EQ(got[i].score, want[i].score) << query;
      }
    }
  }
  // The ranking of the first query is no empty agreement.
  EXPECT_EQ(keyword_rank("coffee garden deadline with maria", indexed, 5).size(), 4u);
}

// Each word once in first order, and every word's place among them, also
// for words too long to be kept inside their string and for many of them.
TEST(KeywordRanker, DistinctWordsKeepFirstOrderAndEachPlace) {
  const std::string long_word = "a-word-longer-than-any-string-keeps-inline-";
  std::vector<std::string> words = {"beta", "alpha", "beta", "gamma", long_word, "alpha", long_word, "beta"};
  DistinctWords distinct = distinct_words(words);
  EXPECT_EQ(distinct.words, (std::vector<std::string>{"beta", "alpha", "gamma", long_word}));
  EXPECT_EQ(distinct.slot, (std::vector<uint32_t>{0, 1, 0, 2, 3, 1, 3, 0}));

  words.clear();
  for (int i = 0; i < 50000; ++i) words.push_back(long_word + std::to_string((i * 7) % 20000));
  distinct = distinct_words(words);
  ASSERT_EQ(distinct.words.size(), 20000u);
  ASSERT_EQ(distinct.slot.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(distinct.words[distinct.slot[i]], words[i]) << i;
    // A word's place is the count of distinct words before its first use.
    ASSERT_EQ(distinct.slot[i], i < 20000 ? i : distinct.slot[i - 20000]) << i;
  }
  EXPECT_TRUE(distinct_words({}).words.empty());
}

}  // namespace
}  // namespace quarrin::vesker
