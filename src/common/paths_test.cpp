#include "common/paths.h"

#include <gtest/gtest.h>

namespace quarrin::paths {
namespace {

TEST(Paths, NormalizeLikePosixpath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},        {"///a//b/", "/a/b"}, {"//a/../..", "//"}, {"../a/../..", "../.."},
      {"/./..", "/"},   {"a/b/../../..", ".."}, {"./", "."},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

TEST(Paths, JoinAndSplit) {
  EXPECT_EQ(join("a", {"b", "/c", "d"}), "/c/d");
  EXPECT_EQ(join("a/", "b"), "a/b");
  EXPECT_EQ(join("", "b"), "b");
  EXPECT_EQ(splitext("dir.d/.rc"), std::make_pair(std::string("dir.d/.rc"), std::string()));
  EXPECT_EQ(dirname("//a//b"), "//a");
  EXPECT_EQ(dirname("///b"), "///");
}

TEST(Paths, AbsoluteKeepsDotDot) {
  EXPECT_EQ(absolute("x/./../y/", "/work//here"), "/work/here/x/../y");
  EXPECT_EQ(absolute("///abs", "/ignored"), "/abs");
  EXPECT_EQ(pure_path_str("//x/"), "//x");
}

}  // namespace
}  // namespace quarrin::paths
