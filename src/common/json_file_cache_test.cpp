#include "common/json_file_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/paths.h"
#include "common/testing/temp_folder.h"

namespace quarrin {
namespace {

class ListVersions : public ::testing::Test {
 protected:
  void SetUp() override { cache_.write_list(path_, json::parse("[1, 2, 3]")); }

  uint64_t version() {
    uint64_t v = 0;
    cache_.read(path_, &v);
    return v;
  }
  // A load-modify-save: the list taken, item `changed` replaced, `added`
  // appended.
  void update(long changed, int value, bool added = false) {
    json::Value list = *cache_.take(path_);
    std::vector<long> origin;
    for (size_t i = 0; i < list.as_array().size(); ++i) origin.push_back(static_cast<long>(i));
    if (changed >= 0) {
      list.as_array()[static_cast<size_t>(changed)] = json::parse(std::to_string(value));
      origin[static_cast<size_t>(changed)] = -1;
    }
    if (added) {
      list.as_array().push_back(json::parse(std::to_string(value)));
      origin.push_back(-1);
    }
    cache_.write_list(path_, std::move(list), &origin);
  }

  test_support::TempFolder folder_{"quarrin_file_cache"};
  std::string path_ = folder_.path() + "/list.json";
  JsonFileCache cache_;
};

TEST_F(ListVersions, UpdatesComposeIntoOneOrigin) {
  const uint64_t first = version();
  ASSERT_NE(first, 0u);
  update(1, 20);
  const uint64_t second = version();
  EXPECT_EQ(cache_.origin_between(path_, first, second), (std::vector<long>{0, -1, 2}));
  update(-1, 40, /*added=*/true);
  update(0, 10);
  EXPECT_EQ(cache_.origin_between(path_, first, version()), (std::vector<long>{-1, -1, 2, -1}));
  EXPECT_EQ(cache_.origin_between(path_, second, version()), (std::vector<long>{-1, 1, 2, -1}));
  EXPECT_EQ(cache_.origin_between(path_, version(), first), std::nullopt);  // not forward
}

TEST_F(ListVersions, AnyOtherWriteEndsTheChain) {
  struct Case {
    const char* what;
    void (*write)(JsonFileCache&, const std::string&);
  };
  const Case cases[] = {
      {"whole list", [](JsonFileCache& c, const std::string& p) { c.write_list(p, json::parse("[1, 2, 3]")); }},
      {"whole file", [](JsonFileCache& c, const std::string& p) { c.write(p, "[1, 2, 3]", json::parse("[1, 2, 3]")); }},
      {"outside", [](JsonFileCache& c, const std::string& p) {
         files::write_file_atomic(p, "[1, 2, 5]");
         c.read(p);
       }},
      {"forgotten", [](JsonFileCache& c, const std::string& p) { c.forget(p); }},
  };
  for (const Case& c : cases) {
    const uint64_t before = version();
    c.write(cache_, path_);
    update(0, 7);
    EXPECT_EQ(cache_.origin_between(path_, before, version()), std::nullopt) << c.what;
  }
}

class JsonFileCacheTest : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"quarrin_json_cache"};
  std::string dir_ = folder_.path();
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
    // The same text handed over in pieces (one empty), cut across read pieces.
    const std::string_view e = c.expected;
    const size_t third = e.size() / 3;
    const std::string_view parts[] = {e.substr(0, third), "", e.substr(third, third), e.substr(2 * third)};
    EXPECT_EQ(files::contents_equal(f, parts), c.equal) << "in pieces: " << c.on_disk.size();
  }
  EXPECT_THROW(files::contents_equal(dir_ + "/missing", ""), OSError);
}

TEST_F(JsonFileCacheTest, ForgetFolderDropsEveryFileBelowItOnly) {
  JsonFileCache cache;
  const std::string kept[] = {dir_ + "/ab/x.json", dir_ + "/x.json"};  // "ab" shares the folder's prefix
  const std::string dropped[] = {dir_ + "/a/x.json", dir_ + "/a/deep/y.json"};
  std::vector<uint64_t> versions;
  for (const std::string& path : {kept[0], kept[1], dropped[0], dropped[1]}) {
    files::make_dirs(paths::dirname(path), true);
    cache.write_list(path, json::parse("[1]"));
    uint64_t v = 0;
    cache.read(path, &v);
    versions.push_back(v);
  }
  cache.forget_folder(dir_ + "/a/");
  // A file still kept answers its version; a forgotten one is read anew.
  for (size_t i = 0; i < 4; ++i) {
    uint64_t v = 0;
    cache.read(i < 2 ? kept[i] : dropped[i - 2], &v);
    EXPECT_EQ(v == versions[i], i < 2) << i;
  }
}

TEST_F(JsonFileCacheTest, SameSizeRewriteWithTheOldTimeIsSeen) {
  // A file rewritten in place within the clock tick of the version kept
  // keeps its identity; only the byte comparison can tell. The cache
  // settles what it writes itself, so the file here is another writer's.
  std::string f = dir_ + "/list.json";
  JsonFileCache cache;
  json::Value list = json::Value::array();
  list.push_back(json::Value("aaaa"));
  files::write_file_atomic(f, json::dump_indented(list));
  ASSERT_TRUE(cache.read(f));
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

TEST_F(JsonFileCacheTest, WrittenFileChangedInPlaceAtOnceIsSeen) {
  // What write_list() and write() wrote is settled, so its identity is
  // trusted without reading the file again: an outside change in place,
  // even at once and of the same size, must give the file a new identity.
  std::string f = dir_ + "/list.json";
  std::string g = dir_ + "/map.json";
  JsonFileCache cache;
  cache.write_list(f, json::parse(R"(["aaaa"])"));
  cache.write(g, "{\"k\": \"aaaa\"}", json::parse(R"({"k": "aaaa"})"));
  EXPECT_EQ(cache.read(f)->as_array()[0].as_string(), "aaaa");
  EXPECT_EQ(cache.read(g)->as_object().find("k")->as_string(), "aaaa");
  for (const std::string& path : {f, g}) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(path == f ? 5 : 7);  // the first letter of "aaaa"
    out.write("b", 1);
  }
  EXPECT_EQ(cache.read(f)->as_array()[0].as_string(), "baaa");
  EXPECT_EQ(cache.read(g)->as_object().find("k")->as_string(), "baaa");
}

TEST_F(JsonFileCacheTest, ReplacementGivenTheKeptNumberSizeAndTimeIsSeen) {
  // Another process replaces the file by rename with text of the same size,
  // within the file clock's tick. Where a freed inode number is handed out
  // again at once (ext4), its file can come back with the identity of the
  // version kept; the kept version is held, so its number stays taken.
  std::string f = dir_ + "/list.json";
  JsonFileCache cache;
  cache.write_list(f, json::parse(R"(["aaaa"])"));
  const files::FileIdentity kept = *files::identity(f);
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {kept.mtime_ns / 1000000000, kept.mtime_ns % 1000000000}};
  for (int round = 0; round < 20; ++round) {
    const std::string letters(4, static_cast<char>('b' + round));
    files::write_file_atomic(f, json::dump_indented(json::parse("[\"" + letters + "\"]")));
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    EXPECT_NE(files::identity(f)->inode, kept.inode);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the replaced file let go
  }
  EXPECT_EQ(cache.read(f)->as_array()[0].as_string(), std::string(4, static_cast<char>('b' + 19)));
}

TEST_F(JsonFileCacheTest, AnotherCachesSameSizeReplacementIsSeen) {
  // Two caches over one file, as two processes have: the other one replaces
  // the file twice at once, the second time with a file of the first one's
  // size. The file system may give that file the inode number the first one
  // had, and both are settled within one clock tick: still a new identity.
  std::string f = dir_ + "/list.json";
  JsonFileCache mine;
  JsonFileCache other;
  for (int round = 0; round < 50; ++round) {
    mine.write_list(f, json::parse(R"(["aaaa"])"));
    ASSERT_EQ(mine.read(f)->as_array()[0].as_string(), "aaaa");
    other.write_list(f, json::parse(R"(["cc"])"));
    other.write_list(f, json::parse(R"(["bbbb"])"));
    ASSERT_EQ(mine.read(f)->as_array()[0].as_string(), "bbbb") << "round " << round;
  }
}

TEST_F(JsonFileCacheTest, AnotherCachesAppendsAreFollowed) {
  // Another process's load-modify-save of a list this cache wrote: items
  // added at the end, and items dropped from the front of a capped list,
  // are taken from the file without parsing what this cache already holds.
  std::string f = dir_ + "/list.json";
  JsonFileCache mine;
  JsonFileCache other;
  auto other_writes = [&](const char* text) {
    json::Value list = json::parse(text);
    other.write_list(f, list);
    return json::dump_indented(list);
  };
  auto version = [&] {
    uint64_t v = 0;
    mine.read(f, &v);
    return v;
  };
  mine.write_list(f, json::parse(R"([{"a": 1}, {"b": [2, "x"]}, 3])"));
  uint64_t before = version();
  struct Case {
    const char* what;
    const char* text;
    std::optional<std::vector<long>> origin;  // from the version before
  };
  const Case cases[] = {
      {"appended", R"([{"a": 1}, {"b": [2, "x"]}, 3, {"c": "\u00e9"}, 4])", std::vector<long>{0, 1, 2, -1, -1}},
      {"dropped and appended", R"([3, {"c": "\u00e9"}, 4, 5])", std::vector<long>{2, 3, 4, -1}},
      {"dropped only", R"([4, 5])", std::vector<long>{2, 3}},
      {"the same text", R"([4, 5])", std::vector<long>{0, 1}},
      {"changed in the middle", R"([4, 6, 5])", std::nullopt},
      {"appended to what was read whole", R"([4, 6, 5, 7])", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string expected = other_writes(c.text);
    std::shared_ptr<const json::Value> seen = mine.read(f);
    ASSERT_TRUE(seen) << c.what;
    EXPECT_EQ(json::dump_indented(*seen), expected) << c.what;
    const uint64_t now = version();
    EXPECT_EQ(mine.origin_between(f, before, now), c.origin) << c.what;
    before = now;
  }
  // This cache's next load-modify-save starts from what it followed.
  json::Value list = *mine.take(f);
  list.push_back(json::Value(int64_t{9}));
  std::vector<long> origin{0, 1, 2, 3, -1};
  mine.write_list(f, list, &origin);
  std::ifstream in(f, std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, "[\n  4,\n  6,\n  5,\n  7,\n  9\n]");
  EXPECT_EQ(json::dump_indented(*other.read(f)), on_disk);
}

TEST_F(JsonFileCacheTest, AppendsInAnotherLayoutAreReadWhole) {
  std::string f = dir_ + "/list.json";
  JsonFileCache mine;
  mine.write_list(f, json::parse("[1, 2]"));
  // The same items and one more, written on one line: read whole.
  files::write_file_atomic(f, "[1, 2, 3]");
  EXPECT_EQ(json::dump_indented(*mine.read(f)), "[\n  1,\n  2,\n  3\n]");
  mine.write_list(f, json::parse("[1, 2]"));
  // An item appended that is not one JSON value: the whole file's error.
  files::write_file_atomic(f, "[\n  1,\n  2,\n  3x\n]");
  EXPECT_THROW(mine.read(f), JsonDecodeError);
}

// A list item nested `lists` deep, as text.
std::string deep_item(int lists) {
  return std::string(static_cast<size_t>(lists), '[') + "0" + std::string(static_cast<size_t>(lists), ']');
}

TEST_F(JsonFileCacheTest, ANewItemPastTheLimitIsRefusedBeforeTheFileChanges) {
  std::string f = dir_ + "/list.json";
  JsonFileCache cache;
  cache.write_list(f, json::parse("[1]"));
  for (const bool with_origin : {true, false}) {
    json::Value list = *cache.take(f);
    list.push_back(json::parse(deep_item(json::kMaxDepth)));
    std::vector<long> origin{0, -1};
    EXPECT_THROW(cache.write_list(f, std::move(list), with_origin ? &origin : nullptr), ValueError);
    EXPECT_EQ(files::read_file(f), "[\n  1\n]");
    EXPECT_EQ(json::dump_line(*cache.read(f)), "[1]");
  }
  // One level less leaves the file exactly at the limit.
  json::Value list = *cache.take(f);
  list.push_back(json::parse(deep_item(json::kMaxDepth - 1)));
  std::vector<long> origin{0, -1};
  cache.write_list(f, std::move(list), &origin);
  EXPECT_EQ(JsonFileCache().read(f)->as_array().size(), 2u);
}

TEST_F(JsonFileCacheTest, AnItemOneLevelPastTheLimitFromAnOlderFileIsWrittenBackAsItWas) {
  std::string f = dir_ + "/list.json";
  const std::string old_file = "[\n  1,\n  " + deep_item(json::kMaxDepth) + "\n]";
  files::write_file_atomic(f, old_file);
  JsonFileCache cache;
  json::Value list = *cache.take(f);
  ASSERT_EQ(list.as_array().size(), 2u);
  list.push_back(json::Value(int64_t{3}));
  std::vector<long> origin{0, 1, -1};
  cache.write_list(f, std::move(list), &origin);
  EXPECT_EQ(JsonFileCache().read(f)->as_array().size(), 3u);
  // Changing the deep item itself holds it to the limit.
  list = *cache.take(f);
  list.as_array()[1].push_back(json::Value(int64_t{4}));
  origin = {0, -1, 2};
  EXPECT_THROW(cache.write_list(f, std::move(list), &origin), ValueError);
  EXPECT_EQ(JsonFileCache().read(f)->as_array().size(), 3u);
}

}  // namespace
}  // namespace quarrin
