/*
 * Parses JSON text of a chosen depth and checks the nesting count, its cap, and the write limit,
 * with values on either side of the boundary. The last test exercises only the parser, given the
 * read limit as its depth.
 */
#include "common/stored_nesting.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"
#include "common/json_reader.h"

namespace quarrin::stored_nesting {
namespace {

std::string nested_text(int lists, std::string_view inner) {
  return std::string(static_cast<size_t>(lists), '[') + std::string(inner) + std::string(static_cast<size_t>(lists), ']');
}

TEST(StoredNesting, NestingCountsEveryContainerEmptyOnesIncluded) {
  const struct {
    const char* text;
    int nesting;
  } cases[] = {
      {"1", 0}, {"\"x\"", 0}, {"[]", 1}, {"{}", 1}, {"[1, 2]", 1}, {"[[], 1]", 2},
      {"{\"a\": {\"b\": [[]]}, \"c\": 1}", 4}, {"[1, [2, [3]], {\"k\": []}]", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(nesting_of(json::parse(c.text)), c.nesting) << c.text;
}

TEST(StoredNesting, CountingStopsPastTheCap) {
  const json::Value deep = json::parse(nested_text(900, "1"));
  EXPECT_EQ(nesting_of(deep), 900);
  // The cap makes the answer 11, meaning "more than 10", not the true depth of 900.
  EXPECT_EQ(nesting_of(deep, 10), 11);
  // With a cap of 0 even an empty list is past it, so the answer is cap + 1 = 1.
  EXPECT_EQ(nesting_of(json::parse("[]"), 0), 1);
}

TEST(StoredNesting, ARecordMayTakeItsFileToTheLimitAndNoFurther) {
  // A record of a list file sits one level down.
  const json::Value fits = json::parse(nested_text(kMaxStoredDepth - 1, "0"));
  // One level down leaves room for 999, so these 1000 lists are one too many.
  const json::Value past = json::parse(nested_text(kMaxStoredDepth, "0"));
  EXPECT_TRUE(storable(fits, 1));
  EXPECT_FALSE(storable(past, 1));
  EXPECT_NO_THROW(check_storable(fits, 1, "a record"));
  try {
    check_storable(past, 1, "a record");
    FAIL() << "a record one level past the limit was let through";
  } catch (const ValueError& e) {
    // The numbers are spelled out, so changing kMaxStoredDepth means changing this text too.
    EXPECT_EQ(std::string(e.what()),
              "a record is nested too deep to be stored: it sits 1 level into a file that may nest at most 1000 "
              "levels, which leaves it 999");
  }
  // A scalar nests 0 levels, so it fits even where the room left is 0.
  EXPECT_TRUE(storable(json::parse("\"scalar\""), kMaxStoredDepth));
}

TEST(StoredNesting, ReadersTakeWhatEveryWriterLetsThrough) {
  static_assert(kMaxStoredReadDepth > kMaxStoredDepth);
  EXPECT_NO_THROW(json::parse(nested_text(kMaxStoredReadDepth, "0"), nullptr, kMaxStoredReadDepth));
  EXPECT_THROW(json::parse(nested_text(kMaxStoredReadDepth + 1, "0"), nullptr, kMaxStoredReadDepth),
               JsonDecodeError);
}

}  // namespace
}  // namespace quarrin::stored_nesting
