#include "common/json_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_writer.h"

namespace quarrin {
namespace {

class JsonFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quarrin_json_cache_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { files::remove_tree(dir_, true); }
  std::string dir_;
};

TEST_F(JsonFileCacheTest, ContentsEqualComparesEveryByte) {
  std::string f = dir_ + "/data";
  std::string big(700 * 1024, 'x');  // several read pieces
  struct Case {
    std::string on_disk;
    std::string expected;
    bool equal;
  };
  std::string big_late = big;
  big_late[big.size() - 3] = 'y';
  std::string big_second_piece = big;
  big_second_piece[300 * 1024] = 'y';
  const Case cases[] = {
      {"", "", true},          {"abc", "abc", true}, {"abc", "abd", false},  {"abc", "ab", false},
      {"ab", "abc", false},    {big, big, true},     {big, big_late, false}, {big, big_second_piece, false},
      {big + "!", big, false},
  };
  for (const Case& c : cases) {
    files::write_file_atomic(f, c.on_disk);
    EXPECT_EQ(files::contents_equal(f, c.expected), c.equal) << c.on_disk.size() << " " << c.expected.size();
  }
  EXPECT_THROW(files::contents_equal(dir_ + "/missing", ""), OSError);
}

TEST_F(JsonFileCacheTest, SameSizeRewriteWithTheOldTimeIsSeen) {
  // A file rewritten in place within the clock tick of the version kept
  // keeps its identity; only the byte comparison can tell.
  std::string f = dir_ + "/list.json";
  JsonFileCache cache;
  json::Value list = json::Value::array();
  list.push_back(json::Value("aaaa"));
  cache.write_list(f, list);
  struct stat before;
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  {
    std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(5);  // [\n  "aaaa"\n]: the first letter
    out.write("b", 1);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  std::shared_ptr<const json::Value> seen = cache.read(f);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->as_array()[0].as_string(), "baaa");

  cache.write_list(f, list);
  seen = cache.read(f);
  EXPECT_EQ(seen->as_array()[0].as_string(), "aaaa");
}

}  // namespace
}  // namespace quarrin
