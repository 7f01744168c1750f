// What a failed allocation leaves of a cached write: the old file and
// std::bad_alloc, or the new file and no error; either way the cache
// answers what the file holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/json_file_cache.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/testing/failing_alloc.h"
#include "common/testing/temp_folder.h"

namespace quarrin {
namespace {

using test_support::FailMode;
using test_support::for_each_failed_allocation;

class JsonFileCacheAllocation : public ::testing::TestWithParam<FailMode> {
 protected:
  test_support::TempFolder folder_{"quarrin_json_cache_alloc"};
  // Declared after folder_ because its initialiser calls folder_.path(), and members are
  // initialised in declaration order.
  std::string path_ = folder_.path() + "/list.json";
  JsonFileCache cache_;
};

TEST_P(JsonFileCacheAllocation, AnErrorMeansTheOldFileAndTheCacheFollowsTheFile) {
  const json::Value old_list = json::parse("[1, 2, 3]");
  const json::Value new_list = json::parse(R"([1, 2, 3, {"k": "v"}])");
  // Entry i gives the old position of new item i, and -1 marks an item with no old text, here the
  // fourth.
  const std::vector<long> origin = {0, 1, 2, -1};  // the old items' texts are reused
  cache_.write_list(path_, old_list);
  const size_t runs = for_each_failed_allocation(
      GetParam(), [&] { cache_.write_list(path_, new_list, &origin); },
      [&](bool threw) {
        const std::string text = files::read_file(path_);
        EXPECT_EQ(text, json::dump_indented(threw ? old_list : new_list));
        EXPECT_EQ(json::dump_indented(*cache_.read(path_)), text);
        // Puts the three-item list back after each run, since the indices in origin refer to that
        // list and a run that did not throw has left four items.
        cache_.write_list(path_, old_list);
      });
  // With no runs the checks in the callback would not execute and the test would pass without
  // testing anything.
  EXPECT_GT(runs, 0u);
}

// The text is built inside the action, so an allocation that fails in dump_indented, before
// write() is entered, must leave the old map as well.
TEST_P(JsonFileCacheAllocation, AWholeWriteToo) {
  const json::Value old_map = json::parse(R"({"a": 1})");
  const json::Value new_map = json::parse(R"({"a": 1, "b": [2]})");
  cache_.write(path_, json::dump_indented(old_map), old_map);
  for_each_failed_allocation(
      GetParam(), [&] { cache_.write(path_, json::dump_indented(new_map), new_map); },
      [&](bool threw) {
        const std::string text = files::read_file(path_);
        EXPECT_EQ(text, json::dump_indented(threw ? old_map : new_map));
        EXPECT_EQ(json::dump_indented(*cache_.read(path_)), text);
        cache_.write(path_, json::dump_indented(old_map), old_map);
      });
}

INSTANTIATE_TEST_SUITE_P(Modes, JsonFileCacheAllocation, ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth));

}  // namespace
}  // namespace quarrin
