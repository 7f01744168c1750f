/*
 * Checks the outline through its exact JSON text, then the paths read back from it, and the sorted
 * index through its look-ups.
 */
#include "code/ribwork/ribwork.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace quarrin::code::ribwork {
namespace {

// Sets end_line to start + 1, which is why "Store" at 4 is expected to end at 5.
json::Value chunk(const char* name, const char* type, int start, const char* content) {
  return json::Value::object({{"name", name}, {"type", type}, {"start_line", start}, {"end_line", start + 1},
                              {"content", content}});
}

TEST(ContextTreeBuilder, OutlinesClassesFunctionsAndImports) {
  json::Value chunks = json::Value::array({
      chunk("block", "import", 1, "line:1 import os, sys line:2 from a.b import c"),
      chunk("Store", "class", 4, "line:4 class Store:"),
      chunk("Store.get", "method", 5, "line:5     def get(self):"),
      chunk("helper", "function", 9, "line:9 def helper(): line:10     import os"),
      json::Value("not a chunk"),
  });
  json::Value skeleton = ContextTreeBuilder().build(chunks, "pkg/mod.py");
  // Comparing the whole text also fixes the order of keys and entries, so reordering the set()
  // calls in build() fails here.
  EXPECT_EQ(json::dump_line(skeleton),
            "{\"file\": \"pkg/mod.py\", "
            "\"classes\": [{\"name\": \"Store\", \"line\": 4, \"end_line\": 5, "
            "\"methods\": [{\"name\": \"get\", \"line\": 5, \"end_line\": 6}]}], "
            "\"functions\": [{\"name\": \"helper\", \"line\": 9, \"end_line\": 10}], "
            "\"imports\": [{\"module\": \"os\", \"line\": 1}, {\"module\": \"sys\", \"line\": 1}, "
            "{\"module\": \"a.b\", \"line\": 2}], "
            "\"index\": {\"Store\": {\"type\": \"class\", \"line\": 4}, "
            "\"Store.get\": {\"type\": \"method\", \"line\": 5}, "
            "\"helper\": {\"type\": \"function\", \"line\": 9}}}");
  EXPECT_EQ(retrieve_path(skeleton, "Store.get"), (std::vector<std::string>{"Store", "get"}));
  EXPECT_EQ(retrieve_path(skeleton, "helper"), (std::vector<std::string>{"helper"}));
  EXPECT_TRUE(retrieve_path(skeleton, "nothing").empty());
}

// "alpha" is inserted twice: size() counts keys and gives 3, while search() gives both values.
// "beta" lies past the prefix range and must not appear.
TEST(BSTIndex, ExactAndPrefixLookups) {
  BSTIndex index;
  index.insert("beta", json::Value(1));
  index.insert("alpha", json::Value(2));
  index.insert("alphabet", json::Value(3));
  index.insert("alpha", json::Value(4));
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.search("alpha").size(), 2u);
  EXPECT_EQ(index.prefix_search("alp"), (std::vector<std::string>{"alpha", "alphabet"}));
  EXPECT_TRUE(index.remove("beta"));
  EXPECT_FALSE(index.contains("beta"));
}

}  // namespace
}  // namespace quarrin::code::ribwork
