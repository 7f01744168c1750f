/*
 * Exercises pyint on operands around and far past the 64-bit limits, where native integer or
 * double arithmetic would round or wrap. Operands too large for a literal are built as decimal
 * text by small helpers, so they do not depend on the functions being tested. One test covers
 * sums, ordering and signs; the other compares true division with exact hexadecimal doubles and
 * checks the errors.
 */
#include "common/pyint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"

namespace quarrin::pyint {
namespace {

using json::Value;

Value big(const std::string& text) { return Value::from_int_text(text); }
std::string pow10(int n) {
  // Built in place: "1" + std::string(n, '0') draws a false -Wrestrict from g++ 12.
  std::string text(static_cast<size_t>(n) + 1, '0');
  text[0] = '1';
  return text;
}
std::string pow2(int n) {
  // Decimal text of 2**n, by doubling.
  std::string digits = "1";
  for (int i = 0; i < n; ++i) {
    int carry = 0;
    // Goes from the last digit to the first so the carry moves left: "16" gives 6*2=12, which
    // writes 2 and carries 1, then 1*2+1=3, giving "32".
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      int d = (*it - '0') * 2 + carry;
      *it = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    // A carry left after the top digit becomes a new leading digit: "8" turns into "6" with carry
    // 1, then "16".
    if (carry != 0) digits.insert(digits.begin(), static_cast<char>('0' + carry));
  }
  return digits;
}

TEST(PyIntTest, SumsAndComparisonsAreExactAtEverySize) {
  EXPECT_EQ(add(Value(std::numeric_limits<int64_t>::max()), Value(1)), Value(uint64_t{1} << 63));
  EXPECT_EQ(add(Value(std::numeric_limits<uint64_t>::max()), Value(1)), big("18446744073709551616"));
  // A sum that falls back into 64 bits must equal the Value built from the native integer.
  EXPECT_EQ(add(big("18446744073709551616"), Value(-1)), Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(add(big("-" + pow10(40)), big(pow10(40))), Value(0));
  EXPECT_EQ(add(Value(std::numeric_limits<int64_t>::min()), Value(-1)), big("-9223372036854775809"));

  EXPECT_LT(compare(big("-" + pow10(30)), Value(std::numeric_limits<int64_t>::min())), 0);
  EXPECT_GT(compare(big(pow10(30)), Value(std::numeric_limits<uint64_t>::max())), 0);
  EXPECT_EQ(compare(big(pow10(30)), big(pow10(30))), 0);
  EXPECT_EQ(sign(big("-" + pow10(30))), -1);
  EXPECT_EQ(sign(Value(uint64_t{1} << 63)), 1);
  EXPECT_EQ(sign(Value(0)), 0);

  // An int and a float compare without rounding either.
  EXPECT_GT(compare_with_float(big(pow10(400)), std::numeric_limits<double>::max()), 0);
  EXPECT_LT(compare_with_float(big(pow10(400)), std::numeric_limits<double>::infinity()), 0);
  // 2**53 + 1 has no double of its own; converting it first would round to 2**53 and report
  // equality.
  EXPECT_GT(compare_with_float(Value(int64_t{9007199254740993}), 9007199254740992.0), 0);
  EXPECT_EQ(compare_with_float(Value(int64_t{9007199254740992}), 9007199254740992.0), 0);
  EXPECT_LT(compare_with_float(big("-" + pow10(30)), -1e29), 0);
  EXPECT_THROW(add(Value(1), Value(1.5)), TypeError);
}

// Expected quotients are the host's a / b.
TEST(PyIntTest, TrueDivisionRoundsAsTheHost) {
  struct Case {
    Value a, b;
    double expected;
  };
  // The last rows probe rounding at the edges. Doubles near 2**54 are 4 apart, so 2**54 + 1 rounds
  // down. 1 / 2**1075 is half the smallest subnormal, a tie that goes to the even zero, while 3 /
  // 2**1076 is three quarters of it and rounds up.
  const std::vector<Case> cases = {
      {Value(1), Value(3), 0x1.5555555555555p-2},
      {big(pow2(64)), Value(3), 0x1.5555555555555p+62},
      {big(pow10(400)), big("3" + std::string(399, '0')), 0x1.aaaaaaaaaaaabp+1},
      {Value(1), big(pow10(400)), 0.0},
      {big(pow10(30)), big(pow10(320)), 0x1.8f2b061aea072p-964},
      {Value((int64_t{1} << 60) + 1), Value(int64_t{3} << 60), 0x1.5555555555555p-2},
      {big("-" + pow2(70)), Value((1 << 17) + 5), -0x1.fffb000c7fe0cp+52},
      {Value((int64_t{1} << 54) + 1), Value(1), 0x1.0000000000000p+54},
      {Value(3), big(pow2(1074)), 0x0.0000000000003p-1022},
      {Value(1), big(pow2(1075)), 0.0},
      {Value(3), big(pow2(1076)), 0x0.0000000000001p-1022},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(true_divide(c.a, c.b), c.expected) << c.a.int_text() << " / " << c.b.int_text();
  }
  const double negative_zero = true_divide(Value(0), big("-" + pow2(70)));
  EXPECT_EQ(negative_zero, 0.0);
  // The sign needs its own check, because -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_THROW(true_divide(big("-" + pow10(400)), Value(7)), OverflowError);
  EXPECT_THROW(true_divide(big(pow2(1100)), Value(3)), OverflowError);
  EXPECT_THROW(true_divide(big(pow10(30)), Value(0)), ZeroDivisionError);
}

}  // namespace
}  // namespace quarrin::pyint
