#include "common/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quarrin::cpu {
namespace {

TEST(CpuFeatures, SwitchTurnsOffFeaturesAndThoseBuiltOnThem) {
  struct Case {
    const char* value;
    bool avx2;
    bool avx512f;
    const char* unknown;
  };
  const Case cases[] = {
      {"", false, false, ""},
      {",, ,", false, false, ""},
      {"AVX512F", false, true, ""},
      {"AVX2", true, true, ""},  // no processor has AVX512F without AVX2
      {"AVX512F,AVX2", true, true, ""},
      {" avx512f , Avx2 ", true, true, ""},
      {"AVX2,BOGUS", true, true, "BOGUS"},
      {" bogus ,SSE9,, AVX512F", false, true, "bogus,SSE9"},
      {"AVX512", false, false, "AVX512"},  // a name is whole, never a prefix
      {"AVX2X", false, false, "AVX2X"},
  };
  for (const Case& c : cases) {
    const detail::Disabled got = detail::parse_disabled(c.value);
    EXPECT_EQ(got.avx2, c.avx2) << '"' << c.value << '"';
    EXPECT_EQ(got.avx512f, c.avx512f) << '"' << c.value << '"';
    EXPECT_EQ(got.unknown, c.unknown) << '"' << c.value << '"';
  }
}

// The answers in force follow the switch this process started with (the
// tests run once without it and once under each setting, see
// tests/cpp/CMakeLists.txt): a feature turned off is never usable, and one
// built on another never outlives it.
TEST(CpuFeatures, AnswersFollowTheSwitchInForce) {
  const char* value = std::getenv(std::string(kDisableVariable).c_str());
  const detail::Disabled off = detail::parse_disabled(value == nullptr ? "" : value);
  if (off.avx2) {
    EXPECT_FALSE(usable(Feature::kAvx2));
  }
  if (off.avx512f) {
    EXPECT_FALSE(usable(Feature::kAvx512f));
  }
  if (!usable(Feature::kAvx2)) {
    EXPECT_FALSE(usable(Feature::kAvx512f));
  }
  EXPECT_EQ(std::string(unknown_names()), off.unknown);
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (!off.avx2) {
    EXPECT_EQ(usable(Feature::kAvx2), __builtin_cpu_supports("avx2") != 0);
  }
#endif
  // Once claimed, by whoever came first, never again.
  (void)claim_unknown_warning();
  EXPECT_FALSE(claim_unknown_warning());
}

}  // namespace
}  // namespace quarrin::cpu
