/*
 * Pins the exact compressed bytes, the round trip through growing buffers, and the errors for bad
 * input.
 */
#include "common/zlib_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"

namespace quarrin::codec {
namespace {

// Known answers from the host's zlib.compress.
TEST(ZlibCodec, CompressesAsTheHost) {
  // The explicit lengths keep the zero bytes inside the literals, which would otherwise cut the
  // strings short.
  EXPECT_EQ(zlib_compress(""), std::string("x\x9c\x03\x00\x00\x00\x00\x01", 8));
  EXPECT_EQ(zlib_compress("hello"), std::string("x\x9c\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15", 13));
  EXPECT_EQ(zlib_compress("hello", 9), std::string("x\xda\xcbH\xcd\xc9\xc9\x07\x00\x06,\x02\x15", 13));
}

TEST(ZlibCodec, RoundTripsOutputsOfAnySize) {
  std::string text;
  // Six bytes a row make 1200000 bytes, so packed must stay below 12000 and decompression has to
  // enlarge its first buffer several times.
  for (int i = 0; i < 200000; ++i) text += "row " + std::to_string(i % 10) + "\n";
  std::string packed = zlib_compress(text);
  ASSERT_LT(packed.size() * 100, text.size());
  EXPECT_EQ(zlib_decompress(packed), text);
  EXPECT_EQ(zlib_decompress(zlib_compress("")), "");
}

TEST(ZlibCodec, RefusesBadStreamsAndLevels) {
  EXPECT_THROW(zlib_decompress("abc"), ValueError);
  std::string packed = zlib_compress("hello world");
  try {
    // Cuts into the four-byte checksum at the end: all the data decodes, yet the stream never
    // finishes.
    zlib_decompress(packed.substr(0, packed.size() - 2));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Error -5 while decompressing data: incomplete or truncated stream");
  }
  EXPECT_THROW(zlib_compress("x", 10), ValueError);
}

}  // namespace
}  // namespace quarrin::codec
