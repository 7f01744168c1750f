/*
 * Checks that values above U+10FFFF get no flags and category Cn, and lower-case to themselves.
 */
#include "common/unicode.h"

#include <gtest/gtest.h>

namespace quarrin::unicode {
namespace {

TEST(Unicode, OutOfRangeCodePointsHaveNoProperties) {
  EXPECT_EQ(flags(0x110000), 0u);
  EXPECT_EQ(category(0xFFFFFFFF), Category::kCn);
  char32_t out[3];
  ASSERT_EQ(to_lower(0x110000, out), 1u);
  EXPECT_EQ(out[0], 0x110000u);
}

}  // namespace
}  // namespace quarrin::unicode
