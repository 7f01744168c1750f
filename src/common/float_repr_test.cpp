/*
 * Compares fixed doubles with their exact spellings, then sends random bit patterns through the
 * buffer writer and parses the text back. The round trip alone would accept a longer spelling of
 * the same value, so the fixed strings are what pin digits and layout.
 */
#include "common/float_repr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quarrin {
namespace {

TEST(FloatReprTest, KnownAnswers) {
  struct Case {
    double x;
    const char* repr;
  };
  // 9999999999999998.0 has decimal exponent 15 and stays positional; 1e16 has 16 and switches
  // form.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.25e-7, "-1.25e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_repr(c.x), c.repr) << c.repr;
  }
}

TEST(FloatReprTest, AppendAddsToWhatIsThere) {
  std::string out = "x=";
  append_float_repr(out, 2.5);
  append_float_repr(out, -1e20);
  EXPECT_EQ(out, "x=2.5-1e+20");
}

TEST(FloatReprTest, StaysWithinItsBoundAndReadsBack) {
  std::mt19937_64 rng(42);
  char buf[kFloatReprMaxChars + 8];
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // NaN compares unequal even to itself, so the read-back check below would fail on it.
    if (!std::isfinite(x)) continue;
    std::memset(buf, 0x55, sizeof buf);
    char* end = write_float_repr(buf, x);
    ASSERT_LE(end - buf, kFloatReprMaxChars);
    // Must come before the terminator is stored: a text of exactly 32 characters would put it on
    // this byte.
    ASSERT_EQ(static_cast<unsigned char>(buf[kFloatReprMaxChars]), 0x55);
    *end = '\0';
    ASSERT_EQ(std::strtod(buf, nullptr), x) << buf;
  }
}

}  // namespace
}  // namespace quarrin
