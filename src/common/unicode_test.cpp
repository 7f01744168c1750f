#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"

namespace quarrin::unicode {
namespace {

// Code points and the byte offsets where each starts, decoding forward.
std::vector<std::pair<char32_t, size_t>> decode_all(std::string_view s) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    out.emplace_back(decode(s, i), at);
  }
  return out;
}

std::vector<std::pair<char32_t, size_t>> decode_all_backward(std::string_view s) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = s.size(); i > 0;) {
    char32_t cp = decode_before(s, i);
    out.emplace(out.begin(), cp, i);
  }
  return out;
}

TEST(Unicode, EncodeDecodeRoundTripsEveryScalarValue) {
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char buf[4];
    size_t n = encode(cp, buf);
    std::string_view s(buf, n);
    size_t i = 0;
    ASSERT_EQ(decode(s, i), cp);
    ASSERT_EQ(i, n);
    size_t j = n;
    ASSERT_EQ(decode_before(s, j), cp);
    ASSERT_EQ(j, 0u);
    ASSERT_TRUE(is_valid_utf8(s));
  }
}

TEST(Unicode, EncodesUnencodableAsReplacement) {
  char buf[4];
  EXPECT_EQ(std::string(buf, encode(0xD800, buf)), "\xEF\xBF\xBD");
  EXPECT_EQ(std::string(buf, encode(0x110000, buf)), "\xEF\xBF\xBD");
}

struct Malformed {
  const char* name;
  std::string bytes;
};

class MalformedUtf8 : public ::testing::TestWithParam<Malformed> {};

// Each bad sequence decodes as one U+FFFD per byte, forward and backward
// alike, never reading past the text, and is refused by the validator.
TEST_P(MalformedUtf8, DecodesByteByByteAndIsRefused) {
  const std::string text = "a" + GetParam().bytes + "b";
  auto forward = decode_all(text);
  ASSERT_EQ(forward.size(), GetParam().bytes.size() + 2);
  EXPECT_EQ(forward.front().first, U'a');
  EXPECT_EQ(forward.back().first, U'b');
  for (size_t k = 1; k + 1 < forward.size(); ++k) {
    EXPECT_EQ(forward[k].first, kReplacementChar);
    EXPECT_EQ(forward[k].second, k);
  }
  EXPECT_EQ(decode_all_backward(text), forward);
  EXPECT_FALSE(is_valid_utf8(text));
  EXPECT_THROW(check_utf8(text), UnicodeError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedUtf8,
    ::testing::Values(Malformed{"lone_continuation", "\x80"},
                      Malformed{"bad_lead_c0", "\xC0"},
                      Malformed{"overlong_slash", "\xE0\x80"},
                      Malformed{"surrogate", "\xED\xA0\x80"},
                      Malformed{"above_max", "\xF4\x90\x80\x80"},
                      Malformed{"lead_f5", "\xF5"},
                      Malformed{"truncated_three", "\xE2\x82"},
                      Malformed{"truncated_four", "\xF0\x9F\x98"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unicode, TruncatedAtEndOfText) {
  std::string text = "x\xF0\x9F\x98";
  auto forward = decode_all(text);
  ASSERT_EQ(forward.size(), 4u);
  EXPECT_EQ(decode_all_backward(text), forward);
}

TEST(Unicode, ValidatorAcceptsWellFormedText) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
  EXPECT_NO_THROW(check_utf8("\xE2\x80\xA8"));
  try {
    check_utf8("ab\xFF");
    FAIL();
  } catch (const UnicodeError& e) {
    EXPECT_STREQ(e.what(), "invalid UTF-8 at byte offset 2");
  }
}

TEST(Unicode, CodePointsIteratesWithOffsets) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  std::vector<std::pair<char32_t, size_t>> seen;
  CodePoints cps(text);
  for (auto it = cps.begin(); it != cps.end(); ++it) seen.emplace_back(*it, it.offset());
  EXPECT_EQ(seen, (std::vector<std::pair<char32_t, size_t>>{{U'a', 0}, {0xE9, 1}, {0x1F600, 3}}));
}

TEST(Unicode, OutOfRangeCodePointsHaveNoProperties) {
  EXPECT_EQ(flags(0x110000), 0u);
  EXPECT_EQ(category(0xFFFFFFFF), Category::kCn);
  char32_t out[3];
  ASSERT_EQ(to_lower(0x110000, out), 1u);
  EXPECT_EQ(out[0], 0x110000u);
}

}  // namespace
}  // namespace quarrin::unicode
