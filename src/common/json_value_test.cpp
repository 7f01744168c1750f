/*
 * Exercises the JSON Object and Value types through their public calls. The parameterised tests
 * fill an object with n members, where key-i holds the integer i, then change it and compare both
 * the order of its keys and what lookups find. The remaining tests build Values directly and check
 * kinds, integer and float limits, equality, moves and the errors thrown on misuse. Each test
 * makes its own data, so they can run in any order.
 */
#include "common/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"

namespace quarrin::json {
namespace {

// Lists keys in iteration order. Order has to be checked this way because equality between objects
// ignores it.
std::vector<std::string> keys_of(const Object& o) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : o) keys.push_back(key);
  return keys;
}

std::string key(int i) { return "key-" + std::to_string(i); }

// Small objects search linearly, large ones through the index: run the
// same checks on both sides of the threshold.
class ObjectTest : public ::testing::TestWithParam<int> {};

TEST_P(ObjectTest, AssignmentKeepsPositionAndErasureKeepsOrder) {
  const int n = GetParam();
  Object o;
  for (int i = 0; i < n; ++i) o.set(key(i), i);
  o.set(key(0), "replaced");
  EXPECT_EQ(o.size(), static_cast<size_t>(n));
  EXPECT_EQ(o.begin()->key, key(0));
  EXPECT_EQ(o.at(key(0)).as_string(), "replaced");

  // Erase every third member; the others keep their order and stay findable.
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) {
    // With n = 2 only key-1 goes; with n = 17 six members go (1, 4, 7, 10, 13, 16), which leaves
    // 11.
    if (i % 3 == 1) {
      EXPECT_TRUE(o.erase(key(i)));
    } else {
      expected.push_back(key(i));
    }
  }
  EXPECT_FALSE(o.erase(key(1)));
  EXPECT_EQ(keys_of(o), expected);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(o.contains(key(i)), i % 3 != 1) << i;
    // key-0 is skipped because it now holds the string "replaced", on which as_int() would throw.
    if (i % 3 != 1 && i != 0) {
      EXPECT_EQ(o.at(key(i)).as_int(), i);
    }
  }

  // A key erased and set again goes to the end, as in a dict.
  o.set(key(1), "back");
  EXPECT_EQ(keys_of(o).back(), key(1));
  EXPECT_EQ(o.find(key(1))->as_string(), "back");
}

TEST_P(ObjectTest, BracketAppendsNullAndInsertKeepsThePresentValue) {
  const int n = GetParam();
  Object o;
  for (int i = 0; i < n; ++i) o[key(i)] = i;
  EXPECT_TRUE(o["new"].is_null());
  EXPECT_EQ(keys_of(o).back(), "new");
  // For a key already there, insert() hands back the existing value with false, so key-0 still
  // reads 0 and "ignored" is dropped.
  auto [present, inserted] = o.insert(key(0), "ignored");
  EXPECT_FALSE(inserted);
  EXPECT_EQ(present->as_int(), 0);
  auto [added, was_added] = o.insert("other", 5);
  EXPECT_TRUE(was_added);
  EXPECT_EQ(added->as_int(), 5);
  // The two lookups differ on a missing key: find() returns a null pointer, at() throws.
  EXPECT_EQ(o.find("missing"), nullptr);
  EXPECT_THROW(o.at("missing"), KeyError);
}

TEST_P(ObjectTest, RepeatedKeysFoldIntoTheFirst) {
  // Needs n of at least 2: with one member key(0) and key(n - 1) would be the same key, and the
  // null would overwrite "last".
  const int n = GetParam();
  std::vector<Member> members;
  for (int i = 0; i < n; ++i) members.emplace_back(key(i), Value(i));
  members.emplace_back(key(0), Value("last"));
  members.emplace_back(key(n - 1), Value(nullptr));
  Object o(std::move(members));
  // n + 2 members went in and n remain: a repeat gives its value to the first occurrence, which
  // keeps its place. For n = 2 the result is key-0 "last", key-1 null.
  EXPECT_EQ(o.size(), static_cast<size_t>(n));
  EXPECT_EQ(o.begin()->key, key(0));
  EXPECT_EQ(o.at(key(0)).as_string(), "last");
  EXPECT_TRUE(o.at(key(n - 1)).is_null());
  for (int i = 1; i < n - 1; ++i) EXPECT_EQ(o.at(key(i)).as_int(), i);
}

TEST_P(ObjectTest, EraseIfAndCopiesAreIndependent) {
  const int n = GetParam();
  Object o;
  for (int i = 0; i < n; ++i) o.set(key(i), i);
  Object copy = o;
  // The even values 0, 2, 4 and so on number n / 2 rounded up: 8 for n = 16, 9 for n = 17.
  EXPECT_EQ(o.erase_if([](const Member& m) { return m.value.as_int() % 2 == 0; }), static_cast<size_t>((n + 1) / 2));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(o.contains(key(i)), i % 2 == 1);
    EXPECT_TRUE(copy.contains(key(i)));
  }
  copy.set("only-in-copy", true);
  EXPECT_FALSE(o.contains("only-in-copy"));
  Object moved = std::move(copy);
  EXPECT_TRUE(moved.contains("only-in-copy"));
  EXPECT_EQ(moved.at(key(n - 1)).as_int(), n - 1);
}

TEST_P(ObjectTest, SpliceErasesThenAppendsInOrder) {
  const int n = GetParam();
  Object o;
  for (int i = 0; i < n; ++i) o.set(key(i), i);
  // Every other member goes, the first comes back last, and enough new ones
  // follow to carry a small object past the index threshold.
  std::vector<size_t> erased;
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) {
    // Positions are collected in ascending order and refer to the object before the splice. key-0
    // is both erased and appended, which works only if the erasure counts first.
    if (i % 2 == 0) {
      erased.push_back(static_cast<size_t>(i));
    } else {
      expected.push_back(key(i));
    }
  }
  std::vector<Member> appended;
  appended.emplace_back(key(0), Value("back"));
  expected.push_back(key(0));
  for (int i = 0; i < 20; ++i) {
    appended.emplace_back("new-" + std::to_string(i), Value(i));
    expected.push_back("new-" + std::to_string(i));
  }
  o.splice(erased, std::move(appended));
  EXPECT_EQ(keys_of(o), expected);
  // Checks the position of every key, since survivors shift down and an index left with old
  // positions would show here. For n = 16, eight survive and 21 are appended, giving 29.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(o.position_of(expected[i]), static_cast<ptrdiff_t>(i));
  EXPECT_EQ(o.at(key(0)).as_string(), "back");
  EXPECT_FALSE(o.contains(key(2)));
  o.splice({}, {});
  EXPECT_EQ(keys_of(o), expected);
}

// 16 and 17 are the sizes on either side of the index threshold; 2 is the smallest size the tests
// above can work with.
INSTANTIATE_TEST_SUITE_P(Sizes, ObjectTest, ::testing::Values(2, 16, 17, 40, 1000));

TEST(ObjectTest, EqualityIsADictsIgnoringOrder) {
  Value a = Value::object({{"x", 1}, {"y", Value::array({1, 2})}});
  Value b = Value::object({{"y", Value::array({1, 2})}, {"x", 1}});
  EXPECT_EQ(a, b);
  // An int and a float of equal value are different kinds, so 1 becoming 1.0 breaks equality.
  b["x"] = 1.0;
  EXPECT_FALSE(a == b);
}

TEST(ValueTest, KindsStayDistinct) {
  EXPECT_FALSE(Value(true) == Value(1));
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(0) == Value(nullptr));
  EXPECT_EQ(Value(true).kind(), Kind::kBool);
  EXPECT_EQ(Value(7u).kind(), Kind::kInt);
  EXPECT_EQ(Value("x").kind(), Kind::kString);
  EXPECT_STREQ(Value().kind_name(), "NoneType");
  EXPECT_STREQ(Value::array().kind_name(), "list");
  EXPECT_STREQ(Value::object().kind_name(), "dict");
  EXPECT_STREQ(Value(1.5).kind_name(), "float");
}

TEST(ValueTest, IntegersCoverTheWhole64BitReach) {
  const Value top(std::numeric_limits<uint64_t>::max());
  const Value bottom(std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(top.is_big_unsigned());
  // 2**63 - 1 still fits a signed 64-bit integer, so it does not count as big although it came
  // from an unsigned type.
  EXPECT_FALSE(Value(uint64_t{9223372036854775807u}).is_big_unsigned());
  EXPECT_EQ(Value(uint64_t{5}), Value(5));  // one form for each number
  EXPECT_EQ(top.as_uint(), std::numeric_limits<uint64_t>::max());
  EXPECT_THROW(top.as_int(), ValueError);
  EXPECT_THROW(bottom.as_uint(), ValueError);
  EXPECT_EQ(bottom.as_int(), std::numeric_limits<int64_t>::min());
  // 2**64 - 1 needs 64 significant bits and a double has 53, so it rounds up to 2**64.
  EXPECT_EQ(top.as_float(), 18446744073709551616.0);
}

// Ints past 64 bits keep their text; each int has one form, whichever way
// it was made, so equal ints are equal Values.
TEST(ValueTest, IntegersOfAnySizeKeepOneForm) {
  struct Case {
    std::string text;
    bool big;
  };
  // Big means outside -2**63 to 2**64 - 1. The range is lopsided: -18446744073709551615 is big
  // while the same digits without the sign are not.
  const std::vector<Case> cases = {
      {"0", false}, {"-1", false}, {"18446744073709551615", false}, {"-9223372036854775808", false},
      {"18446744073709551616", true}, {"-9223372036854775809", true}, {"-18446744073709551615", true},
      {"1" + std::string(400, '0'), true}, {"-" + std::string(300, '7'), true},
  };
  for (const Case& c : cases) {
    const Value v = Value::from_int_text(c.text);
    EXPECT_TRUE(v.is_int()) << c.text;
    EXPECT_EQ(v.is_big_int(), c.big) << c.text;
    EXPECT_EQ(v.int_text(), c.text);
    Value copy = v;
    EXPECT_EQ(copy, v);
    Value moved = std::move(copy);
    EXPECT_TRUE(copy.is_null());  // NOLINT: checking the moved-from state on purpose
    EXPECT_EQ(moved.int_text(), c.text);
    moved.make_array();  // frees the text
    EXPECT_TRUE(moved.as_array().empty());
  }
  EXPECT_EQ(Value::from_int_text("18446744073709551615"), Value(std::numeric_limits<uint64_t>::max()));
  // These neighbours round to the same double, so comparing them as floats would wrongly make them
  // equal.
  EXPECT_FALSE(Value::from_int_text("18446744073709551616") == Value::from_int_text("18446744073709551617"));
  // is_big_unsigned() also holds for positive ints past 64 bits, so code that goes on to as_uint()
  // must test is_big_int() first, as the writer does.
  EXPECT_TRUE(Value::from_int_text("18446744073709551616").is_big_unsigned());
  EXPECT_FALSE(Value::from_int_text("-18446744073709551616").is_big_unsigned());
  // "-0" and "007" are refused along with plain garbage, since accepting them would give 0 and 7 a
  // second form.
  for (const char* bad : {"", "-", "-0", "007", "1.0", "+1", " 1", "1e5", "12a"}) {
    EXPECT_THROW(Value::from_int_text(bad), ValueError) << bad;
  }
  const Value big = Value::from_int_text("-" + std::string(30, '9'));
  EXPECT_THROW(big.as_int(), ValueError);
  EXPECT_THROW(big.as_uint(), ValueError);
  EXPECT_EQ(big.as_float(), -1e30);
  // float(int) rounds half to even: 2**64 + 2**11 lies halfway between two doubles.
  EXPECT_EQ(Value::from_int_text("18446744073709553664").as_float(), 18446744073709551616.0);
  // One above the halfway point, so the last digit alone decides the rounding. Doubles just above
  // 2**64 are 4096 apart, hence the result 2**64 + 4096.
  EXPECT_EQ(Value::from_int_text("18446744073709553665").as_float(), 18446744073709555712.0);
  // This is 1e309, beyond the largest double of about 1.8e308; it throws instead of giving
  // infinity.
  EXPECT_THROW(Value::from_int_text("1" + std::string(309, '0')).as_float(), OverflowError);
}

TEST(ValueTest, WrongKindNamesBothKinds) {
  try {
    Value(1).as_string();
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "expected str, not int");
  }
  EXPECT_THROW(Value("x").as_float(), TypeError);
  EXPECT_THROW(Value(true).as_int(), TypeError);
  EXPECT_THROW(Value(1).size(), TypeError);
  EXPECT_THROW(Value::array()[0], IndexError);
  EXPECT_THROW(Value::object()["k"].as_bool(), TypeError);  // the new member is null
  const Value empty = Value::object();
  // On a const object the bracket cannot append a member, so a missing key throws; get() yields
  // null instead.
  EXPECT_THROW(empty["k"], KeyError);
  EXPECT_TRUE(empty.get("k").is_null());
}

TEST(ValueTest, NullGrowsIntoAContainerOnFirstUse) {
  Value doc;
  // The string key turns the null document into an object and appends "tags" as null, which
  // push_back() then turns into an array.
  doc["tags"].push_back("a");
  doc["tags"].push_back(2);
  doc["name"] = "x";
  EXPECT_EQ(doc, Value::object({{"tags", Value::array({"a", 2})}, {"name", "x"}}));
  EXPECT_EQ(doc["tags"].size(), 2u);
  EXPECT_EQ(doc["tags"][1].as_int(), 2);
}

TEST(ValueTest, MovesLeaveNullAndSurviveSelfReference) {
  Value a = Value::array({Value::array({1, 2}), "x"});
  Value b = std::move(a);
  EXPECT_TRUE(a.is_null());  // NOLINT: checking the moved-from state on purpose
  b = std::move(b[0]);       // a child replaces its parent
  EXPECT_EQ(b, Value::array({1, 2}));
  Value s("long enough to live on the heap, not in the small buffer");
  // The view points into the very string being replaced, past "long ", so the new text must be
  // taken before the old buffer is released.
  s.make_string(std::string_view(s.as_string()).substr(5));
  EXPECT_EQ(s.as_string(), "enough to live on the heap, not in the small buffer");
}

TEST(ValueTest, FloatsCompareByValueWithNaNEqualToItself) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Differs from ==  on doubles, where NaN is unequal to itself; without this a Value holding NaN
  // would not equal its own copy.
  EXPECT_EQ(Value(nan), Value(nan));
  EXPECT_EQ(Value(-0.0), Value(0.0));
  EXPECT_FALSE(Value(0.1) == Value(0.2));
}

}  // namespace
}  // namespace quarrin::json
