/*
 * Checks parse() against json.loads on number kinds, repeated keys, the precedence of UTF-8
 * errors, and error positions.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/errors.h"

namespace quarrin::json {
namespace {

TEST(ReaderTest, KindsAreTheHosts) {
  EXPECT_EQ(parse("-0"), Value(0));
  EXPECT_TRUE(parse("-0.0").is_float());
  EXPECT_TRUE(parse("1E2").is_float());
  // This is 2^64 - 1, one past what a signed 64-bit int can reach twice over, yet still short of
  // needing its digits kept.
  EXPECT_TRUE(parse("18446744073709551615").is_big_unsigned());
  EXPECT_EQ(parse("1e400").as_float(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse(R"({"a": 1, "a": 2})"), Value::object({{"a", 2}}));
}

TEST(ReaderTest, InvalidUtf8WinsOverSyntaxErrors) {
  // The host decodes the whole text before it parses any of it.
  EXPECT_THROW(parse("[1, 2 \"\xFF\""), UnicodeError);
  EXPECT_THROW(parse("[1 2, \"\xFF\"]"), UnicodeError);
  try {
    parse("[\"\xE2\x82\"]");
    FAIL();
  } catch (const UnicodeError& e) {
    // E2 announces three bytes and 82 continues it, but the quote at byte 4 does not, so the range
    // covers bytes 2-3.
    EXPECT_STREQ(e.what(), "'utf-8' codec can't decode bytes in position 2-3: invalid continuation byte");
  }
}

TEST(ReaderTest, ErrorsCarryCodePointPositions) {
  try {
    parse("{\"é😀\": 1,\n \"x\" 2}");
    FAIL();
  } catch (const JsonDecodeError& e) {
    EXPECT_EQ(e.msg(), "Expecting ':' delimiter");
    EXPECT_EQ(e.pos(), 15u);
    EXPECT_EQ(e.lineno(), 2u);
    EXPECT_EQ(e.colno(), 6u);
  }
}

}  // namespace
}  // namespace quarrin::json
