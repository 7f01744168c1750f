/*
 * Compares find and contains with std::string_view::find over every pairing of the sample texts
 * and needles.
 */
#include "common/text_search.h"

#include <gtest/gtest.h>

#include <string>

namespace quarrin::text {
namespace {

// Every answer is std::string_view::find's, short needles and long ones
// (the two-way search) alike, from any start.
TEST(TextSearch, FindsWhatStringViewFindFinds) {
  const std::string run(3000, 'a');
  const std::string texts[] = {"", "abc", "xxabcxxabc", run, run + "b" + run, "caf\u00e9 caf\u00c9"};
  // Needles over 64 bytes reach memmem. In run + "b" + run, the "b" needle first matches at 3000,
  // while run + "a" misses by one byte.
  const std::string needles[] = {"", "a", "abc", "c", "x", std::string(1500, 'a'), std::string(1500, 'a') + "b",
                                 "b" + std::string(300, 'a'), run + "a", "\u00e9", "\u00c9"};
  for (const std::string& haystack : texts) {
    for (const std::string& needle : needles) {
      const std::string_view h(haystack);
      // An empty needle is found at haystack.size() but not one past it, so both starts are tried.
      for (size_t from : {size_t{0}, size_t{1}, size_t{3}, haystack.size(), haystack.size() + 1}) {
        EXPECT_EQ(find(h, needle, from), h.find(needle, from))
            << needle.size() << " in " << h.size() << " from " << from;
      }
      EXPECT_EQ(contains(h, needle), h.find(needle) != std::string_view::npos) << needle.size() << " in " << h.size();
    }
  }
}

}  // namespace
}  // namespace quarrin::text
