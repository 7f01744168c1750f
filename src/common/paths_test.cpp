/*
 * Checks the lexical rules against literal results, and the quick normal-form test against the
 * full normalizer. The cases lean on the edges: roots of one, two and three slashes, ".." that
 * cancels or stays, and names that start with a dot. The working directory is always passed in, so
 * no result depends on where the program runs.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrin::paths {
namespace {

TEST(Paths, NormalizeLikePosixpath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},        {"///a//b/", "/a/b"}, {"//a/../..", "//"}, {"../a/../..", "../.."},
      {"/./..", "/"},   {"a/b/../../..", ".."}, {"./", "."},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

// Every path of up to seven characters from "a", "." and "/": one told
// plainly normal is its own normal form, and the plain shapes are told so.
TEST(Paths, PlainlyNormalPathsAreTheirOwnNormalForm) {
  // The list is also the work queue: each path shorter than seven characters appends three longer
  // ones, 3280 in all.
  std::vector<std::string> paths = {""};
  size_t told = 0;
  for (size_t from = 0; from < paths.size(); ++from) {
    // A copy, because push_back below may move the vector's elements.
    const std::string path = paths[from];
    if (is_plainly_normal(path)) {
      EXPECT_EQ(normalize_path(path), path);
      ++told;
    }
    if (path.size() < 7) {
      for (char c : {'a', '.', '/'}) paths.push_back(path + c);
    }
  }
  // Without this floor, a function that refused every path would pass the loop.
  EXPECT_GT(told, size_t{100});
  for (const char* plain : {"a", "/a", "src/pkg/m.py", "/x/.a/..b/c..", ".hidden"}) {
    EXPECT_TRUE(is_plainly_normal(plain)) << plain;
  }
  for (const char* other : {"", "/", ".", "..", "a/", "a//b", "//a", "./a", "a/./b", "a/..", "../a"}) {
    EXPECT_FALSE(is_plainly_normal(other)) << other;
  }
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
