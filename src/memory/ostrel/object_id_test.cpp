/*
 * Fixes the exact canonical text of history records, the ids hashed from two of those texts, and
 * the rule for what counts as an id. An id is the hash of the text, so a change of key order,
 * separator, escape or number form would give a record a different id from the one it is already
 * stored under. The expected strings are therefore part of the stored format.
 */
#include "memory/ostrel/object_id.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/ostrel/cognitive_tree.h"
#include "memory/ostrel/memory_blob.h"
#include "memory/ostrel/memory_commit.h"

namespace quarrin::history {
namespace {

TEST(ObjectId, ValidIdsAreSixtyFourLowercaseHexDigits) {
  EXPECT_TRUE(is_valid_object_id(std::string(64, 'a')));
  EXPECT_TRUE(is_valid_object_id("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_valid_object_id(std::string(63, 'a')));
  EXPECT_FALSE(is_valid_object_id(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_object_id(std::string(64, 'A')));
  EXPECT_FALSE(is_valid_object_id(std::string(64, 'g')));
  EXPECT_FALSE(is_valid_object_id(""));
  // The NUL sits inside a string of the right length, so only the test of each character can
  // refuse it.
  std::string with_nul(64, 'a');
  with_nul[10] = '\0';
  EXPECT_FALSE(is_valid_object_id(with_nul));
  // Three characters plus 61 make 64, so the length is right and the dots and slash must be what
  // fails. An id becomes part of a file path.
  EXPECT_FALSE(is_valid_object_id("../" + std::string(61, 'a')));
}

TEST(ObjectId, EmptyTreeKnownAnswer) {
  CognitiveTree tree;
  EXPECT_EQ(tree.canonical_text(), R"({"entries": [], "type": "tree"})");
  EXPECT_EQ(tree.sha(), "930964e448bb04f06087300d960125ad99efae521678bd75d92232165770d684");
}

TEST(ObjectId, WorkedExampleBlob) {
  MemoryBlob blob;
  blob.content = "Caf\xc3\xa9\nbar";
  blob.memory_type = "semantic";
  blob.importance = 0.7;
  blob.tags = {"x"};
  // Set as b, then a, yet expected as a, then b: sorting reaches nested maps and ignores insertion
  // order.
  blob.metadata.as_object().set(std::string_view("b"), json::Value(int64_t{1}));
  blob.metadata.as_object().set(std::string_view("a"), json::Value(true));
  blob.created_at = "2024-05-06T07:08:09.123456";
  EXPECT_EQ(blob.canonical_text(),
            R"({"content": "Caf\u00e9\nbar", "created_at": "2024-05-06T07:08:09.123456", "importance": 0.7, )"
            R"("keywords": [], "memory_type": "semantic", "metadata": {"a": true, "b": 1}, "persons": [], )"
            R"("tags": ["x"], "type": "blob"})");
  EXPECT_EQ(blob.sha(), "4c1ecb4f4c911bd37b7cb77666020fd4c1248f66ce9edd9d3c4cf1d599cd6e51");
  MemoryBlob again = MemoryBlob::from_dict(blob.to_dict());
  EXPECT_EQ(again.sha(), blob.sha());
}

TEST(ObjectId, TreeTextSplicedFromEntriesEqualsTheCanonicalText) {
  CognitiveTree tree;
  std::string joined;
  for (int i = 0; i < 5; ++i) {
    TreeEntry entry = TreeEntry::for_blob("episodic", std::string(64, static_cast<char>('a' + i)),
                                          "line one\nline \"two\" \xe2\x82\xac and a long tail of text");
    if (i > 0) joined += ", ";
    // Compared after every entry, so the text with a single entry and no separator is covered as
    // well as the joined ones.
    entry.append_canonical(joined);
    tree.add_entry(entry);
    EXPECT_EQ(tree_text_from_entries(joined), tree.canonical_text());
  }
  EXPECT_EQ(tree.entries[0].path, "episodic/aaaaaaaaaaaa");
  // The line break has become a space. The euro sign is three bytes but one code point, so these
  // 30 code points take 32 bytes and a cut by bytes would end earlier.
  EXPECT_EQ(tree.entries[0].name, "line one line \"two\" \xe2\x82\xac and a lo");  // 30 code points
}

TEST(ObjectId, CommitKeepsItsTreeUnderTree) {
  MemoryCommit commit = MemoryCommit::make(std::string(64, 'b'), "m", "au", "ag");
  commit.timestamp = "2024-05-06T07:08:10";
  commit.stats.as_object().set(std::string_view("added"), json::Value(int64_t{1}));
  commit.stats.as_object().set(std::string_view("total"), json::Value(int64_t{1}));
  std::string expected =
      R"({"agent_id": "ag", "author": "au", "message": "m", "parents": [], )"
      R"("stats": {"added": 1, "total": 1}, "timestamp": "2024-05-06T07:08:10", "tree": ")";
  expected.append(64, 'b');
  expected.append(R"(", "type": "commit"})");
  EXPECT_EQ(commit.canonical_text(), expected);
}

}  // namespace
}  // namespace quarrin::history
