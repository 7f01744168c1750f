/*
 * Checks how a StoredVector picks its layout, computes magnitude and zero tests, and renders
 * itself as text. Each case builds a vector from doubles, floats or parsed JSON and reads it back
 * through the accessors. Doubles are compared with EXPECT_EQ, so a change in summing order or
 * rounding can fail a test.
 */
#include "common/stored_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/json_reader.h"

namespace quarrin::vectors {
namespace {

TEST(StoredVector, PicksTheNarrowestExactLayout) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // -0.800000011920929 is the shortest double text of the float nearest -0.8, so narrowing loses
  // nothing, and NaN does not force the wide layout.
  StoredVectorPtr narrow = StoredVector::from_doubles({0.5, -0.800000011920929, nan, 0.0});
  EXPECT_EQ(narrow->layout(), StoredVector::Layout::kFloat32);
  EXPECT_EQ(narrow->floats().size(), 4u);
  EXPECT_EQ(narrow->text(), "[0.5, -0.800000011920929, NaN, 0.0]");
  // 0.1 has no exact float, so this one item keeps the whole vector in doubles.
  StoredVectorPtr wide = StoredVector::from_doubles({0.5, 0.1});
  EXPECT_EQ(wide->layout(), StoredVector::Layout::kFloat64);
  EXPECT_EQ(wide->at(1), 0.1);
  EXPECT_EQ(wide->text(), "[0.5, 0.1]");
  EXPECT_EQ(StoredVector::from_floats({0.1f})->text(), "[0.10000000149011612]");
}

TEST(StoredVector, MagnitudeAndZeroAsTheHostSumsThem) {
  // sequential double sums, first item first
  std::vector<double> values = {1e16, 1.0, -1e16, 3.0};
  double sum = 0.0;
  for (double x : values) sum += x * x;
  EXPECT_EQ(StoredVector::from_doubles(values)->magnitude(), std::sqrt(sum));
  // ints are squared and summed exactly until the first float
  StoredVectorPtr ints = StoredVector::from_value(json::parse("[3037000499, 3037000499, 0.5]"));
  EXPECT_EQ(ints->layout(), StoredVector::Layout::kNone);
  EXPECT_TRUE(ints->is_numeric());
  // The two squares sum to 18446744061852498002, past the signed 64-bit maximum of
  // 9223372036854775807, so the expected value is formed in 128 bits and rounded to double once.
  const double exact = static_cast<double>(static_cast<unsigned __int128>(3037000499ull) * 3037000499ull * 2);
  EXPECT_EQ(ints->magnitude(), std::sqrt(exact + 0.25));
  EXPECT_EQ(ints->at(0), 3037000499.0);
  EXPECT_EQ(ints->text(), "[3037000499, 3037000499, 0.5]");

  EXPECT_TRUE(StoredVector::from_floats({0.0f, -0.0f})->all_zero());
  EXPECT_TRUE(StoredVector::from_doubles({})->all_zero());
  EXPECT_FALSE(StoredVector::from_doubles({1e-200})->all_zero());  // its square is 0, itself is not
  EXPECT_TRUE(StoredVector::from_value(json::parse("[0, false, 0.0]"))->all_zero());
  EXPECT_FALSE(StoredVector::from_value(json::parse("\"0\""))->all_zero());
}

TEST(StoredVector, KeepsOtherValuesAsTheyStand) {
  // A bare 7 and a list with one null both count as non-numeric here.
  const char* texts[] = {"\"abc\"", "{\"a\": [1.0]}", "[[1.0], 2.0]", "[1.0, null]", "7", "null"};
  for (const char* t : texts) {
    StoredVectorPtr v = StoredVector::from_value(json::parse(t));
    EXPECT_FALSE(v->is_numeric()) << t;
    EXPECT_EQ(v->text(), t);
    EXPECT_EQ(v->to_value(), json::parse(t));
    ASSERT_NE(v->raw(), nullptr);
    EXPECT_TRUE(v->doubles().empty());
  }
}

}  // namespace
}  // namespace quarrin::vectors
