#include <gtest/gtest.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "code/tamsel/cycle_check.h"
#include "code/tamsel/dependency_graph.h"
#include "code/tamsel/usage_analysis.h"
#include "common/errors.h"
#include "common/json_reader.h"
#include "common/testing/temp_folder.h"

namespace quarrin::code {
namespace {

using Cycles = std::vector<std::vector<uint32_t>>;

TEST(ImportCycles, WalksInTheRecursiveOrder) {
  // 0 -> 1 -> 0 twice (two edges back), 2 -> 2, 3 -> 4 -> 5 -> 3, 6 a leaf.
  std::vector<std::vector<uint32_t>> edges = {{1}, {0, 0, 6}, {2}, {4}, {5}, {3}};
  EXPECT_EQ(find_import_cycles(edges, {0, 1, 2, 3, 4, 5}), (Cycles{{0, 1, 0}, {0, 1, 0}, {2, 2}, {3, 4, 5, 3}}));
  // A node finished in an earlier walk closes nothing; the shared visited
  // set means a cycle reached only through it is not reported again.
  EXPECT_EQ(find_import_cycles({{1}, {2}, {1}}, {2, 0}), (Cycles{{2, 1, 2}}));
  EXPECT_TRUE(find_import_cycles({}, {}).empty());
}

TEST(ImportCycles, AChainOfAMillionModulesNeedsNoDeepStack) {
  constexpr uint32_t kModules = 1'000'000;
  std::vector<std::vector<uint32_t>> edges(kModules);
  for (uint32_t i = 0; i + 1 < kModules; ++i) edges[i] = {i + 1};
  edges[kModules - 1] = {0};  // closes one cycle through every module
  std::vector<uint32_t> roots(kModules);
  for (uint32_t i = 0; i < kModules; ++i) roots[i] = i;
  Cycles cycles = find_import_cycles(edges, roots);
  ASSERT_EQ(cycles.size(), 1u);
  ASSERT_EQ(cycles[0].size(), size_t{kModules} + 1);
  EXPECT_EQ(cycles[0].front(), 0u);
  EXPECT_EQ(cycles[0][kModules - 1], kModules - 1);
  EXPECT_EQ(cycles[0].back(), 0u);
}

TEST(UsageBody, CutsFromTheSecondLineMarker) {
  struct Case {
    const char* content;
    json::Value start;
    const char* body;
  };
  const Case cases[] = {
      {"line:3 def f(a): line:4 return a", json::Value(3), "line:4 return a"},
      {"line:3 def f(a):", json::Value(3), ""},                      // one line only
      {"def f(a): return a", json::Value(3), "def f(a): return a"},  // no markers
      {"line:3 def f(a): line:44 x", json::Value(3), ""},            // line:4 needs white space after it
      {"line:3\tdef f(a): line:4\u00a0b", json::Value(3), "line:4\u00a0b"},
      {"line:3 def f(a): line:4 a", json::Value(), "line:3 def f(a): line:4 a"},  // no start line
  };
  for (const Case& c : cases) EXPECT_EQ(function_body(c.content, c.start), c.body) << c.content;
}

TEST(UsageBody, MatchesWholeWords) {
  EXPECT_TRUE(contains_word("return x.y", "x"));
  EXPECT_TRUE(contains_word("(x)", "x"));
  EXPECT_TRUE(contains_word("x[0]", "x"));
  EXPECT_FALSE(contains_word("xy + yx", "x"));
  EXPECT_TRUE(contains_word("xy + x", "x"));
  EXPECT_FALSE(contains_word("\u00e9x", "x"));  // a Unicode letter is a word character
  EXPECT_FALSE(contains_word("", "x"));
}

class AnalysisStore : public ::testing::Test {
 protected:
  void SetUp() override { store_ = std::make_unique<CodingContextStore>(folder_.path() + "/store"); }
  void store_contexts(const char* json_text) { store_->save_agent_data("a", "file_contexts", json::parse(json_text)); }

  test_support::TempFolder folder_{"quarrin_tamsel_analysis"};
  std::unique_ptr<CodingContextStore> store_;
};

TEST_F(AnalysisStore, DerivedCallsStayInTheCall) {
  store_contexts(R"J([{"file_path": "svc.py", "chunks": [
      {"type": "method", "name": "S.run", "start_line": 2, "calls": [],
       "content": "line:2 def run(self): line:3 self.store.load() self.cache.clear ()"}]}])J");
  std::shared_ptr<const json::Value> before = store_->load_agent_data_shared("a", "file_contexts");
  const json::Value stored = *before;
  before.reset();
  const std::vector<GraphPath> paths = {{true, "svc.py"}, {true, "./svc.py"}};
  json::Value first = dependency_graph(*store_, "a", paths, false);
  json::Value second = dependency_graph(*store_, "a", paths, false);
  EXPECT_EQ(first, second);
  // Derived once per call, even for a file asked for twice.
  const json::Value& calls = first["results"]["./svc.py"]["calls_to"];
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["target"].as_string(), "store.load");
  EXPECT_EQ(calls[1]["target"].as_string(), "cache.clear");
  EXPECT_EQ(*store_->load_agent_data_shared("a", "file_contexts"), stored);
}

TEST_F(AnalysisStore, ImporterViewFollowsTheStoredData) {
  store_contexts(R"J([{"file_path": "a.py", "chunks": [{"content": "line:1 IMPORT Utils", "start_line": 1}]},
                     {"file_path": "b.py", "chunks": [{"content": "utils", "start_line": 1},
                                                      {"content": "from x import utils", "start_line": 4},
                                                      {"content": "import utils again", "start_line": 9}]}])J");
  json::Value found = store_->find_importers("a", "pkg.utils");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["import_statement"].as_string(), "line:1 IMPORT Utils");
  EXPECT_EQ(found[1]["line"].as_int(), 4);
  // A write is seen at once.
  store_contexts(R"J([{"file_path": "c.py", "chunks": [{"content": "import os"}]}])J");
  EXPECT_EQ(store_->find_importers("a", "utils").size(), 0u);
  EXPECT_EQ(store_->find_importers("a", "os")[0]["line"].as_int(), 0);
  // A bad chunk after a hit is never reached; one before it is.
  store_contexts(R"J([{"file_path": "d.py", "chunks": [{"content": "import os"}, {"content": 5}]}])J");
  EXPECT_EQ(store_->find_importers("a", "os").size(), 1u);
  EXPECT_THROW(store_->find_importers("a", "sys"), quarrin::TypeError);
  // The same with names long enough to be looked up by their letters.
  EXPECT_EQ(store_->find_importers("a", "x.port").size(), 1u);
  EXPECT_THROW(store_->find_importers("a", "long.name"), quarrin::TypeError);
}

}  // namespace
}  // namespace quarrin::code
