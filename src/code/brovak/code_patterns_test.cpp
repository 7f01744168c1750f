/*
 * Holds the hand-written decorators() and calls() matchers against equivalent regexes on generated
 * texts, then checks a nested-parenthesis case and the order distinct() keeps.
 */
#include "code/brovak/code_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/regex.h"

namespace quarrin::code::patterns {
namespace {

// Random texts over the characters the two patterns care about, with
// non-ASCII word and space characters, so each hand-written matcher can be
// held against the regex it stands for.
std::string random_text(std::mt19937& rng) {
  // Whole fragments such as "@app.route" and "('/p')" make complete matches likely, while the
  // single characters cut them short in odd places.
  static const std::vector<std::string> kPieces = {
      "@", "(", ")", ".", " ", "\t", "a", "Z", "_", "9", "é", "\u3000", "\u00a0", "x.y", "@app.route",
      "('/p')", "self", "-", "\n", "\u0663", "\u2028", ",", "'"};
  std::uniform_int_distribution<size_t> len(0, 40);
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (size_t n = len(rng); n > 0; --n) out += kPieces[pick(rng)];
  return out;
}

TEST(CodePatterns, HandMatchersFindWhatTheirRegexFinds) {
  const regex::Regex with_args(R"(@\w+[\.\w]*(?:\([^)]*\))?)");
  const regex::Regex names(R"(@(\w+[\.\w]*))");
  const regex::Regex call(R"((\w+)\.(\w+)\s*\()");
  // The fixed seed repeats the same texts on each run with one standard library, so a failure can
  // be reproduced from the printed text.
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng);
    EXPECT_EQ(decorators(text, true), with_args.findall(text)) << text;
    EXPECT_EQ(decorators(text, false), names.findall(text)) << text;
    std::vector<std::pair<std::string_view, std::string_view>> expected;
    for (const auto& groups : call.findall_groups(text)) expected.emplace_back(groups[0], groups[1]);
    EXPECT_EQ(calls(text), expected) << text;
  }
}

TEST(CodePatterns, DecoratorsTakeArgumentsUpToTheFirstClosingParenthesis) {
  // "@a(" runs to the first ")", the one after y, and so swallows "@b". No ")" follows "@c.d.e(",
  // so that match ends with the name. Without arguments the scan resumes right after each name and
  // finds "b" too.
  const std::string text = "@a(x @b(y) @c.d.e( @f";
  EXPECT_EQ(decorators(text, true), (std::vector<std::string_view>{"@a(x @b(y)", "@c.d.e", "@f"}));
  EXPECT_EQ(decorators(text, false), (std::vector<std::string_view>{"a", "b", "c.d.e", "f"}));
}

TEST(CodePatterns, DistinctKeepsFirstAppearance) {
  EXPECT_EQ(distinct({"b", "a", "b", "c", "a"}), (std::vector<std::string_view>{"b", "a", "c"}));
}

}  // namespace
}  // namespace quarrin::code::patterns
