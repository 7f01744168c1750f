/*
 * Checks the regex layer from the translated pattern text up to searching and substituting. The
 * translator tests compare exact PCRE2 text and error positions, so a change in the translator's
 * output form shows up here even when matching is unaffected. The later tests run patterns over
 * text with multi-byte characters, lone surrogates, empty matches, nested searches and several
 * threads. The last block covers the explicit class form, which is asked for through translate's
 * third argument or through set_class_form, whose override has to be undone afterwards.
 */
#include "common/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "common/regex_template.h"
#include "common/regex_translate.h"

namespace quarrin::regex {
namespace {

// Keeps only the pattern text of a translation and leaves translate's third argument at its
// default; tests that need the explicit class form call translate themselves.
std::string pcre(std::string_view pattern, int flags = 0) { return detail::translate(pattern, flags).pcre; }

const char kSpaceClass[] =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}-\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";
// The complement of kSpaceClass, each range starting just past a space range: 9-d and 1c-20 leave
// 0-8, e-1b and 21-84. The surrogates d800-dfff are in neither list. The first range takes eleven
// characters to write, which is why the `[^\S\n]` case cuts at substr(11) to put \x{a} after it.
const char kNonSpaceClass[] =
    "\\x{0}-\\x{8}\\x{e}-\\x{1b}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}"
    "\\x{200b}-\\x{2027}\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{d7ff}"
    "\\x{e000}-\\x{10ffff}";

// `flags` are those passed beside the pattern, as opposed to inline ones such as (?i); the same
// value goes to the translator and to Regex.
struct Rewrite {
  const char* python;
  std::string pcre2;
  int flags = 0;
};

TEST(RegexTranslate, RewritesPythonSyntaxIntoPcre2) {
  const std::vector<Rewrite> cases = {
      // Anchors: Python's \Z is the very end; \B fails in an empty string.
      {"a\\Z", "a\\z"},
      {"^a$\\A\\b", "^a$\\A\\b"},
      {"\\B", "(?:\\B(?!\\A\\z))"},
      // Quantifiers, including Python's {,n} and literal braces.
      {"a{,3}", "a{0,3}"},
      {"a{,}", "a*"},
      {"a{2,}b{1}c{1,2}", "a{2,}b{1}c{1,2}"},
      {"a*?b+?c??d*+e++", "a*?b+?c??d*+e++"},
      {"{", "\\{"},
      {"a{1,2", "a\\{1\\,2"},
      {"a{}", "a\\{\\}"},
      {"a{ 1}", "a\\{\\x{20}1\\}"},
      // Groups: names live beside the pattern, references become \g{N}.
      {"(?P<n>a)(?P=n)\\1", "(a)\\g{1}\\g{1}"},
      {"(a)(?(1)b|c)", "(a)(?(1)b|c)"},
      {"(?P<x>a)?(?(x)b)", "(a)?(?(1)b)"},
      {"(?:a)(?>b)(?=c)(?!d)(?<=e)(?<!f)", "(?:a)(?>b)(?=c)(?!d)(?<=e)(?<!f)"},
      {"(?#note)a(?#more)*", "a*"},
      // Escapes: octal, \x, \u, \U and named characters all become \x{...}.
      {"\\101\\0\\07\\x41\\u00e9\\U0001f600", "A\\x{0}\\x{7}A\\x{e9}\\x{1f600}"},
      {"\\a\\f\\n\\r\\t\\v\\\\", "\\x{7}\\x{c}\\x{a}\\x{d}\\x{9}\\x{b}\\\\"},
      {"\\-\\#\\ \\é", "\\-\\#\\x{20}\\x{e9}"},
      {"é.-", "\\x{e9}.\\-"},
      // Classes: every member written out; ] first is a member.
      {"[]a]", "[\\x{5d}\\x{61}]"},
      {"[^]a]", "[^\\x{5d}\\x{61}]"},
      {"[a-c-]", "[\\x{2d}\\x{61}-\\x{63}]"},
      {"[\\b]", "[\\x{8}]"},
      {"[\\1]", "[\\x{1}]"},
      {"[[:alpha:]]", "[\\x{3a}\\x{5b}\\x{61}\\x{68}\\x{6c}\\x{70}]\\]"},
      {"[\\d\\w\\W\\D]", "[\\d\\w\\W\\D]"},
      // Python's whitespace, in and out of classes.
      {"\\s", std::string("[") + kSpaceClass + "]"},
      {"\\S", std::string("[^") + kSpaceClass + "]"},
      {"[^\\s]", std::string("[^") + kSpaceClass + "]"},
      {"[\\S]", std::string("[") + kNonSpaceClass + "]"},
      {"[^\\S\\n]", std::string("[^\\x{0}-\\x{8}\\x{a}") + std::string(kNonSpaceClass).substr(11) + "]"},
      // A lone surrogate runs as the private-use character 0x800 above it.
      {"\\ud800", "\\x{e000}"},
      {"[\\ud800-\\udfff]", "[\\x{e000}-\\x{e7ff}]"},
      {"[^\\ud800]", "[^\\x{e000}]"},
      {"[\\ud7ff-\\ue000]", "[\\x{d7ff}\\x{e000}-\\x{e7ff}]"},
      // Case-insensitive letters PCRE2 folds apart from Python.
      {"(?i)i", "[\\x{49}\\x{69}\\x{130}\\x{131}]"},
      {"(?i)[h-j]", "[\\x{49}\\x{68}-\\x{6a}\\x{130}-\\x{131}]"},
      {"(?i)[^\\u0390]", "[^\\x{390}\\x{1fd3}]"},
      {"i(?i:i)", "i(?i:[\\x{49}\\x{69}\\x{130}\\x{131}])"},
      {"(?i)(?-i:i)", "(?-i:i)"},
      {"(?i)[\\Sa]", std::string("(?-i:[") + kNonSpaceClass + "])"},
      {"(?i)[^\\ud800]", "[^\\x{e000}]"},
      {"(?i)\\S", std::string("[^") + kSpaceClass + "]"},
      {"i", "[\\x{49}\\x{69}\\x{130}\\x{131}]", kIgnoreCase},
      // Scoped flags: verbose is handled here, the rest passed on.
      {"(?i-s:a)", "(?i-s:a)"},
      {"(?x-i:a b)", "(?-i:ab)"},
      {"(?u:a)", "(?:a)"},
      {"(?x) a b # c\n c", "abc"},
      {"(?x)[ #]\\ a", "[\\x{20}\\x{23}]\\x{20}a"},
      {"(?x)a{1, 2}", "a\\{1\\,2\\}"},
      {"a b#c", "ab", kVerbose},
      {"(?x:a b)c d", "(?:ab)c\\x{20}d"},
  };
  for (const Rewrite& c : cases) {
    EXPECT_EQ(pcre(c.python, c.flags), c.pcre2) << c.python;
    // Equal text alone would not show that PCRE2 accepts it, so each pattern is compiled as well.
    EXPECT_NO_THROW(Regex(c.python, c.flags)) << c.python;
  }
}

TEST(RegexTranslate, ReportsGroupsAndFlags) {
  detail::Translation t = detail::translate("(?im)(?P<b>x)(y)(?P<é>z)", kVerbose);
  EXPECT_EQ(t.group_count, 3u);
  ASSERT_EQ(t.group_names.size(), 2u);
  EXPECT_EQ(t.group_names[0], (std::pair<std::string, size_t>("b", 1)));
  EXPECT_EQ(t.group_names[1], (std::pair<std::string, size_t>("é", 3)));
  // The expected flags join three sources: i and m from the pattern, verbose from the argument,
  // and kUnicode, which neither of them names.
  EXPECT_EQ(t.flags, kIgnoreCase | kMultiline | kVerbose | kUnicode);
  // `origin` runs parallel to the output, with one entry for each byte of `pcre`.
  EXPECT_EQ(t.origin.size(), t.pcre.size());
}

// Positions count from the start of the Python pattern and point at the offending item: in the
// redefinition case 12 is the second group's name, not its parenthesis at 8. The common prefix is
// left out of the table and added in the comparison.
TEST(RegexTranslate, RefusesWhatPythonRefuses) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a**", "multiple repeat at position 2"},
      {"(?P<a>x)(?P<a>y)", "redefinition of group name 'a' as group 2; was group 1 at position 12"},
      {"[z-a]", "bad character range z-a at position 1"},
      {"(a\\1)", "cannot refer to an open group at position 2"},
      {"x(?i)", "global flags not at the start of the expression at position 1"},
      {"(?<=a+)b", "look-behind requires fixed-width pattern at position 0"},
      {"\\", "bad escape (end of pattern) at position 0"},
      {"\\N{DASH}", "named Unicode escapes (\\N{...}) are not supported at position 0"},
  };
  for (const auto& [pattern, message] : cases) {
    try {
      Regex re(pattern);
      ADD_FAILURE() << pattern << " compiled";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("invalid regular expression: ") + message);
    }
  }
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_THROW(Regex("\xff"), ValueError);
  EXPECT_THROW(Regex("a", 256), ValueError);  // re.ASCII
}

TEST(RegexTranslate, PlacesPcre2ErrorsInThePythonPattern) {
  // Valid for Python, too long a look-behind for PCRE2.
  try {
    // The look-behind starts at code point 2. That is byte 3 of the UTF-8 pattern and offset 7
    // once é is written as \x{e9}, so the expected 2 shows that an error from PCRE2 is mapped back
    // to the Python pattern and counted in code points.
    Regex re("éy(?<=a{40000}b{40000})");
    ADD_FAILURE() << "compiled";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "invalid regular expression: lookbehind assertion is too long at position 2");
  }
}

TEST(RegexTemplate, ParsesPythonTemplates) {
  std::vector<std::pair<std::string, size_t>> names = {{"w", 1}};
  auto pieces = detail::parse_template("a\\1\\g<w>\\n\\-\\0\\101", 2, names);
  // The two references each make a piece, while the four escapes after them run together into one
  // literal.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].literal, "a");
  EXPECT_EQ(pieces[1].group, 1u);
  EXPECT_EQ(pieces[2].group, 1u);
  // The length is given because the literal holds a NUL, which would otherwise end it. The five
  // bytes are the newline, the backslash and hyphen kept from `\-`, the NUL from `\0`, and A from
  // octal 101, which is 65.
  EXPECT_EQ(pieces[3].literal, std::string("\n\\-\0A", 5));
  EXPECT_THROW(detail::parse_template("\\g<x>", 2, names), IndexError);
  EXPECT_THROW(detail::parse_template("\\3", 2, names), ValueError);
}

TEST(Regex, MatchOffsetsInBytesAndCodePoints) {
  // Group 1 is captured inside the look-behind, so it lies before the start of the match itself.
  Regex re("(?<=(é))(\\w+)");
  std::string text = "aé東京 x";
  std::optional<Match> m = re.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "東京");
  // a takes byte 0, é bytes 1-2, and the two matched characters three bytes each, giving 3 to 9.
  // In code points the same match runs from 2 to 4.
  EXPECT_EQ(m->span_bytes(), (std::pair<size_t, size_t>(3, 9)));
  // Ask for a later offset first so the cursor has to walk back.
  EXPECT_EQ(m->end(), 4u);
  EXPECT_EQ(m->span(1), (std::pair<size_t, size_t>(1, 2)));
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->start(2), 2u);
}

TEST(Regex, GroupsByNameAndNumber) {
  Regex re("(?P<k>\\w+)=(?P<v>\\d+)?");
  std::optional<Match> m = re.search("key=;");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("k"), "key");
  // An unmatched group reads as "" through group(), so matched(), start() or groups() is needed to
  // tell it from one that matched empty text.
  EXPECT_FALSE(m->matched(re.group_names()[1].second));
  EXPECT_EQ(m->group("v"), "");
  EXPECT_EQ(m->start(2), Match::npos);
  EXPECT_EQ(m->groups(), (std::vector<std::optional<std::string_view>>{"key", std::nullopt}));
  EXPECT_THROW(m->group("nope"), IndexError);
  EXPECT_THROW(m->group(3), IndexError);
  // The unmatched group 2 expands to nothing instead of raising an error.
  EXPECT_EQ(m->expand("<\\g<k>|\\2>"), "<key|>");
}

TEST(Regex, ChecksTextAndPosition) {
  Regex re("\\w");
  EXPECT_THROW(re.search(std::string_view("a\xc3")), UnicodeError);
  // The first three bytes are a lone surrogate, which searches accept; the 0xff after them is what
  // makes the text invalid.
  EXPECT_THROW(re.findall(std::string_view("\xed\xa0\x80\xff")), UnicodeError);
  // Byte 1 falls inside the two-byte é and is refused, while a position past the end, as in the
  // next line, just finds nothing.
  EXPECT_THROW(re.search("é", 1), ValueError);
  EXPECT_FALSE(re.search("ab", 99));
  Subject subject("aé");
  EXPECT_EQ(re.search(subject, 1)->group(), "é");
  EXPECT_EQ(re.match(subject, 1)->group(), "é");
  EXPECT_FALSE(re.fullmatch(subject));
}

// A lone surrogate (its three-byte form) is one character that is no word,
// digit or space, as in the host's str; matches view the text itself.
TEST(Regex, MatchesTextHoldingLoneSurrogates) {
  // The literal is split because a hex escape takes every hex digit that follows, so the c would
  // become part of \x80.
  const std::string text = "ab\xed\xa0\x80" "c d\xed\xbf\xbf";
  Regex word("\\w+");
  EXPECT_EQ(word.findall(text), (std::vector<std::string_view>{"ab", "c", "d"}));
  Regex any("(.)(.)");
  // The start position is in bytes: the surrogate fills bytes 2-4, so group 2 is the c at byte 5,
  // which is code point 3.
  auto m = any.search(text, 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "\xed\xa0\x80");
  EXPECT_EQ(m->start(2), 3u);  // code points
  EXPECT_EQ(Regex("\\s").sub("_", text), "ab\xed\xa0\x80" "c_d\xed\xbf\xbf");
  EXPECT_EQ(Regex("[^a-z ]").findall(text), (std::vector<std::string_view>{"\xed\xa0\x80", "\xed\xbf\xbf"}));
  Subject subject(text);
  EXPECT_EQ(Regex("d.$").search(subject)->group(), "d\xed\xbf\xbf");
}

TEST(Regex, ScansAndSubstitutes) {
  Regex re("x*");
  // x* matches empty at 0 and 1, "x" at 2, then empty at 3 and at 4. An empty match directly after
  // a non-empty one counts, hence the two hyphens between b and d.
  EXPECT_EQ(re.sub("-", "abxd"), "-a-b--d-");
  // The limit stops after the empty matches at 0 and 1; the rest is copied unchanged, and the
  // second value is the number of replacements made.
  EXPECT_EQ(re.subn("-", "abxd", 2), (std::pair<std::string, size_t>("-a-bxd", 2)));
  // These are the same five matches in order, empty ones included.
  EXPECT_EQ(re.findall("abxd"), (std::vector<std::string_view>{"", "", "x", "", ""}));
  // Captured groups are put between the fields, and the alternative that took no part gives
  // nullopt, so each separator adds two entries.
  EXPECT_EQ(Regex("(x)|(y)").split("axbyc"),
            (std::vector<std::optional<std::string_view>>{"a", "x", std::nullopt, "b", std::nullopt, "y", "c"}));
  EXPECT_EQ(Regex("\\w").sub_fn([](const Match& m) { return std::string(m.group()) + "."; }, "ab c", 2),
            "a.b. c");
  // With two groups a single view per match is ambiguous, so findall refuses and findall_groups is
  // used; there a group that did not match comes back as "".
  EXPECT_THROW(Regex("(a)(b)").findall("ab"), ValueError);
  EXPECT_EQ(Regex("(a)(b)|c").findall_groups("abc"),
            (std::vector<std::vector<std::string_view>>{{"a", "b"}, {"", ""}}));
}

TEST(Regex, CallbackMaySearchOnTheSameThread) {
  // The scan's match data stays lent while the callback runs other searches.
  Regex words("\\w+");
  Regex vowels("[aeiou]");
  std::vector<std::string> seen;
  words.for_each_match("alpha beta gamma", [&](const Match& m) {
    std::string v;
    vowels.for_each_match(m.group(), [&](const Match& inner) {
      v += inner.group();
      return true;
    });
    // Searches with `words` itself while its own scan is still under way, in addition to the inner
    // scan by another pattern.
    seen.push_back(std::string(m.group()) + ":" + v + ":" + std::string(words.search(m.group())->group()));
    // Returning false ends the scan, so after two words gamma is never visited.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha:aa:alpha", "beta:ea:beta"}));
}

TEST(Regex, SharedBetweenThreads) {
  const Regex re("(\\w+)\\s*\\(");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "call_" + std::to_string(i) + " (x) é ";
  // The expected results are computed on this thread before the others start, and are only read
  // after that.
  const std::string expected = re.sub("<\\1>", text);
  const size_t count = re.finditer(text).size();
  std::vector<std::thread> threads;
  // An int per thread instead of vector<bool>, which packs several flags into one word, so that
  // writes to neighbouring elements from different threads would race. The size is fixed up front
  // and each thread writes only its own slot.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread may still be running.
    threads.emplace_back([&, t] {
      bool good = true;
      for (int round = 0; round < 20; ++round) {
        good = good && re.sub("<\\1>", text) == expected && re.finditer(text).size() == count;
      }
      ok[t] = good;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

TEST(Regex, DeepBacktrackingFallsBackFromTheJitStack) {
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "ab";
  text += "c";
  // The group repeats 600,000 times before the final c, which makes the text 600,001 bytes long.
  // The match has to reach the end of it, not fail for lack of stack.
  std::optional<Match> m = Regex("(?:(a)|b)*c").match(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end_byte(), text.size());
}

TEST(Regex, EscapeAndByteOffset) {
  // The space and the hyphen are escaped along with the metacharacters; é is left as it is.
  EXPECT_EQ(escape("a.b*é -"), "a\\.b\\*é\\ \\-");
  // Three code points take 1 + 2 + 3 = 6 bytes. A count past the end, as in the next line, gives
  // the length of the text.
  EXPECT_EQ(byte_offset("aé東x", 3), 6u);
  EXPECT_EQ(byte_offset("aé", 9), 3u);
}

}  // namespace
}  // namespace quarrin::regex

namespace quarrin::regex {
namespace {

TEST(RegexTranslate, ExplicitClassesAreNeverCaseFolded) {
  const std::string word = detail::translate("(?i)\\w", 0, true).pcre;
  // rfind with position 0 can match only at the start, so this is a prefix test. The range list
  // goes on past the ASCII part, which is why only its beginning is compared.
  EXPECT_EQ(word.rfind("(?-i:[\\x{30}-\\x{39}\\x{41}-\\x{5a}\\x{5f}", 0), 0u) << word;
  // Folded literals beside an unfolded category: two classes.
  const std::string mixed = detail::translate("(?i)[k\\W]", 0, true).pcre;
  EXPECT_EQ(mixed.rfind("(?:(?-i:[", 0), 0u) << mixed;
  // k stays outside the (?-i:...) part, so it still folds, while the ranges of \W beside it do
  // not. The two halves are joined as alternatives.
  EXPECT_NE(mixed.find("|[\\x{6b}])"), std::string::npos) << mixed;
  // Without IGNORECASE one class holds everything.
  EXPECT_EQ(detail::translate("[\\da]", 0, true).pcre.rfind("[\\x{30}-\\x{39}\\x{61}", 0), 0u);
}

TEST(RegexTranslate, ExplicitBoundariesCallOneWordClass) {
  const std::string pcre = detail::translate("\\b(a)\\B", 0, true).pcre;
  // \b becomes a conditional: after a word character no word character may follow, otherwise one
  // must. Both branches call the group w, so the long class is not repeated at each boundary.
  EXPECT_EQ(pcre.rfind("(?(?<=(?&w))(?!(?&w))|(?=(?&w)))(a)", 0), 0u) << pcre;
  const size_t define = pcre.find("(?(DEFINE)(?<w>(?-i:[");
  EXPECT_NE(define, std::string::npos);
  // The first definition is also the last, so \b and \B share one.
  EXPECT_EQ(define, pcre.rfind("(?(DEFINE)"));
  // The native form is PCRE2's own.
  EXPECT_EQ(detail::translate("\\b\\w\\d", 0, false).pcre, "\\b\\w\\d");
  // The defining group comes after the pattern's own: group 1 stays (a).
  const Regex re("\\b(a)\\B");
  EXPECT_EQ(re.group_count(), 1u);
}

TEST(Regex, ClassFormFollowsTheProbeUnlessSet) {
  const bool same = native_classes_match_host();
  EXPECT_EQ(native_classes_match_host(), same);
  EXPECT_EQ(class_form(), same ? ClassForm::kNative : ClassForm::kExplicit);
  // The override stays in force after this call and decides how patterns compiled from here on are
  // translated, so it is set before the Regex is built.
  set_class_form(ClassForm::kExplicit);
  EXPECT_EQ(class_form(), ClassForm::kExplicit);
  const Regex re("\\b\\w+\\b");
  EXPECT_NE(re.pcre2_pattern().find("(?(DEFINE)"), std::string::npos);
  std::vector<std::string_view> words = re.findall("héllo wörld ١٢");
  // The Arabic-Indic digits count as word characters in the explicit class too, as the accented
  // letters do.
  EXPECT_EQ(words, (std::vector<std::string_view>{"héllo", "wörld", "١٢"}));
  // Goes back to the probe's choice, so that tests running later in this process do not inherit
  // the explicit form.
  set_class_form(ClassForm::kAuto);
  EXPECT_EQ(class_form(), same ? ClassForm::kNative : ClassForm::kExplicit);
}

}  // namespace
}  // namespace quarrin::regex
