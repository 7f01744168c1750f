#include "common/host_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <variant>
#include <vector>

namespace quarrin::host {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Restores the default profile after each test.
class HostSumProfile : public ::testing::Test {
 protected:
  void TearDown() override { set_host_profile(HostProfile()); }
  static void use(bool compensated, bool compensated_ints) {
    HostProfile p;
    p.compensated_float_sum = compensated;
    p.compensated_int_in_float_sum = compensated_ints;
    set_host_profile(p);
  }
};

using Item = std::variant<double, int64_t>;

double sum_of(const std::vector<Item>& items) {
  HostSum s;
  for (const Item& x : items) {
    if (std::holds_alternative<double>(x)) {
      s.add(std::get<double>(x));
    } else {
      s.add_int(std::get<int64_t>(x));
    }
  }
  return s.value();
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

TEST_F(HostSumProfile, PlainUnderTheDefaultProfile) {
  EXPECT_EQ(sum_of({1e100, 1.0, -1e100}), 0.0);
  EXPECT_EQ(sum_of({1e16, 1.0, -1e16}), 0.0);
  const double xs[] = {1e16, 1.0, -1e16};
  EXPECT_EQ(float_sum(3, [&](size_t i) { return xs[i]; }), 0.0);
}

TEST_F(HostSumProfile, CompensatedWhenTheHostIs) {
  use(true, false);
  EXPECT_EQ(sum_of({1e100, 1.0, -1e100}), 1.0);
  const double xs[] = {1e100, 1.0, -1e100};
  EXPECT_EQ(float_sum(3, [&](size_t i) { return xs[i]; }), 1.0);
  // an int in the float stage is added plainly unless the host compensates it
  EXPECT_EQ(sum_of({1e100, int64_t{1}, -1e100}), 0.0);
  use(true, true);
  EXPECT_EQ(sum_of({1e100, int64_t{1}, -1e100}), 1.0);
}

TEST_F(HostSumProfile, EdgeCases) {
  for (bool compensated : {false, true}) {
    use(compensated, false);
    // the int 0 start turns -0.0 into 0.0, and a later -0.0 keeps it
    EXPECT_EQ(bits(sum_of({-0.0})), bits(0.0));
    EXPECT_EQ(bits(sum_of({-0.0, -0.0})), bits(0.0));
    EXPECT_EQ(sum_of({kInf, 1.0}), kInf);
    EXPECT_EQ(sum_of({1.0, kInf, 1e300}), kInf);
    EXPECT_TRUE(std::isnan(sum_of({kInf, -kInf})));
    EXPECT_TRUE(std::isnan(sum_of({1.0, std::nan("")})));
    EXPECT_EQ(sum_of({1.7976931348623157e308, 1.7976931348623157e308}), kInf);
    // ints stay exact in the int stage, past 64 bits too
    HostSum wide;
    wide.add_int(INT64_MAX);
    wide.add_int(INT64_MAX);
    wide.add_int(-INT64_MAX);
    EXPECT_FALSE(wide.is_float());
    EXPECT_EQ(wide.value(), static_cast<double>(INT64_MAX));
  }
}

TEST_F(HostSumProfile, AWideIntEndsTheCompensation) {
  use(true, false);
  // The error of the float stage is added in before the wide int; later
  // floats add plainly.
  HostSum s;
  s.add(1e100);
  s.add(1.0);
  s.add(-1e100);
  s.add_wide_int(0x1p70);
  EXPECT_EQ(s.value(), 1.0 + 0x1p70);
  s.add(1e100);
  s.add(1.0);
  s.add(-1e100);
  EXPECT_EQ(s.value(), 0.0);
  // After an int overflow in the int stage no float is compensated.
  HostSum o;
  o.add_int(INT64_MAX);
  o.add_int(1);
  o.add(1e100);
  o.add(1.0);
  o.add(-1e100);
  EXPECT_EQ(o.value(), 0.0);
}

// The compensated loop equals Neumaier's summation in long double-free
// form, and differs from the plain sum on a good share of random vectors.
TEST_F(HostSumProfile, CompensatedDiffersFromPlainOnRandomVectors) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> gauss;
  int differ = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<double> v(37);
    for (double& x : v) x = gauss(rng);
    const double plain = sum_of_squares(v.data(), v.size(), SumRules{false, false});
    const double comp = sum_of_squares(v.data(), v.size(), SumRules{true, false});
    double f = 0.0, c = 0.0;
    for (double x : v) detail::neumaier_add(f, c, x * x);
    EXPECT_EQ(bits(comp), bits(detail::neumaier_result(f, c)));
    double p = 0.0;
    for (double x : v) p += x * x;
    EXPECT_EQ(bits(plain), bits(p));
    differ += plain != comp;
  }
  EXPECT_GT(differ, 10);
}

}  // namespace
}  // namespace quarrin::host
