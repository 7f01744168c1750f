/*
 * Checks the UTF-8 functions against fixed answers, against simple recomputations and against each
 * other. Tables of byte strings carry the expected replacement text, error message or code points,
 * and each test loops over its table or over generated inputs. Two helpers decode a whole text
 * forward and backward into the same list of code points and byte offsets, so the two directions
 * can be compared directly. The tests keep two views of a surrogate's three bytes apart: the
 * decoding functions take them as one code point, while the validator refuses them. Nothing is
 * shared between tests but constants.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.h"

namespace quarrin::utf8 {
namespace {

// A std::string rather than the view, so that the tables can join it with +. It must stand before
// kCases, whose initializers read it: objects of one source file are initialized in order of
// definition.
const std::string kBad(kReplacement);

// The text of the error check() throws, or an empty string when it accepts `s`.
std::string error_of(std::string_view s) {
  try {
    check(s);
  } catch (const UnicodeError& e) {
    return e.what();
  }
  return "";
}

// The input is a std::string because one case holds a NUL byte, which needs an explicit length.
struct DecodeCase {
  std::string input;
  std::string replaced;
  const char* error;  // nullptr when valid
};

// Answers taken from the host: bytes.decode("utf-8", "replace") and the
// UnicodeDecodeError text of a strict decode.
const DecodeCase kCases[] = {
    {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80", nullptr},
    {"\xED\xA0\x80", kBad + kBad + kBad,
     "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
    {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad,
     "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
    {"a\xE2\x82", "a" + kBad, "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
    {"\xC0\xAF", kBad + kBad, "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
    {"\xE2\x82(", kBad + "(", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
    {"\xF0\x9F\x98", kBad, "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
    {std::string("\0\xFF", 2), std::string("\0", 1) + kBad,
     "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
    {"ab\xFF", "ab" + kBad, "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
};

TEST(Utf8, ReplacesMaximalSubpartsAndReportsTheFirstFault) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    // The number of U+FFFD depends on how far a sequence could still have been valid. E2 82 is a
    // proper prefix, so "\xE2\x82(" gives one; ED cannot be followed by A0, so ED A0 80 gives
    // three.
    EXPECT_EQ(decode_replace(c.input), c.replaced);
    EXPECT_EQ(is_valid(c.input), c.error == nullptr);
    // A null error becomes "", which is what error_of() returns for valid input; a std::string
    // cannot be compared with a null pointer.
    EXPECT_EQ(error_of(c.input), c.error ? c.error : "");
  }
}

TEST(Utf8, EncodeDecodeRoundTripsEveryScalarValue) {
  for (char32_t cp = 0; cp <= kMaxCodePoint; ++cp) {
    // encode() does write surrogates, but sequence_length() and is_valid() refuse the result, so
    // the assertions below hold for scalar values only.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    char buf[4];
    size_t n = encode(cp, buf);
    std::string_view s(buf, n);
    ASSERT_EQ(sequence_length(s, 0), n);
    size_t i = 0;
    ASSERT_EQ(decode(s, i), cp);
    ASSERT_EQ(i, n);
    // decode_before() takes the offset just past the character, so it starts at n and must come
    // back to 0.
    size_t j = n;
    ASSERT_EQ(decode_before(s, j), cp);
    ASSERT_EQ(j, 0u);
    ASSERT_TRUE(is_valid(s));
    ASSERT_EQ(count_code_points(s), 1u);
  }
}

TEST(Utf8, EncodesSurrogatesInTheirThreeByteFormAndTheRestAsReplacement) {
  char buf[4];
  EXPECT_EQ(std::string(buf, encode(0xD800, buf)), "\xED\xA0\x80");
  EXPECT_EQ(std::string(buf, encode(0xDFFF, buf)), "\xED\xBF\xBF");
  // One above kMaxCodePoint: encode() swaps in U+FFFD before it picks a length, so three bytes
  // come out, not four.
  EXPECT_EQ(std::string(buf, encode(0x110000, buf)), kBad);
  std::string out = "x";
  append(out, 0x20AC);
  append(out, 0xDC00);
  EXPECT_EQ(out, "x\xE2\x82\xAC\xED\xB0\x80");
}

// Code points and the byte offsets where each starts, decoding forward.
std::vector<std::pair<char32_t, size_t>> decode_all(std::string_view s) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = 0; i < s.size();) {
    // decode() moves i through its reference, and the order in which the arguments below are
    // evaluated is unspecified, so the start is saved first. The loop needs no step of its own,
    // since decode() advances at least one byte even on malformed input.
    size_t at = i;
    out.emplace_back(decode(s, i), at);
  }
  return out;
}

// Walks from the end but inserts at the front, so the result has the order decode_all() gives. The
// offset is read after decode_before() has moved i to the character's first byte.
std::vector<std::pair<char32_t, size_t>> decode_all_backward(std::string_view s) {
  std::vector<std::pair<char32_t, size_t>> out;
  for (size_t i = s.size(); i > 0;) {
    char32_t cp = decode_before(s, i);
    out.emplace(out.begin(), cp, i);
  }
  return out;
}

// `name` becomes the suffix of the generated test's name, so it must be unique and hold only
// letters, digits and underscores.
struct Malformed {
  const char* name;
  std::string bytes;
};

class MalformedUtf8 : public ::testing::TestWithParam<Malformed> {};

// Each bad sequence decodes as one U+FFFD per byte, forward and backward
// alike, never reading past the text, and is refused by the validator at
// its first byte.
TEST_P(MalformedUtf8, DecodesByteByByteAndIsRefused) {
  // The "a" puts the fault at offset 1, and the "b" is the unexpected byte that cuts a truncated
  // sequence short. It also keeps ED A0 from becoming a whole surrogate form, which would decode
  // as one code point.
  const std::string text = "a" + GetParam().bytes + "b";
  auto forward = decode_all(text);
  ASSERT_EQ(forward.size(), GetParam().bytes.size() + 2);
  EXPECT_EQ(forward.front().first, U'a');
  EXPECT_EQ(forward.back().first, U'b');
  // Between the two letters each entry covers one byte, so entry k must start at byte k.
  for (size_t k = 1; k + 1 < forward.size(); ++k) {
    EXPECT_EQ(forward[k].first, kReplacementChar);
    EXPECT_EQ(forward[k].second, k);
  }
  EXPECT_EQ(decode_all_backward(text), forward);
  EXPECT_EQ(sequence_length(text, 1), 0u);
  EXPECT_EQ(find_invalid(text), 1u);
  EXPECT_FALSE(is_valid(text));
  EXPECT_THROW(check(text), UnicodeError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedUtf8,
    ::testing::Values(Malformed{"lone_continuation", "\x80"},
                      Malformed{"bad_lead_c0", "\xC0"},
                      Malformed{"overlong_slash", "\xE0\x80"},
                      Malformed{"surrogate_cut_short", "\xED\xA0"},
                      Malformed{"above_max", "\xF4\x90\x80\x80"},
                      Malformed{"lead_f5", "\xF5"},
                      Malformed{"truncated_three", "\xE2\x82"},
                      Malformed{"truncated_four", "\xF0\x9F\x98"}),
    [](const auto& info) { return std::string(info.param.name); });

// Here no byte follows the cut sequence, so the length check alone must stop the decoder. The
// result is "x" and three U+FFFD, one per byte, where decode_replace() gives a single one for the
// same three bytes.
TEST(Utf8, TruncatedAtEndOfText) {
  std::string text = "x\xF0\x9F\x98";
  auto forward = decode_all(text);
  ASSERT_EQ(forward.size(), 4u);
  EXPECT_EQ(decode_all_backward(text), forward);
}

TEST(Utf8, ValidatorAcceptsWellFormedText) {
  EXPECT_TRUE(is_valid(""));
  // The last character is a real U+FFFD, which is valid text and must not be taken for a decoding
  // failure.
  EXPECT_TRUE(is_valid("h\xC3\xA9llo \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
  EXPECT_NO_THROW(check("\xE2\x80\xA8"));
}

// The scan skips ASCII a word at a time and takes runs of multi-byte
// characters together: a bad byte must be found wherever it falls against
// those words and runs, and nothing past the end read.
TEST(Utf8, FindsTheFirstBadByteAtEveryAlignment) {
  const std::string fills[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "a\xC3\xA9"};
  for (const std::string& fill : fills) {
    // With the one-byte fill the bad byte lands at each offset from 0 to 23, which covers every
    // position within an eight-byte word. The longer fills vary the length of the multi-byte run
    // before it.
    for (size_t count = 0; count < 24; ++count) {
      std::string prefix;
      for (size_t k = 0; k < count; ++k) prefix += fill;
      SCOPED_TRACE(prefix);
      EXPECT_EQ(find_invalid(prefix), std::string_view::npos);
      for (const char* bad : {"\xFF", "\x80", "\xE2\x82", "\xED\xA0\x80"}) {
        // The prefix ends on a complete character, so a bad "\x80" cannot be absorbed into it and
        // the fault starts exactly at prefix.size().
        const std::string text = prefix + bad + "tail after the bad byte";
        EXPECT_EQ(find_invalid(text), prefix.size());
        // Cut short at the very end of the text.
        if (std::string_view(bad).size() > 1) {
          EXPECT_EQ(find_invalid(prefix + std::string(bad, 1)), prefix.size());
        }
      }
    }
  }
}

TEST(Utf8, CountsCodePointsAndAsciiAtEveryLength) {
  const std::string text = "ab\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 plain ascii run, then \xE2\x82\xAC.";
  // The plain byte-by-byte answer the faster functions must match, also for text cut inside a
  // character. The first three bytes, "ab\xC3", count as 3, and the rest starts with a
  // continuation byte that counts as nothing.
  auto expected_count = [](std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  auto expected_ascii = [](std::string_view s) {
    for (unsigned char c : s) {
      if (c >= 0x80) return false;
    }
    return true;
  };
  const std::string_view all(text);
  // Prefixes vary the length and suffixes also vary the starting address, so leftovers shorter
  // than a word are met at both ends.
  for (size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(count_code_points(all.substr(0, n)), expected_count(all.substr(0, n)));
    EXPECT_EQ(count_code_points(all.substr(n)), expected_count(all.substr(n)));
    EXPECT_EQ(is_ascii(all.substr(0, n)), expected_ascii(all.substr(0, n)));
    EXPECT_EQ(is_ascii(all.substr(n)), expected_ascii(all.substr(n)));
  }
}

TEST(Utf8, SkipsAsciiRuns) {
  const std::string text = "0123456789abcdef\xC3\xA9z";
  // The run ends at 16 from every start. From 1, the word at 1 to 8 is skipped, the word at 9 to
  // 16 holds \xC3 and stops the word loop, and the byte loop finishes.
  for (size_t i = 0; i <= 16; ++i) EXPECT_EQ(skip_ascii(text, i), 16u);
  // Offset 18 is the final "z", with too few bytes left for a word, so the byte loop alone reaches
  // the end.
  EXPECT_EQ(skip_ascii(text, 18), text.size());
}

TEST(Utf8, CodePointsIteratesWithOffsets) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  std::vector<std::pair<char32_t, size_t>> seen;
  CodePoints cps(text);
  for (auto it = cps.begin(); it != cps.end(); ++it) seen.emplace_back(*it, it.offset());
  EXPECT_EQ(seen, (std::vector<std::pair<char32_t, size_t>>{{U'a', 0}, {0xE9, 1}, {0x1F600, 3}}));
  EXPECT_EQ(to_code_points(text), U"a\u00E9\U0001F600");
  EXPECT_EQ(from_code_points(U"a\u00E9\U0001F600"), text);
}


// A lone surrogate's three-byte form is one code point to the str
// functions, both ways, but no valid UTF-8: a file holding it is refused.
TEST(Utf8, CarriesLoneSurrogatesAsOneCodePoint) {
  // The literal is split before "b" because a hex escape would otherwise take the b as another
  // digit.
  const std::string text = "a\xED\xA0\x80\xED\xBF\xBF" "b";
  auto forward = decode_all(text);
  std::vector<std::pair<char32_t, size_t>> expected = {{U'a', 0}, {0xD800, 1}, {0xDFFF, 4}, {U'b', 7}};
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(decode_all_backward(text), expected);
  EXPECT_EQ(count_code_points(text), 4u);
  EXPECT_FALSE(is_valid(text));
  EXPECT_EQ(find_invalid_text(text), std::string_view::npos);
  // The fault is reported at the added byte, which shows that both surrogates before it were
  // passed over as text.
  EXPECT_EQ(find_invalid_text(text + "\xFF"), text.size());
  EXPECT_EQ(find_surrogate(text), 1u);
  EXPECT_EQ(find_surrogate("\xED\x9F\xBF"), std::string_view::npos);  // U+D7FF, no surrogate
  EXPECT_TRUE(has_surrogate(text));
  EXPECT_NO_THROW(check_encodable("plain \xE2\x82\xAC"));
}

TEST(Utf8, RefusesToEncodeSurrogatesAsTheHostDoes) {
  // `start` and `end` count code points, not bytes, and `end` is exclusive. In the second case the
  // surrogate is at byte 5 but at position 3, since the first character takes three bytes; the
  // later surrogate, after "c", is a separate run and is not reported.
  struct Case {
    std::string text;
    size_t start, end;
    std::string message;
  };
  const Case cases[] = {
      {"\xED\xA0\x80", 0, 1, "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"},
      {"\xE2\x82\xAC" "ab\xED\xB0\x80" "c\xED\xA0\x80", 3, 4,
       "'utf-8' codec can't encode character '\\udc00' in position 3: surrogates not allowed"},
      {"x\xED\xA0\xBD\xED\xB8\x80", 1, 3, "'utf-8' codec can't encode characters in position 1-2: surrogates not allowed"},
  };
  for (const Case& c : cases) {
    try {
      check_encodable(c.text);
      // Without this a call that throws nothing would pass unnoticed.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const UnicodeEncodeError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.start(), c.start);
      EXPECT_EQ(e.end(), c.end);
      EXPECT_EQ(e.text(), c.text);
      EXPECT_EQ(e.reason(), "surrogates not allowed");
    }
  }
}

TEST(Utf8, EncodesAndDecodesFileNamesAsTheHostsFileSystemCodecDoes) {
  struct Case {
    std::string bytes;  // the name on disk
    std::string text;   // os.fsdecode() of it, in the engine's form
  };
  const Case cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"caf\xE9.py", "caf\xED\xB3\xA9.py"},
      {"\x80\xFF", "\xED\xB2\x80\xED\xB3\xBF"},
      // A cut or malformed sequence: each byte the decoder refuses, alone.
      {"\xE2\x82" "A", "\xED\xB3\xA2\xED\xB2\x82" "A"},
      // A surrogate's own bytes on disk are refused by the decoder too.
      {"\xED\xB2\x80", "\xED\xB3\xAD\xED\xB2\xB2\xED\xB2\x80"},
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80\xED\xB3\xB0\xED\xB2\x9F"},
  };
  for (const Case& c : cases) {
    // Both directions are checked on each pair. Byte E9 becomes U+DC00 + E9 = U+DCE9, written ED
    // B3 A9, and must turn back into the one byte.
    EXPECT_EQ(decode_surrogateescape(c.bytes), c.text);
    EXPECT_EQ(encode_surrogateescape(c.text), c.bytes);
  }
}

TEST(Utf8, RefusesToEncodeAFileNameAsTheHostDoes) {
  // In the last case the escaped byte at position 1 can be encoded, so the reported run starts at
  // 2. The one at position 3 lies inside the run and is counted with it, giving 2 to 5 with the
  // end exclusive.
  struct Case {
    std::string text;
    size_t start, end;
    std::string message;
  };
  const Case cases[] = {
      {"x\xED\xA0\x80", 1, 2, "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed"},
      // U+DC7F and U+DD00 stand for no byte; the rest of the run is reported.
      {"\xED\xB3\xA9\xED\xB1\xBF", 1, 2,
       "'utf-8' codec can't encode character '\\udc7f' in position 1: surrogates not allowed"},
      {"a\xED\xB3\xA9\xED\xA0\x80\xED\xB3\xA9\xED\xB4\x80" "b", 2, 5,
       "'utf-8' codec can't encode characters in position 2-4: surrogates not allowed"},
  };
  for (const Case& c : cases) {
    try {
      encode_surrogateescape(c.text);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const UnicodeEncodeError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.start(), c.start);
      EXPECT_EQ(e.end(), c.end);
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

}  // namespace
}  // namespace quarrin::utf8
