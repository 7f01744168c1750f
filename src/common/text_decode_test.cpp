#include "common/text_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"

namespace quarrin::files {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  std::string input;
  std::string replaced;
  const char* error;  // nullptr when valid
};

// Answers taken from the host: bytes.decode("utf-8", "replace") and the
// UnicodeDecodeError text of a strict decode.
const DecodeCase kCases[] = {
    {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80", nullptr},
    {"\xED\xA0\x80", kBad + kBad + kBad,
     "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
    {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad,
     "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
    {"a\xE2\x82", "a" + kBad, "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
    {"\xC0\xAF", kBad + kBad, "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
    {"\xE2\x82(", kBad + "(", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
    {"\xF0\x9F\x98", kBad, "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
    {std::string("\0\xFF", 2), std::string("\0", 1) + kBad,
     "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
};

TEST(TextDecode, ReplacesMaximalSubpartsAndReportsTheFirstFault) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_utf8_replace(c.input), c.replaced);
    EXPECT_EQ(is_valid_utf8(c.input), c.error == nullptr);
    if (c.error) {
      try {
        check_utf8(c.input);
        ADD_FAILURE() << "no error";
      } catch (const UnicodeError& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else {
      EXPECT_NO_THROW(check_utf8(c.input));
    }
  }
}

TEST(TextDecode, UniversalNewlines) {
  EXPECT_EQ(translate_newlines("a\r\nb\rc\n\r\r\n"), "a\nb\nc\n\n\n");
  EXPECT_EQ(translate_newlines("no returns"), "no returns");
}

}  // namespace
}  // namespace quarrin::files
