/*
 * Pins which strings pass as single ref names and which as slash-separated ref paths, each check
 * streaming the offending string on failure.
 */
#include "memory/ostrel/refs.h"

#include <gtest/gtest.h>

#include <string>

namespace quarrin::history {
namespace {

TEST(RefStore, RefNames) {
  for (const char* good : {"main", "agent-007", ".hidden", "a.b", "...", "with space"}) {
    EXPECT_TRUE(is_valid_ref_name(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "/", "a\\b"}) {
    EXPECT_FALSE(is_valid_ref_name(bad)) << bad;
  }
  // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
  // end at "a".
  EXPECT_FALSE(is_valid_ref_name(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_ref_name(std::string(1, '\0')));
}

TEST(RefStore, RefPaths) {
  for (const char* good : {"refs/heads/main", "refs/tags/v1", "HEADS", "refs/remotes/origin/x"}) {
    EXPECT_TRUE(is_valid_ref_path(good)) << good;
  }
  for (const char* bad : {"", "/refs/x", "refs//x", "refs/x/", "../x", "refs/../x", "refs/./x", "refs\\x"}) {
    EXPECT_FALSE(is_valid_ref_path(bad)) << bad;
  }
  // Twelve visible characters plus the NUL make 13.
  EXPECT_FALSE(is_valid_ref_path(std::string("refs/heads/a\0", 13)));
}

}  // namespace
}  // namespace quarrin::history
