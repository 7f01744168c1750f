/*
 * Compares stream digests with digests of hand-written expected text, and path outcomes with fixed
 * system paths. The stream tests share one helper that cuts the input into equal pieces, so
 * decoding, newline translation and the state carried between pieces are tested together.
 */
#include "code/corvane/content_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ids.h"

namespace quarrin::code {
namespace {

// piece must be at least 1, since the loop advances by it. Empty data feeds nothing and gives the
// digest of the empty text.
std::string stream_hash(std::string_view data, size_t piece) {
  TextHashStream stream;
  for (size_t i = 0; i < data.size(); i += piece) stream.feed(data.substr(i, piece));
  return stream.finish();
}

struct Case {
  std::string bytes;
  std::string text;  // what the host's text-mode read gives, as UTF-8
};

TEST(TextHashStream, DecodesAndTranslatesLikeTheHost) {
  const Case cases[] = {
      {"", ""},
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"\r\r\n\n", "\n\n\n"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xC3(", "\xEF\xBF\xBD("},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\r\xFF\n", "\n\xEF\xBF\xBD\n"},
  };
  for (const Case& c : cases) {
    const std::string want = ids::sha256_hex(c.text);
    for (size_t piece : {1u, 2u, 3u, 5u, 64u}) {
      EXPECT_EQ(stream_hash(c.bytes, piece), want) << "piece " << piece << " of " << c.bytes.size();
    }
  }
}

// One round adds 17 bytes, and 1 to 16 share no factor with 17, so over 500 rounds those sizes cut
// at every offset of a round. Size 17 cuts only between rounds, where the unfinished E2 82 has to
// wait for the next piece.
TEST(TextHashStream, AnyPieceSizeGivesTheSameDigest) {
  std::string data;
  for (int i = 0; i < 500; ++i) {
    data += "line \xC3\xA9\r\n";
    data += static_cast<char>(0x80 + i % 64);
    data += "\xF0\x9F\x98\x80\r";
    data += "\xE2\x82";
  }
  const std::string whole = stream_hash(data, data.size());
  for (size_t piece = 1; piece <= 17; ++piece) EXPECT_EQ(stream_hash(data, piece), whole) << piece;
}

TEST(ContentHash, MissingAndSpecialPaths) {
  EXPECT_EQ(content_hash("/nonexistent/really/not/here").outcome, HashOutcome::kMissing);
  EXPECT_EQ(content_hash("/").outcome, HashOutcome::kFailed);
  EXPECT_EQ(content_hash("/dev/null").outcome, HashOutcome::kFailed);
  // The explicit length 3 keeps the NUL in the string; without it the path would be just "a".
  EXPECT_EQ(content_hash(std::string("a\0b", 3)).outcome, HashOutcome::kMissing);
  EXPECT_EQ(freshness("/nonexistent/x", "", false), "missing");
  EXPECT_EQ(freshness("/", "abc", true), "unknown");
}

}  // namespace
}  // namespace quarrin::code
