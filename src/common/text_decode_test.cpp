#include "common/text_decode.h"

#include <gtest/gtest.h>

namespace quarrin::files {
namespace {

TEST(TextDecode, UniversalNewlines) {
  EXPECT_EQ(translate_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(translate_newlines("no returns"), "no returns");
  std::string text = "\r\r\nx\r";
  translate_newlines_in_place(text);
  EXPECT_EQ(text, "\n\nx\n");
}

}  // namespace
}  // namespace quarrin::files
