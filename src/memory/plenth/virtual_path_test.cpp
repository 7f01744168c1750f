/*
 * Checks how paths are split, how id parts are cut from file names and which paths count as memory
 * writes, with the edge cases of empty segments and missing separators.
 */
#include "memory/plenth/virtual_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrin::plenth {
namespace {

std::vector<std::string> segments(std::string_view path) {
  VirtualPath parts = parse_virtual_path(path);
  // Copies the views into strings so that they compare with the expected lists.
  return {parts.segments.begin(), parts.segments.end()};
}

TEST(VirtualPathTest, SegmentsAsTheHostSplitsTheStrippedPath) {
  EXPECT_EQ(segments(""), (std::vector<std::string>{""}));
  EXPECT_EQ(segments("///"), (std::vector<std::string>{""}));
  EXPECT_EQ(segments("/a//b/"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(segments("Context/Épisodic/x.json"), (std::vector<std::string>{"Context", "Épisodic", "x.json"}));
  // Lower-casing must reach letters beyond ASCII.
  EXPECT_EQ(parse_virtual_path("ÉCONTEXT/Sub").folder_word, "écontext");
  EXPECT_EQ(parse_virtual_path("ÉCONTEXT/Sub").sub_folder(), "Sub");
}

TEST(VirtualPathTest, IdPart) {
  EXPECT_EQ(id_part("2024-01-01_abc123.json"), "abc123");
  EXPECT_EQ(id_part("abc123.tar.gz"), "abc123");
  EXPECT_EQ(id_part("a_b_c.d.e"), "c");
  // Nothing stands between the underscore and the dot, so the id part is empty.
  EXPECT_EQ(id_part("x_.json"), "");
  EXPECT_EQ(id_part(".json"), "");
  EXPECT_EQ(id_part("plain"), "plain");
}

TEST(VirtualPathTest, WritesMemory) {
  EXPECT_TRUE(writes_memory("/CONTEXT/x"));
  // One segment alone has no sub-folder.
  EXPECT_FALSE(writes_memory("context"));
  EXPECT_FALSE(writes_memory("documents/knowledge"));
}

}  // namespace
}  // namespace quarrin::plenth
