/*
 * Holds the incremental compressor to the one-shot codec::zlib_compress, byte for byte, over
 * fixed-seed random text. Streams are finished midway, finished twice, moved and reused across
 * calls, so state lost or left over between calls shows up as a mismatch.
 */
#include "memory/ostrel/text_deflater.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/zlib_codec.h"

namespace quarrin::history {
namespace {

std::string random_text(std::mt19937& rng, size_t size) {
  static const char kChars[] = "abcdefgh {}\",:0123456789";
  // sizeof counts the terminating NUL, so the last character sits at sizeof - 2.
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (size_t i = 0; i < size; ++i) out.push_back(kChars[pick(rng)]);
  return out;
}

TEST(TextDeflater, EmptyStreamFinishesAsTheOneShotCompressor) {
  TextDeflater deflater;
  EXPECT_EQ(deflater.finish_with(""), codec::zlib_compress(""));
  EXPECT_EQ(deflater.finish_with("tail"), codec::zlib_compress("tail"));
}

TEST(TextDeflater, AppendedPiecesFinishAsTheWholeText) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> piece_size(0, 3000);
  for (int trial = 0; trial < 20; ++trial) {
    TextDeflater deflater;
    std::string whole;
    for (int piece = 0; piece < 60; ++piece) {
      std::string text = random_text(rng, piece_size(rng));
      deflater.append(text);
      whole += text;
      // Finishes after pieces 0, 7, 14 and so on up to 56, with further appends following each
      // one, so a finish that disturbed the open stream would fail a later comparison.
      if (piece % 7 == 0) {
        ASSERT_EQ(deflater.finish_with("], \"end\"}"), codec::zlib_compress(whole + "], \"end\"}"))
            << "trial " << trial << " piece " << piece;
      }
    }
    EXPECT_EQ(deflater.text_size(), whole.size());
    EXPECT_EQ(deflater.finish_with(""), codec::zlib_compress(whole));
    // finishing leaves the stream open and unchanged
    EXPECT_EQ(deflater.finish_with(""), codec::zlib_compress(whole));
  }
}

TEST(TextDeflater, MovedStreamKeepsItsState) {
  TextDeflater first;
  first.append("abc");
  TextDeflater second(std::move(first));
  second.append("def");
  EXPECT_EQ(second.finish_with("!"), codec::zlib_compress("abcdef!"));
}

TEST(TextDeflater, ReusedStreamCompressesAsTheOneShotCompressor) {
  std::mt19937 rng(11);
  // The sizes end with 10 after 300000 so that a reset leaving anything of the larger text behind
  // would show in the small result.
  for (size_t size : {0, 1, 100, 5000, 70000, 300000, 10}) {
    std::string text = random_text(rng, size);
    EXPECT_EQ(compress_with_reused_stream(text), codec::zlib_compress(text)) << size;
  }
}

}  // namespace
}  // namespace quarrin::history
