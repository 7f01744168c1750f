/*
 * Checks the JSON writer by comparing its output with literal text, with its own other entry
 * points, and with what the parser reads back. One sample document serves both the exact-text and
 * the round-trip tests. The remaining tests build their own values to probe float lists,
 * appending, failure in mid-write and the nesting limit.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/json_reader.h"

namespace quarrin::json {
namespace {

// Keys are out of order so that sorted and unsorted forms differ, and the last number exceeds the
// signed 64-bit range.
Value sample() {
  return Value::object({
      {"b", Value::array({1, 2.5, "é😀", nullptr, true})},
      {"a", Value::object()},
      {"c", Value::array()},
      {"n", std::numeric_limits<double>::quiet_NaN()},
      {"u", std::numeric_limits<uint64_t>::max()},
  });
}

TEST(WriterTest, EachForm) {
  EXPECT_EQ(dump_line(sample()),
            R"({"b": [1, 2.5, "\u00e9\ud83d\ude00", null, true], "a": {}, "c": [], "n": NaN, )"
            R"("u": 18446744073709551615})");
  EXPECT_EQ(dump_canonical_compact(sample()),
            R"({"a":{},"b":[1,2.5,"\u00e9\ud83d\ude00",null,true],"c":[],"n":NaN,"u":18446744073709551615})");
  EXPECT_EQ(dump_indented(Value::object({{"k", Value::array({1, Value::object({{"x", -0.0}})})}})),
            "{\n  \"k\": [\n    1,\n    {\n      \"x\": -0.0\n    }\n  ]\n}");
  DumpOptions raw = DumpOptions::line();
  raw.ensure_ascii = false;
  // Without ensure_ascii, é and 0x7f are copied as they are, but the newline is still escaped.
  EXPECT_EQ(dump(Value("é\x7f\n"), raw), "\"é\x7f\\n\"");
  EXPECT_EQ(dump_line(Value("\x01\x1f\x7f\"\\/")), R"("\u0001\u001f\u007f\"\\/")");
}

// The float pieces give the bytes the Value writer gives for the same list:
// each 32-bit value widened, the non-finite ones spelled as the host does.
TEST(WriterTest, FloatPiecesMatchTheValueWriter) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<float>> lists = {
      {},
      {0.5f},
      {0.1f, -0.0f, 1e-7f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 16777217.0f, 12345.678f},
      {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0f},
  };
  for (const std::vector<float>& values : lists) {
    Value list = Value::array();
    for (float x : values) list.push_back(static_cast<double>(x));
    std::string out = "{\"k\": ";
    // Appends after the key already in `out`, so the prefix must survive.
    write_float_list_line_to(out, values);
    EXPECT_EQ(out, "{\"k\": " + dump_line(list));
    for (float x : values) {
      std::string one;
      write_float_to(one, static_cast<double>(x));
      EXPECT_EQ(one, dump_line(Value(static_cast<double>(x))));
    }
  }
}

TEST(WriterTest, AppendsAndKeepsTheTextOnError) {
  std::string out = "prefix:";
  write_line_to(out, Value::array({1}));
  EXPECT_EQ(out, "prefix:[1]");

  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. "fine" comes first, so the failure
  // strikes after valid items.
  Value bad = Value::array({"fine", std::string("\xC3\x28", 2)});
  try {
    write_indented_to(out, bad);
    FAIL();
  } catch (const UnicodeError& e) {
    EXPECT_STREQ(e.what(), "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte");
  }
  EXPECT_EQ(out, "prefix:[1]");
}

TEST(WriterTest, RefusesNestingDeeperThanTheCap) {
  auto wrap = [](Value inner) {
    Array a;
    a.push_back(std::move(inner));
    return Value(std::move(a));
  };
  Value deep;
  for (int i = 0; i < kMaxDepth; ++i) deep = wrap(std::move(deep));
  // Each array adds two brackets around the innermost "null", hence the 4. Exactly kMaxDepth
  // levels are still accepted; one more throws.
  EXPECT_EQ(dump_canonical_compact(deep).size(), static_cast<size_t>(2 * kMaxDepth + 4));
  deep = wrap(std::move(deep));
  EXPECT_THROW(dump_line(deep), ValueError);
}

TEST(WriterTest, ReadsBackWhatItWrote) {
  const Value v = sample();
  for (const DumpOptions& o : {DumpOptions::indented(), DumpOptions::line(), DumpOptions::canonical()}) {
    // Holds only if equality ignores key order, since canonical() sorts, and treats the sample's
    // NaN as equal to itself.
    EXPECT_EQ(parse(dump(v, o)), v);
  }
}

}  // namespace
}  // namespace quarrin::json
