/*
 * Drives the codec from text to map and back to text, and compares the result with literal strings
 * or with float_repr and strtod. Whether a value reuses its file text can't be seen in the output,
 * so two tests compare addresses: the view from text() must point inside or outside the parsed
 * buffer. Those tests hold the buffer in a shared_ptr, so the addresses stay valid while they are
 * compared. The other tests cover damage counting, refused input and writing through a file.
 */
#include "common/vectors_codec.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/float_repr.h"
#include "common/testing/temp_folder.h"

namespace quarrin::vectors {
namespace {

struct RoundTrip {
  const char* file;      // as another writer may have left it
  const char* rewritten;  // what json.dumps(json.loads(file)) gives
};

// Each file read and written back as the host's json module would.
TEST(VectorsCodec, RewritesWhatTheHostWouldWrite) {
  // Some rows sit at numeric limits: 1e400 is beyond a double and becomes Infinity, the int -0
  // loses its sign while the float -0.0 keeps it, and 18446744073709551615 (2^64 - 1) does not fit
  // a signed 64-bit integer yet must come back digit for digit.
  const RoundTrip cases[] = {
      {"{}", "{}"},
      {" {\n} ", "{}"},
      {R"({"a": [0.6000000238418579, -0.800000011920929], "b": []})",
       R"({"a": [0.6000000238418579, -0.800000011920929], "b": []})"},
      // spacing, exponent spellings and longer digits are normalised
      {"{ \"a\" :[ 1.0 ,2.50E1,1e-5 , 0.60000002384185791]}", R"({"a": [1.0, 25.0, 1e-05, 0.6000000238418579]})"},
      {R"({"a": [1e16, 1e400, -1e400, NaN, -Infinity, -0.0, 5e-324]})",
       R"({"a": [1e+16, Infinity, -Infinity, NaN, -Infinity, -0.0, 5e-324]})"},
      // ints stay ints, odd members stay as they are
      {R"({"i": [1, -0, 2.5, 18446744073709551615], "s": "x", "n": null, "o": {"k": [1]}, "d": [[1.0]], "t": [true]})",
       R"({"i": [1, 0, 2.5, 18446744073709551615], "s": "x", "n": null, "o": {"k": [1]}, "d": [[1.0]], "t": [true]})"},
      // escaped and non-ASCII names come out with the host's escapes
      {"{\"\\u00e9\\ud83d\\ude00\\n\\\"\": [1.0], \"caf\xc3\xa9\": [2.0]}",
       R"({"\u00e9\ud83d\ude00\n\"": [1.0], "caf\u00e9": [2.0]})"},
      // a repeated name keeps the last value at the first name's place
      {R"({"a": [1.0], "b": [2.0], "a": [3.0]})", R"({"a": [3.0], "b": [2.0]})"},
  };
  for (const RoundTrip& c : cases) {
    ParsedVectors got = parse_vectors(std::string_view(c.file), ReadMode::kKeepAsIs);
    EXPECT_EQ(serialize_vectors(got.map), c.rewritten) << c.file;
    EXPECT_FALSE(got.was_null);
    EXPECT_TRUE(got.damaged.empty());
  }
}

TEST(VectorsCodec, KeepsTheFileTextOfValuesInTheWrittenForm) {
  auto text = std::make_shared<const std::string>(R"({"a": [0.25, 1e-05], "b": [0.5,1.0]})");
  ParsedVectors got = parse_vectors(text, ReadMode::kKeepAsIs);
  std::string_view a = got.map.at("a")->text();
  EXPECT_EQ(a, "[0.25, 1e-05]");
  // Equal characters would also pass for a copy; only the address shows that the view lies in the
  // file's buffer.
  EXPECT_TRUE(a.data() >= text->data() && a.data() < text->data() + text->size());
  std::string_view b = got.map.at("b")->text();
  EXPECT_EQ(b, "[0.5, 1.0]");  // reformatted, not the file's "[0.5,1.0]"
  EXPECT_FALSE(b.data() >= text->data() && b.data() < text->data() + text->size());
}

TEST(VectorsCodec, CountsDamageOnlyWhenAsked) {
  // An array holding true counts as numeric, as ints do, so "t" stays in both modes; one string
  // among the numbers makes all of "mixed" damage.
  const char* file = R"({"ok": [1.0], "int": [1, 2], "s": "x", "nested": [[1.0]], "mixed": [1.0, "a"], "t": [true]})";
  ParsedVectors kept = parse_vectors(std::string_view(file), ReadMode::kKeepAsIs);
  EXPECT_EQ(kept.map.size(), 6u);
  EXPECT_FALSE(kept.map.at("s")->is_numeric());
  EXPECT_TRUE(kept.map.at("int")->is_numeric());
  ParsedVectors counted = parse_vectors(std::string_view(file), ReadMode::kCountDamage);
  EXPECT_EQ(counted.damaged, (std::vector<std::string>{"s", "nested", "mixed"}));
  EXPECT_EQ(serialize_vectors(counted.map), R"({"ok": [1.0], "int": [1, 2], "t": [true]})");
}

TEST(VectorsCodec, RefusesWhatIsNoMap) {
  EXPECT_TRUE(parse_vectors(std::string_view(" null "), ReadMode::kKeepAsIs).was_null);
  EXPECT_TRUE(parse_vectors(std::string_view("null"), ReadMode::kKeepAsIs).map.empty());
  // Valid JSON of the wrong top-level type gives TypeError, while text that is not JSON gives
  // JsonDecodeError.
  EXPECT_THROW(parse_vectors(std::string_view("[1.0]"), ReadMode::kKeepAsIs), TypeError);
  EXPECT_THROW(parse_vectors(std::string_view("3"), ReadMode::kKeepAsIs), TypeError);
  EXPECT_THROW(parse_vectors(std::string_view(""), ReadMode::kKeepAsIs), JsonDecodeError);
  EXPECT_THROW(parse_vectors(std::string_view(R"({"a": [1.0,]})"), ReadMode::kKeepAsIs), JsonDecodeError);
  // strtod alone would read a number from "1.", "1e" and "01", so these three cases hold the
  // reader to JSON's stricter grammar.
  EXPECT_THROW(parse_vectors(std::string_view(R"({"a": [1.]})"), ReadMode::kKeepAsIs), JsonDecodeError);
  EXPECT_THROW(parse_vectors(std::string_view(R"({"a": [1e]})"), ReadMode::kKeepAsIs), JsonDecodeError);
  EXPECT_THROW(parse_vectors(std::string_view(R"({"a": [01]})"), ReadMode::kKeepAsIs), JsonDecodeError);
  EXPECT_THROW(parse_vectors(std::string_view(R"({"a": [1.0]} x)"), ReadMode::kKeepAsIs), JsonDecodeError);
  EXPECT_THROW(parse_vectors(std::string_view("{\"a\xff\": [1.0]}"), ReadMode::kKeepAsIs), UnicodeError);
}

TEST(VectorsCodec, WritesTheFileInParts) {
  test_support::TempFolder folder("quarrin_vectors");
  const std::string& dir = folder.path();
  VectorMap map;
  for (int i = 0; i < 1500; ++i)  // more members than one system call takes
    map.insert_or_assign("id" + std::to_string(i), StoredVector::from_floats({0.5f, static_cast<float>(i)}));
  write_vectors_file(dir + "/vectors.json", map);
  EXPECT_EQ(files::read_file(dir + "/vectors.json"), serialize_vectors(map));
  ParsedVectors back = parse_vectors(files::read_file(dir + "/vectors.json"), ReadMode::kKeepAsIs);
  EXPECT_EQ(serialize_vectors(back.map), serialize_vectors(map));
}

}  // namespace
}  // namespace quarrin::vectors

namespace quarrin::vectors {
namespace {

// Numbers spelled many ways: each must read as the host reads it, and keep
// its file text exactly when the text is repr's.
TEST(VectorsCodec, ReadsEverySpellingOfANumberAsTheHostDoes) {
  // The fixed seed repeats the same engine output on each run, so a failure can be reproduced.
  std::mt19937_64 gen(11);
  std::normal_distribution<float> normal(0.0f, 0.05f);
  std::uniform_int_distribution<int> scale(-40, 40);
  std::vector<double> values = {1.0, -1.0, 0.5, 1e-05, 1e16, 0.1, 3.4028234663852886e+38, 1.1754943508222875e-38};
  for (int i = 0; i < 20000; ++i) {
    // The integer division turns -40..40 into exponents -10..10, so values are scaled by 2^-10 up
    // to 2^10.
    const float f = normal(gen) * std::ldexp(1.0f, scale(gen) / 4);
    values.push_back(f);                                    // 32-bit floats, as embeddings are
    if (i % 4 == 0) values.push_back(static_cast<double>(f) * 1.0000001);  // doubles
  }
  char buf[64];
  for (double v : values) {
    const std::string repr = float_repr(v);
    std::vector<std::string> spellings = {repr};
    // 17 digits always identify a double, but 15 may name a neighbour, so the checks below compare
    // with what the spelling reads as, not with v.
    for (int digits : {15, 16, 17, 18}) {
      // %e counts digits after the point, hence digits - 1.
      std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
      spellings.emplace_back(buf);
      std::snprintf(buf, sizeof buf, "%.*g", digits, v);
      // %g drops a bare ".0", so 1.0 prints as "1", which JSON reads as an int; such spellings are
      // skipped because the float text is expected below.
      if (std::strpbrk(buf, ".e") != nullptr) spellings.emplace_back(buf);
    }
    // 0.5 becomes 0.50, the same value; after an exponent the zero would change it, 1e-05 to
    // 1e-050.
    if (repr.find('e') == std::string::npos) spellings.push_back(repr + "0");  // a trailing zero
    for (const std::string& text : spellings) {
      auto file = std::make_shared<const std::string>("{\"a\": [" + text + "]}");
      ParsedVectors got = parse_vectors(file, ReadMode::kKeepAsIs);
      const StoredVector& stored = *got.map.at("a");
      const double read = std::strtod(text.c_str(), nullptr);
      ASSERT_EQ(stored.at(0), read) << text;
      // 0.0 == -0.0 holds, so the sign needs its own check.
      ASSERT_EQ(std::signbit(stored.at(0)), std::signbit(read)) << text;
      ASSERT_EQ(stored.text(), "[" + float_repr(read) + "]") << text;
      const bool reused = stored.text().data() >= file->data() && stored.text().data() < file->data() + file->size();
      // Checks both directions: 0.1 must be reused, while 0.10000000000000001 reads as the same
      // double but must be reformatted.
      ASSERT_EQ(reused, text == float_repr(read)) << text;
    }
  }
}

}  // namespace
}  // namespace quarrin::vectors
