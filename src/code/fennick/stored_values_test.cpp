/*
 * Checks the text forms, equality, ordering and cutting of stored values against literal results,
 * along with the kinds that must throw TypeError. Each test builds its own values, so they can run
 * in any order.
 */
#include "code/fennick/stored_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"

namespace quarrin::code::fennick_values {
namespace {

TEST(StoredValuesTest, TextFormsOfScalars) {
  EXPECT_EQ(str_of(json::Value("go")), "go");
  EXPECT_EQ(str_of(json::Value()), "None");
  EXPECT_EQ(str_of(json::Value(true)), "True");
  EXPECT_EQ(str_of(json::Value(int64_t{-7})), "-7");
  EXPECT_EQ(str_of(json::Value(2.0)), "2.0");
  EXPECT_EQ(json_key_of(json::Value()), "null");
  EXPECT_EQ(json_key_of(json::Value(false)), "false");
  EXPECT_THROW(str_of(json::Value::array()), TypeError);
}

TEST(StoredValuesTest, EqualityAsTheHostCompares) {
  EXPECT_TRUE(equal(json::Value(int64_t{1}), json::Value(1.0)));
  EXPECT_TRUE(equal(json::Value(int64_t{1}), json::Value(true)));
  // Text and number stay apart even though str_of gives "1" for both.
  EXPECT_FALSE(equal(json::Value("1"), json::Value(int64_t{1})));
  EXPECT_TRUE(equal(json::Value(), json::Value()));
}

TEST(StoredValuesTest, SortedDistinctOrdersLikeSortedSet) {
  // Order goes by bytes: 'G' (0x47) precedes 'c' (0x63), and the text starting with 0xc3 follows
  // the ASCII ones. The second "c" is dropped.
  std::vector<json::Value> labels = {json::Value("python"), json::Value("c"), json::Value("Go"),
                                     json::Value("cpp"), json::Value("c"), json::Value("\xc3\xa9")};
  std::vector<std::string> got;
  for (const json::Value& v : sorted_distinct(labels)) got.push_back(v.as_string());
  EXPECT_EQ(got, (std::vector<std::string>{"Go", "c", "cpp", "python", "\xc3\xa9"}));

  std::vector<json::Value> numbers = {json::Value(int64_t{3}), json::Value(1.0), json::Value(true)};
  EXPECT_EQ(sorted_distinct(numbers).size(), 2u);  // 1.0 and True are one member

  std::vector<json::Value> one_none = {json::Value(), json::Value()};
  EXPECT_EQ(sorted_distinct(one_none).size(), 1u);  // nothing to compare

  std::vector<json::Value> mixed = {json::Value("a"), json::Value()};
  EXPECT_THROW(sorted_distinct(mixed), TypeError);
  // One list would need no sorting, yet it throws, because kinds are checked while duplicates are
  // removed.
  std::vector<json::Value> lists = {json::Value::array()};
  EXPECT_THROW(sorted_distinct(lists), TypeError);
}

TEST(StoredValuesTest, CutCountsCodePoints) {
  // Each character here takes two bytes, so two code points give four bytes; a cut by bytes would
  // keep one character.
  EXPECT_EQ(cut(json::Value("\xc3\xa9\xc3\xa9\xc3\xa9"), 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(cut(json::Value("ab"), 8), "ab");
  EXPECT_THROW(cut(json::Value(int64_t{5}), 8), TypeError);
}

}  // namespace
}  // namespace quarrin::code::fennick_values
