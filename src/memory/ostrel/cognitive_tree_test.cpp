#include "memory/ostrel/cognitive_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ids.h"
#include "common/zlib_codec.h"

namespace quarrin::history {
namespace {

TreeEntry entry(int i) {
  const std::string id = ids::sha256_hex("blob " + std::to_string(i));
  const char* types[] = {"episodic", "semantic", "procedural"};
  return TreeEntry::for_blob(types[i % 3], id, "memory " + std::to_string(i) + ": line one\nline two, \"quoted\" \u00e9");
}

// A grown open tree answers as the same tree made whole: its id, its zlib
// stream, and that stream in the two pieces a commit writes.
void expect_same_as_whole(const OpenTreeText& open, const CognitiveTree& whole) {
  EXPECT_EQ(open.entry_count(), static_cast<int64_t>(whole.entries.size()));
  EXPECT_EQ(open.id(), whole.sha());
  const std::string compressed = codec::zlib_compress(whole.canonical_text());
  EXPECT_EQ(open.compressed(), compressed);
  EXPECT_EQ(std::string(open.compressed_head()) + open.compressed_tail(), compressed);
}

TEST(OpenTreeText, GrowsAsTheWholeTree) {
  // Enough entries for the zlib stream to close several blocks, checked at
  // sizes on both sides of the first ones.
  for (int start : {0, 1, 700}) {
    CognitiveTree whole;
    for (int i = 0; i < start; ++i) whole.add_entry(entry(i));
    OpenTreeText open = start == 0 ? OpenTreeText() : OpenTreeText(whole);
    expect_same_as_whole(open, whole);
    for (int i = start; i < start + 1200; ++i) {
      open.append(entry(i));
      whole.add_entry(entry(i));
      if (i % 97 == 0 || i == start) {
        SCOPED_TRACE("start " + std::to_string(start) + ", entries " + std::to_string(i + 1));
        expect_same_as_whole(open, whole);
      }
    }
    expect_same_as_whole(open, whole);
  }
}

TEST(OpenTreeText, DuplicateEntriesStayInOrder) {
  CognitiveTree whole;
  OpenTreeText open;
  for (int i : {3, 3, 1, 3}) {
    open.append(entry(i));
    whole.add_entry(entry(i));
  }
  expect_same_as_whole(open, whole);
}

}  // namespace
}  // namespace quarrin::history
