// What a failed allocation leaves of a search: the answer or
// std::bad_alloc, and the thread's pool of match data whole for the next
// search. Each case runs on a thread of its own, so it starts with an empty
// pool, whose first blocks are the ones a failure finds unpooled.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/regex.h"
#include "common/testing/failing_alloc.h"

namespace quarrin::regex {
namespace {

using test_support::FailMode;
using test_support::for_each_failed_allocation;

template <class Fn>
void on_fresh_thread(Fn&& fn) {
  std::thread(std::forward<Fn>(fn)).join();
}

class RegexAllocation : public ::testing::TestWithParam<FailMode> {};

TEST_P(RegexAllocation, ASearchAnswersOrFailsAndTheNextOneIsRight) {
  const Regex re("(\\w+)@(\\w+)");
  const std::string text = "a@b, cc@dd and é@f";
  on_fresh_thread([&] {
    std::vector<std::vector<std::string_view>> got;
    const size_t runs = for_each_failed_allocation(
        GetParam(), [&] { got = re.findall_groups(text); },
        [&](bool threw) {
          if (!threw) {
            EXPECT_EQ(got, (std::vector<std::vector<std::string_view>>{{"a", "b"}, {"cc", "dd"}, {"é", "f"}}));
          }
        });
    EXPECT_GT(runs, 0u);
    EXPECT_EQ(re.findall_groups(text).size(), 3u);
  });
}

// A callback that searches while the scan holds its block: two blocks lent
// at once, both given back while memory is still short.
TEST_P(RegexAllocation, ANestedSearchGivesBothBlocksBack) {
  const Regex word("\\w+");
  const Regex vowel("[aeiou]");
  const std::string text = "one two three four";
  on_fresh_thread([&] {
    std::string got;
    for_each_failed_allocation(
        GetParam(), [&] { got = word.sub_fn([&](const Match& m) { return vowel.sub("_", m.group(0)); }, text); },
        [&](bool threw) {
          if (!threw) {
            EXPECT_EQ(got, "_n_ tw_ thr__ f__r");
          }
        });
    EXPECT_EQ(word.sub_fn([&](const Match& m) { return vowel.sub("", m.group(0)); }, text), "n tw thr fr");
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, RegexAllocation, ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth));

}  // namespace
}  // namespace quarrin::regex
