/*
 * Pins down the exact bytes of the cache file and how save() chooses between appending, merging
 * and rewriting whole. The first tests work on text alone, through serialize() and parse(). The
 * later ones share a fixture with a temporary folder and compare the file with serialize() after a
 * save, since an append must give the same bytes as a whole write. Where the bytes cannot tell the
 * two apart, the inode does: an append keeps it. The last tests cover two caches on one file and a
 * write that fails part way.
 */
#include "memory/embedding/embedding_cache.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/testing/temp_folder.h"

namespace quarrin::embedding {
namespace {

TEST(EmbeddingCache, KeysAreTheDigestPrefix) {
  EXPECT_EQ(EmbeddingCache::key_for("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(EmbeddingCache::key_for(""), "e3b0c44298fc1c14");
}

TEST(EmbeddingCache, SerializesAsCompactHostJson) {
  EmbeddingCache cache;
  cache.put("k2", share(PlainVector({0.1f, -2.5f})));
  cache.put("k1", share(PlainVector({0.0f, 1e-7f, 1e20f})));
  cache.put("k2", share(PlainVector({3.0f})));  // replaced in place
  // k2 keeps its first place because put() assigns into the existing slot. Each float is widened
  // to a double before it is spelled, so 1e-7f shows the digits of its nearest 32-bit value.
  EXPECT_EQ(cache.serialize(),
            "{\"k2\": [3.0], \"k1\": [0.0, 1.0000000116860974e-07, 1.0000000200408773e+20]}");
  EXPECT_EQ(EmbeddingCache().serialize(), "{}");
  EmbeddingCache odd;
  // The divisions give the two infinities and NaN, which are written as bare words that strict
  // JSON does not have but Scanner::number() reads back.
  odd.put("n", share(PlainVector::from_doubles(std::vector<double>{1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0})));
  EXPECT_EQ(odd.serialize(), "{\"n\": [Infinity, -Infinity, NaN]}");
}

TEST(EmbeddingCache, ParsesInFileOrderAndDropsZeroVectors) {
  EmbeddingCache cache = EmbeddingCache::parse(
      R"({"b": [0.6, 0.8], "z": [0, 0.0], "e": [], "a": [1, -2]})");
  // z holds only zeros and e is empty, so both are dropped; b and a stay in file order, not
  // sorted.
  ASSERT_EQ(cache.size(), 2u);
  auto it = cache.entries().begin();
  EXPECT_EQ(it->first, "b");
  EXPECT_EQ(it->second->data(), (std::vector<float>{0.6f, 0.8f}));
  ++it;
  EXPECT_EQ(it->first, "a");
  EXPECT_EQ(cache.find("z"), nullptr);
}

TEST(EmbeddingCache, RefusesFilesOfAnotherShape) {
  EXPECT_THROW(EmbeddingCache::parse("[1]"), TypeError);
  EXPECT_THROW(EmbeddingCache::parse(R"({"a": [1], "b": {"x": 1}})"), TypeError);
  EXPECT_THROW(EmbeddingCache::parse(R"({"a": [1, "2"]})"), TypeError);
  EXPECT_THROW(EmbeddingCache::parse("{]"), ValueError);
  // The closing brace is absent here too, but scanning stops at the x, which is neither the end of
  // the text nor a zero byte, so this is an error and not a torn write.
  EXPECT_THROW(EmbeddingCache::parse("{\"a\": [1], \"b\": [2] x"), ValueError);
  EXPECT_THROW(EmbeddingCache::parse("{\"a\": [1]}\xff"), ValueError);
}

TEST(EmbeddingCache, RoundTripsItsOwnFile) {
  EmbeddingCache cache;
  cache.put("x", share(PlainVector({0.1f, 0.2f, -0.3f, 123456.78f})));
  EmbeddingCache back = EmbeddingCache::parse(cache.serialize());
  ASSERT_NE(back.find("x"), nullptr);
  // Exact equality holds because the spelled double reads back as the same double, which narrows
  // to the same float.
  EXPECT_EQ(back.find("x")->data(), cache.find("x")->data());
}

}  // namespace
}  // namespace quarrin::embedding

namespace quarrin::embedding {
namespace {

class EmbeddingCacheFile : public ::testing::Test {
 protected:
  // The seed must not be 0: the vector would be all zeros, and reading the file back would drop
  // it.
  static VectorPtr vec(float seed) { return share(PlainVector({seed, 0.1f * seed, -seed / 3.0f})); }
  std::string bytes() const { return files::read_file(path_); }

  // Declared before path_, whose initializer uses it; members are initialized in declaration
  // order.
  test_support::TempFolder folder_{"cache-test"};
  std::string path_ = folder_.path() + "/embedding_cache.json";
};

TEST_F(EmbeddingCacheFile, SavesGrowTheFileInPlaceToTheBytesOfOneWholeWrite) {
  EmbeddingCache cache;
  cache.save(path_);
  EXPECT_EQ(bytes(), "{}");
  const uint64_t inode = files::identity(path_)->inode;
  int next = 1;
  // The first round appends to "{}", where the new member goes over the brace at offset 1 with no
  // separator before it. The round of 0 returns without writing.
  for (int added : {1, 3, 0, 2}) {  // several saves, one with nothing new
    for (int i = 0; i < added; ++i, ++next) cache.put("k" + std::to_string(next), vec(static_cast<float>(next)));
    cache.save(path_);
    EXPECT_EQ(bytes(), cache.serialize());
  }
  EXPECT_EQ(files::identity(path_)->inode, inode);  // appended, never replaced

  // Read back, added to and saved again: still in place and whole.
  EmbeddingCache back = EmbeddingCache::read(path_);
  // read() found the file in our own compact layout, so the map mirrors it and this entry can be
  // appended.
  back.put("later", vec(9.0f));
  back.save(path_);
  EXPECT_EQ(bytes(), back.serialize());
  EXPECT_EQ(files::identity(path_)->inode, inode);
}

TEST_F(EmbeddingCacheFile, ChangedEntriesAndOutsideWritersGetAWholeRewrite) {
  EmbeddingCache cache;
  cache.put("a", vec(1.0f));
  cache.save(path_);
  // Entry a is at index 0, below the one entry the file mirrors, so put() forgets the mirroring
  // and the next save cannot append.
  cache.put("a", vec(2.0f));  // replaces bytes inside the file
  cache.put("b", vec(3.0f));
  cache.save(path_);
  EXPECT_EQ(bytes(), cache.serialize());

  // The file's identity changes, so the next save merges x into the map first; serialize() below
  // therefore includes it.
  files::write_file_atomic(path_, R"({"x": [1.0]})");  // another writer
  cache.put("c", vec(4.0f));
  cache.save(path_);
  EXPECT_EQ(bytes(), cache.serialize());

  // A file whose numbers another writer spelled differently is rewritten
  // whole at the next save, as it always was.
  files::write_file_atomic(path_, R"({"x": [0.1, 1]})");
  // The int 1 and the 0.1 that no float holds exactly both make the text non-compact. The file is
  // known but not mirrored, so save() rewrites it whole, with 0.1 spelled as 0.10000000149011612.
  EmbeddingCache foreign = EmbeddingCache::read(path_);
  foreign.put("y", vec(5.0f));
  foreign.save(path_);
  EXPECT_EQ(bytes(), foreign.serialize());
}

TEST_F(EmbeddingCacheFile, ATornTailKeepsTheMembersBeforeItAndIsRewrittenWhole) {
  EmbeddingCache cache;
  cache.put("a", vec(1.0f));
  cache.put("b", vec(2.0f));
  cache.save(path_);
  const std::string before = bytes();
  cache.put("c", vec(3.0f));
  cache.put("d", vec(4.0f));
  cache.save(path_);
  const std::string after = bytes();
  // Every cut of the appended bytes, and a tail of zero bytes where a
  // machine crash left the file longer than what reached the disk.
  for (size_t cut = before.size() - 1; cut < after.size(); ++cut) {
    // The first cut falls where the old closing brace stood, the offset at which the append began;
    // the last one lacks only the new brace.
    for (const std::string& filler : {std::string(), std::string(7, '\0')}) {
      const std::string torn = after.substr(0, cut) + filler;
      files::write_file_atomic(path_, torn);
      EmbeddingCache::ReadNote note;
      EmbeddingCache back = EmbeddingCache::read(path_, &note);
      EXPECT_TRUE(note.torn) << cut;
      // a and b are whole at each cut. c counts once the cut reaches the separator before d, and d
      // only when nothing but the closing brace is gone.
      const size_t whole_members = 2 + (cut >= after.find(", \"d\"") ? 1 : 0) + (cut == after.size() - 1 ? 1 : 0);
      EXPECT_EQ(back.size(), whole_members) << cut;
      EXPECT_NE(back.find("b"), nullptr);
      back.put("e", vec(5.0f));
      back.save(path_);
      EXPECT_EQ(bytes(), back.serialize()) << cut;
    }
  }
  // The uncut text must not be reported as torn.
  EmbeddingCache::ReadNote note;
  EmbeddingCache::parse(after, &note);
  EXPECT_FALSE(note.torn);
}

}  // namespace
}  // namespace quarrin::embedding

namespace quarrin::embedding {
namespace {

class EmbeddingCacheSharing : public EmbeddingCacheFile {};

TEST_F(EmbeddingCacheSharing, CachesSavingToOneFileKeepEachOthersEntries) {
  EmbeddingCache a;
  EmbeddingCache b;
  a.put("a1", vec(1.0f));
  a.save(path_);
  b.put("b1", vec(2.0f));
  b.save(path_);  // a file it never saw: merged, not replaced
  a.put("a2", vec(3.0f));
  a.save(path_);  // the file is b's now: merged again, then written whole
  b.put("b2", vec(4.0f));
  b.save(path_);
  // b's first save leaves a1, b1. a then merges that file and adds a2, and b merges again and adds
  // b2.
  EmbeddingCache back = EmbeddingCache::read(path_);
  std::vector<std::string> keys;
  for (const auto& [key, vector] : back.entries()) keys.push_back(key);
  // The file's entries first, in its order, then the saver's others.
  EXPECT_EQ(keys, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
  EXPECT_EQ(bytes(), b.serialize());

  // Unchanged since b wrote it: b appends in place again.
  const uint64_t inode = files::identity(path_)->inode;
  b.put("b3", vec(5.0f));
  b.save(path_);
  EXPECT_EQ(files::identity(path_)->inode, inode);
  EXPECT_EQ(bytes(), b.serialize());
}

TEST_F(EmbeddingCacheSharing, AMergeKeepsTheVectorsThisCacheHolds) {
  files::write_file_atomic(path_, R"({"x": [1.0], "y": [2.0], "z": [0.0]})");
  EmbeddingCache mine;
  const VectorPtr held = vec(7.0f);
  mine.put("w", vec(6.0f));
  // The file has y as well, with another vector. The merge takes the place from the file and the
  // vector from this map.
  mine.put("y", held);
  mine.save(path_);
  EXPECT_EQ(mine.find("y"), held);  // the very object callers were given
  EXPECT_EQ(mine.find("x")->data(), (std::vector<float>{1.0f}));
  EXPECT_EQ(mine.find("z"), nullptr);  // an all-zero member is never a result
  EmbeddingCache back = EmbeddingCache::read(path_);
  std::vector<std::string> keys;
  for (const auto& [key, vector] : back.entries()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "w"}));
  EXPECT_EQ(back.find("y")->data(), held->data());
}

TEST_F(EmbeddingCacheSharing, AFileOfAnotherShapeIsReplacedAsBefore) {
  files::write_file_atomic(path_, "not json");
  EmbeddingCache cache;
  cache.put("a", vec(1.0f));
  // Parsing the old text throws inside merge_file(), which swallows the error and adds nothing, so
  // the whole write goes ahead.
  cache.save(path_);
  EXPECT_EQ(bytes(), cache.serialize());
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(EmbeddingCacheSharing, AFailedAppendPutsThePreviousTextBack) {
  EmbeddingCache cache;
  cache.put("a", vec(1.0f));
  cache.save(path_);
  cache.put("b", vec(2.0f));
  cache.save(path_);  // appended
  const std::string before = bytes();
  // The added 0.5 keeps the first seed off zero, so all 200 entries survive the read at the end.
  for (int i = 0; i < 200; ++i) cache.put("big" + std::to_string(i), vec(static_cast<float>(i) + 0.5f));

  // The file-size limit stops the append part way, as a full disk would.
  struct sigaction ignore {};
  struct sigaction old_action {};
  // The default action of SIGXFSZ ends the process; with it ignored, the write fails with EFBIG
  // instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  // Leaves room for about 100 more bytes, far fewer than 200 members need, so the append fails
  // after it has begun. Only the soft limit is lowered, so it can be raised again afterwards.
  limit.rlim_cur = before.size() + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  int error_number = 0;
  // The error is caught here so that the limit and the signal action are restored before anything
  // is checked.
  try {
    cache.save(path_);
  } catch (const OSError& e) {
    error_number = e.error_number();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(error_number, EFBIG);
  EXPECT_EQ(bytes(), before);

  // The next save writes the whole file.
  cache.save(path_);
  // The failed append left the file unknown to the cache, so this save merges a and b from it,
  // which changes nothing, and writes all 202 entries.
  EXPECT_EQ(bytes(), cache.serialize());
  EXPECT_EQ(EmbeddingCache::read(path_).size(), 202u);
}

}  // namespace
}  // namespace quarrin::embedding
